#include "lab/lab_text.h"
#include "lab/output_check.h"
#include "platform/console.h"
#include "replsim.h"

int main()
{
    binaryStdout();
    init();
    toPage();
    for (;;) {
        meun();
        // The menu was flushed: a lost standard output shows here, before a
        // read that might never end the loop.
        if (outputLost())
            return finishOutput("replsim");
        int select = 0;
        int got = readChoice(stdin, &select);
        if (got == EOF)
            return finishOutput("replsim");
        if (got == 0) {
            std::fputs(LAB_WRONG_CHOICE, stdout);
            continue;
        }
        switch (select) {
        case 1:
            FIFO();
            break;
        case 2:
            LRU();
            break;
        case 3:
            OPT();
            break;
        case 0:
            return finishOutput("replsim");
        default:
            std::fputs(LAB_WRONG_CHOICE, stdout);
            break;
        }
    }
}
