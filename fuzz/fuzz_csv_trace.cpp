// The csv reader on arbitrary bytes under a layout the first bytes choose
// (fuzzCsvLayout), fed whole and in pieces cut where the next bytes say:
// both must give the same trace or the same error, every trace keeps its
// promises (checkTrace) and its consumer is told every id, and every error
// is an input error, or the usage error of --max-expanded for block
// requests.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_read.h"
#include "fuzz_target.h"

namespace {

constexpr std::size_t MAX_CUTS = 8; // cuts of one input into pieces

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    FuzzBytes in{data, size};
    const CsvLayout layout = fuzzCsvLayout(in);
    // Each cut is three bytes, a position in the text that follows them:
    // enough to cut a record past MAX_CSV_RECORD bytes anywhere.
    const std::size_t cuts = takeByte(in) % (MAX_CUTS + 1);
    std::vector<std::size_t> choices;
    for (std::size_t k = 0; k < cuts; k++) {
        std::size_t c = 0;
        for (int b = 0; b < 3; b++)
            c = c << 8 | takeByte(in);
        choices.push_back(c);
    }
    const char *text = reinterpret_cast<const char *>(in.data);
    const std::size_t length = in.size;
    std::vector<std::size_t> at{0, length};
    for (std::size_t c : choices)
        at.push_back(c % (length + 1));
    std::sort(at.begin(), at.end());
    const bool expands = layout.offset != 0;
    ReadOutcome whole = outcomeOf(
        [&](RefConsumer consumer) {
            CsvParser p = makeCsvParser("fuzz", layout, consumer);
            feedCsv(p, text, length);
            return finishCsv(p);
        },
        expands);
    ReadOutcome pieces = outcomeOf(
        [&](RefConsumer consumer) {
            CsvParser p = makeCsvParser("fuzz", layout, consumer);
            for (std::size_t k = 0; k + 1 < at.size(); k++)
                feedCsv(p, text + at[k], at[k + 1] - at[k]);
            return finishCsv(p);
        },
        expands);
    if (!(whole == pieces))
        std::abort();
    return 0;
}
