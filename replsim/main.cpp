#include "platform/console.h"
#include "lab/lab_text.h"
#include "replsim.h"

int main()
{
    binaryStdout();
    init();
    toPage();
    for (;;) {
        meun();
        int select = 0;
        int got = readChoice(stdin, &select);
        if (got == EOF)
            return 0;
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
            return 0;
        default:
            std::fputs(LAB_WRONG_CHOICE, stdout);
            break;
        }
    }
}
