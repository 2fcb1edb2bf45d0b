// addrgen: prints one fresh lab workload of 320 instruction addresses,
// numbered from 1, seeded by the current second.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lab/lab_address.h"
#include "platform/console.h"
#include "lab/lab_text.h"

int main()
{
    binaryStdout();
    int addresses[LAB_INSTRUCTIONS];
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    labAddresses(addresses, LabStep::advanceThenEmit);
    for (int i = 0; i < LAB_INSTRUCTIONS; i++)
        std::printf(LAB_ADDRGEN_LINE, i + 1, addresses[i]);
    return 0;
}
