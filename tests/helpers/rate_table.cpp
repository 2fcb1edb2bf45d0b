// Prints the rate text replsim shows for every fault count 0 to 320, one a
// line: built for each target platform, so the tests can check its C
// runtime's rounding.
#include <cstdio>

#include "platform/console.h"
#include "replsim.h"

int main()
{
    binaryStdout();
    for (int count = 0; count <= OPTION; count++) {
        char text[RATE_TEXT];
        formatRate(static_cast<float>(count) / 320.0f, text);
        std::printf("%s\n", text);
    }
    return 0;
}
