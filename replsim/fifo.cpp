#include "replsim.h"

bool search(int page)
{
    for (const Block &b : blocks)
        if (b.page == page)
            return true;
    return false;
}

// Frames fill in the order 0..3 and evictions walk them in the same cyclic
// order, so frame head always holds the page resident longest. Hits leave
// that order alone.
void FIFO()
{
    int rear = 0;
    int head = 0;
    startRun();
    for (int i = 0; i < OPTION; i++) {
        int p = page_num[i];
        if (search(p))
            continue;
        if (rear < BLOCK) {
            blocks[rear].page = p;
            rear++;
        } else {
            blocks[head].page = p;
            head = (head + 1) % BLOCK;
        }
        fault++;
    }
    report("FIFO");
}
