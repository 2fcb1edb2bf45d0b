// replsim's menu choice reader on arbitrary input: every call either ends
// the input or consumes at least one byte, so the menu loop can neither spin
// nor stall, and the value is always an int it read.
#include <cstdint>

#include "fuzz_target.h"
#include <cstdio>
#include <cstdlib>

#include "replsim.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    std::FILE *in = std::tmpfile();
    if (!in)
        return 0;
    if (std::fwrite(data, 1, size, in) != size) {
        static_cast<void>(std::fclose(in));
        return 0;
    }
    std::rewind(in);
    for (std::size_t calls = 0;; calls++) {
        long before = std::ftell(in);
        int choice = 12345;
        int got = readChoice(in, &choice);
        if (got == EOF)
            break;
        if (std::ftell(in) <= before || calls > size)
            std::abort();
        if (got != 0 && got != 1)
            std::abort();
    }
    static_cast<void>(std::fclose(in));
    return 0;
}
