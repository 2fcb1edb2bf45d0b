#include "cli/format_hint.h"

#include <exception>

#include "core/error.h"
#include "core/text.h"
#include "io/input_file.h"
#include "io/readers.h"

namespace {

// A byte no text trace holds: a control byte other than white space.
bool binaryByte(char c)
{
    auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r') || u == 0x7f;
}

// Ends a read early: what is left to read cannot change the answer.
struct Settled {};

// Whether the regular file at path looks like an oracle trace (see
// formatHint); false where it cannot be read.
bool looksLikeOracle(const std::string &path)
{
    bool binary = false;
    bool sized = true; // the content's size is known
    std::uint64_t content = 0;
    try {
        InputFile in = openInputFile(path);
        bool compressed = in.compressed;
        std::uint64_t fileSize = in.size;
        try {
            readAll(in, nullptr, [&](const char *data, std::size_t size) {
                for (std::size_t k = 0; k < size && content + k < FORMAT_SNIFF_BYTES; k++)
                    binary = binary || binaryByte(data[k]);
                content += size;
                if (content < FORMAT_SNIFF_BYTES)
                    return;
                // A plain file's size is known; a compressed one's is counted.
                if (!binary || !compressed)
                    throw Settled{};
                if (content > MAX_SIZED_CONTENT) {
                    sized = false;
                    throw Settled{};
                }
            });
        } catch (const Settled &) {
            if (!compressed)
                content = fileSize;
        }
    } catch (const std::exception &) {
        return false;
    }
    return binary && (!sized || content % ORACLE_RECORD == 0);
}

} // namespace

std::string formatHint(const Options &o, const std::string &message)
{
    if (!o.tracePath || *o.tracePath == "-" || o.format != TraceFormat::text || o.stringKeys)
        return "";
    if (message.rfind(printableName(*o.tracePath) + ":", 0) != 0 || !regularFileSize(*o.tracePath))
        return "";
    return looksLikeOracle(*o.tracePath) ? "looks like an oracle trace: --format oracle" : "";
}
