// The plain byte source: fread, a block at a time.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/error.h"
#include "io/byte_source.h"

void readFailed(const InputFile &in)
{
    inputError("cannot read " + in.name + ": " + std::strerror(errno));
}

// Reads in's bytes to its end, hashing them into raw, and hands them to take
// a block at a time; bytes read before a failure are handed on before it is
// reported.
void readPlain(InputFile &in, Hasher &raw, const Take &take)
{
    if (!in.head.empty()) {
        const std::string head = std::move(in.head);
        in.head.clear();
        raw.add(head.data(), head.size());
        take(head.data(), head.size());
    }
    std::vector<char> buffer(READ_BLOCK);
    for (;;) {
        std::size_t got = std::fread(buffer.data(), 1, buffer.size(), in.file.get());
        raw.add(buffer.data(), got);
        if (got > 0)
            take(buffer.data(), got);
        if (got < buffer.size()) {
            if (std::ferror(in.file.get()))
                readFailed(in);
            return;
        }
    }
}
