#include "replsim.h"

// Recency is the order of the frames, a stack: frames 0..top hold distinct
// pages, frame 0 the least and frame top the most recently referenced.
void LRU()
{
    int top = -1;
    startRun();
    for (int i = 0; i < OPTION; i++) {
        int p = page_num[i];
        bool hit = false;
        for (int j = 0; j <= top; j++) {
            if (blocks[j].page == p) {
                for (int k = j; k < top; k++)
                    blocks[k].page = blocks[k + 1].page;
                blocks[top].page = p;
                hit = true;
                break;
            }
        }
        if (hit)
            continue;
        if (top < BLOCK - 1) {
            top++;
        } else {
            for (int k = 0; k < top; k++)
                blocks[k].page = blocks[k + 1].page;
        }
        blocks[top].page = p;
        fault++;
    }
    report("LRU");
}
