// Writes an MSR Cambridge-style block trace for the benchmarks:
// Timestamp,Hostname,DiskNumber,Type,Offset,Size,ResponseTime, no header.
// Requests go to 4 KiB blocks of Zipf popularity (alpha 1.0) on three disks;
// an offset is a multiple of 512 within its block and a size 512 to 8 KiB,
// so some requests span two or three pages; three in ten are writes.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "core/rng.h"
#include "io/generators.h"

namespace {

void append(std::string &out, std::uint64_t v)
{
    char digits[24];
    std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, v);
    out.append(digits, r.ptr);
}

} // namespace

int main(int argc, char **argv)
{
    if (argc != 4) {
        static_cast<void>(std::fprintf(stderr, "usage: make_msr REQUESTS BLOCKS OUTPUT\n"));
        return 2;
    }
    try {
        const std::uint64_t requests = std::strtoull(argv[1], nullptr, 10);
        const std::uint64_t blocks = std::strtoull(argv[2], nullptr, 10);
        Trace t = zipfTrace(requests, blocks, 1.0, 7);
        std::FILE *out = std::fopen(argv[3], "wb");
        if (!out) {
            std::perror(argv[3]);
            return 1;
        }
        Rng rng = makeRng(11);
        std::string buffer;
        for (std::size_t i = 0; i < t.refs.size(); i++) {
            const std::uint64_t page = t.pages[t.refs[i]];
            append(buffer, 128166372000000000u + i * 997);
            buffer += ",bench,";
            append(buffer, page % 3);
            buffer += rngBelow(rng, 10) < 3 ? ",Write," : ",Read,";
            append(buffer, page / 3 * 4096 + rngBelow(rng, 8) * 512);
            buffer += ',';
            append(buffer, 512 * (1 + rngBelow(rng, 16)));
            buffer += ',';
            append(buffer, 100 + rngBelow(rng, 20000));
            buffer += '\n';
            // A short write leaves the error on the stream, reported below.
            if (buffer.size() > (1u << 20)) {
                if (std::fwrite(buffer.data(), 1, buffer.size(), out) != buffer.size())
                    break;
                buffer.clear();
            }
        }
        static_cast<void>(std::fwrite(buffer.data(), 1, buffer.size(), out));
        if (std::ferror(out) || std::fclose(out) != 0) {
            std::perror(argv[3]);
            return 1;
        }
    } catch (const PagingError &e) {
        static_cast<void>(std::fprintf(stderr, "make_msr: %s\n", e.what()));
        return e.status;
    }
    return 0;
}
