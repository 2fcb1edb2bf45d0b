// Converts a text trace to the oracle binary format, for the benchmarks:
// timestamp = position, id = page, size = 1, next access = position of the
// page's next reference or -1.
#include <array>
#include <cstdio>
#include <cstring>

#include "analysis/next_uses.h"
#include "core/error.h"
#include "io/readers.h"
#include "io/trace_writer.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        static_cast<void>(std::fprintf(stderr, "usage: make_oracle TEXT-TRACE OUTPUT\n"));
        return 2;
    }
    try {
        Trace t = readTextTrace(argv[1], 1);
        SpillVector<std::uint32_t> next = nextUses(viewOf(t));
        std::FILE *out = std::fopen(argv[2], "wb");
        if (!out) {
            std::perror(argv[2]);
            return 1;
        }
        for (std::size_t i = 0; i < t.refs.size(); i++) {
            std::int64_t nextAccess = next[i] == t.refs.size() ? -1 : static_cast<std::int64_t>(next[i]);
            std::array<unsigned char, 24> rec =
                oracleRecordBytes(static_cast<std::uint32_t>(i), t.pages[t.refs[i]], 1, nextAccess);
            if (std::fwrite(rec.data(), 1, rec.size(), out) != rec.size())
                break;
        }
        if (std::ferror(out) || std::fclose(out) != 0) {
            std::perror(argv[2]);
            return 1;
        }
    } catch (const PagingError &e) {
        static_cast<void>(std::fprintf(stderr, "make_oracle: %s\n", e.what()));
        return e.status;
    }
    return 0;
}
