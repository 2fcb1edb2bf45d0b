#include "replsim.h"

// On a fault with every frame full the victim is the page whose next use lies
// farthest ahead, found by a linear look-ahead over the rest of the string
// (OPTION when never used again). The comparison is strict, so of pages never
// used again the one in the lowest-numbered frame goes first.
void OPT()
{
    int filled = 0;
    startRun();
    for (int i = 0; i < OPTION; i++) {
        int p = page_num[i];
        if (search(p))
            continue;
        if (filled < BLOCK) {
            blocks[filled].page = p;
            filled++;
        } else {
            int max = -1;
            int index = -1;
            for (int j = 0; j < BLOCK; j++) {
                int k = i + 1;
                while (k < OPTION && page_num[k] != blocks[j].page)
                    k++;
                if (k > max) {
                    max = k;
                    index = j;
                }
            }
            blocks[index].page = p;
        }
        fault++;
    }
    report("OPT");
}
