// addrgen: prints one fresh lab workload of 320 instruction addresses,
// numbered from 1, seeded by the current second.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "lab/lab_address.h"
#include "lab/lab_text.h"
#include "lab/output_check.h"
#include "platform/console.h"

int main()
{
    binaryStdout();
    int addresses[LAB_INSTRUCTIONS];
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    labAddresses(addresses, LabStep::advanceThenEmit);
    // Checked after every line, while errno still tells why a write failed.
    for (int i = 0; i < LAB_INSTRUCTIONS && !outputLost(); i++)
        std::printf(LAB_ADDRGEN_LINE, i + 1, addresses[i]);
    return finishOutput("addrgen");
}
