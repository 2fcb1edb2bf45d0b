#include "lab/lab_address.h"

#include <cstdlib>

int labRand()
{
    return std::rand();
}

int labForwardJump(int m, int d)
{
    int divisor = 319 - m;
    int offset = divisor == 0 ? 0 : d % divisor;
    return m + offset + 2;
}

void labAddresses(int out[LAB_INSTRUCTIONS], LabStep step, LabDraw draw)
{
    int m = draw() % 320;
    for (int i = 0; i < LAB_INSTRUCTIONS; i++) {
        int r = draw() % 4;
        if (r == 0 || r == 1) {
            if (step == LabStep::advanceThenEmit) {
                m++;
                out[i] = m;
            } else {
                out[i] = m;
                m++;
            }
        } else if (r == 2) {
            out[i] = draw() % (m + 1) + 1;
        } else {
            out[i] = labForwardJump(m, draw());
        }
    }
}
