// The oracle record reader on arbitrary bytes, fed in pieces whose sizes the
// first bytes choose: a whole number of records gives exactly that many
// references (none is an error), the writes exactly those whose time is
// oracleTime(position, true), anything else the truncation error.
#include <cstdint>

#include "fuzz_target.h"
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "io/readers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    std::size_t step = 1 + data[0] % 50;
    const std::uint8_t *records = data + 1;
    std::size_t length = size - 1;
    OracleReader r = makeOracleReader("fuzz", 1u + data[0] % 3u);
    try {
        for (std::size_t done = 0; done < length; done += step)
            feedOracle(r, records + done, std::min(step, length - done));
        Trace t = finishOracle(r);
        if (length % ORACLE_RECORD != 0 || t.refs.size() != length / ORACLE_RECORD)
            std::abort();
        for (std::size_t i = 0; i < t.refs.size(); i++) {
            const std::uint8_t *time = records + i * ORACLE_RECORD;
            std::uint32_t value = std::uint32_t{time[0]} | std::uint32_t{time[1]} << 8 | std::uint32_t{time[2]} << 16 |
                                  std::uint32_t{time[3]} << 24;
            if ((hasWrites(t) && isWrite(t.writes.data(), i)) != (value == oracleTime(i, true)))
                std::abort();
        }
    } catch (const PagingError &e) {
        if (e.status != EXIT_INPUT || (length % ORACLE_RECORD == 0 && length != 0))
            std::abort();
    }
    return 0;
}
