// Converts a text trace to the oracle binary format, for the benchmarks:
// timestamp = position, id = page, size = 1, next access = position of the
// page's next reference or -1.
#include <cstdio>
#include <cstring>

#include "error.h"
#include "policy.h"
#include "sources.h"

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: make_oracle TEXT-TRACE OUTPUT\n");
        return 2;
    }
    try {
        Trace t = readTextTrace(argv[1], {});
        BigVector<std::uint32_t> next = nextUses(t.refs.data(), t.refs.size(), static_cast<std::uint32_t>(t.pages.size()));
        std::FILE *out = std::fopen(argv[2], "wb");
        if (!out) {
            std::perror(argv[2]);
            return 1;
        }
        for (std::size_t i = 0; i < t.refs.size(); i++) {
            unsigned char rec[24];
            auto time = static_cast<std::uint32_t>(i);
            std::uint64_t id = t.pages[t.refs[i]];
            std::uint32_t size = 1;
            std::int64_t nextAccess = next[i] == t.refs.size() ? -1 : static_cast<std::int64_t>(next[i]);
            for (int b = 0; b < 4; b++)
                rec[b] = static_cast<unsigned char>(time >> (8 * b));
            for (int b = 0; b < 8; b++)
                rec[4 + b] = static_cast<unsigned char>(id >> (8 * b));
            for (int b = 0; b < 4; b++)
                rec[12 + b] = static_cast<unsigned char>(size >> (8 * b));
            for (int b = 0; b < 8; b++)
                rec[16 + b] = static_cast<unsigned char>(static_cast<std::uint64_t>(nextAccess) >> (8 * b));
            std::fwrite(rec, 1, sizeof rec, out);
        }
        if (std::fclose(out) != 0) {
            std::perror(argv[2]);
            return 1;
        }
    } catch (const PagingError &e) {
        std::fprintf(stderr, "make_oracle: %s\n", e.what());
        return e.status;
    }
    return 0;
}
