// The byte sources that readAll draws an input from, each a unit of its
// own: a plain read (source_plain.cpp), a thread that reads ahead of the
// taker (source_ahead.cpp), a pool of pread readers (source_pread.cpp), a
// mapping hashed on a thread of its own (source_mapped.cpp), and zstd
// decompression, streaming or frame by frame on a pool (source_zstd.cpp,
// the only unit that knows whether this build has zstd). Every source hands
// its bytes on in order, in pieces that are never empty, and hashes the
// bytes as read from the file into the Hasher it is given; input_file.cpp
// chooses among them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <new>

#include <xxhash.h>
#ifdef PAGING_XXH_DISPATCH
#include <xxh_x86dispatch.h>
#endif

#include "io/input_file.h"

// A streaming XXH3-64 hash and the bytes it has taken.
struct Hasher {
    std::unique_ptr<XXH3_state_t, decltype(&XXH3_freeState)> state{XXH3_createState(), XXH3_freeState};
    std::uint64_t bytes = 0;
    Hasher()
    {
        if (!state || XXH3_64bits_reset(state.get()) == XXH_ERROR)
            throw std::bad_alloc();
    }
    void add(const char *data, std::size_t size)
    {
        static_cast<void>(XXH3_64bits_update(state.get(), data, size));
        bytes += size;
    }
    std::uint64_t digest() const { return XXH3_64bits_digest(state.get()); }
};

// Takes a piece of the input, in order; pieces are never empty.
using Take = std::function<void(const char *, std::size_t)>;
using TakeHeld = std::function<void(HeldBlock &&)>;
// A source bound to its input: hands everything to the take it is given.
using Produce = std::function<void(const Take &)>;
// Runs produce into take: on a thread of its own (readAhead) or in place.
using Stage = std::function<void(const Produce &, const Take &)>;

// The input error of a read of in that failed, errno telling why.
[[noreturn]] void readFailed(const InputFile &in);

// Reads in's bytes to its end, hashing them into raw, and hands them to take
// a block at a time; bytes read before a failure are handed on before it is
// reported.
void readPlain(InputFile &in, Hasher &raw, const Take &take);

// Runs produce on a thread of its own (where one is to be had), a few blocks
// ahead of take, which takes what produce emits, in order, on this thread. A
// failure of produce is rethrown here once take has had what came before it;
// a failure of take stops produce, which is waited for, and is rethrown.
void readAhead(const Produce &produce, const Take &take);

#ifndef _WIN32
// readPlain for a regular file from its current offset, read ahead on
// PREAD_READERS threads: the same bytes, in order, ending at the first block
// that comes back short (a file that shrinks meanwhile ends there), with the
// same error where a read fails. Leaves the file's offset at the end of what
// was read. A failure of take stops the readers and is rethrown. With held
// set, each block read ahead is lent to it instead of handed to take (with
// no reader to be had, take has them all).
void readPooled(InputFile &in, Hasher &raw, const Take &take, const TakeHeld *held);

// readPooled through a mapping of the file from its current offset to the
// size it has now, READ_BLOCK bytes at a time handed on in place; then the
// plain read goes on from where the mapping ends, should the file have grown.
// Handed to take, a block is first hashed: one found cut short there ends
// the mapped read, unhashed, and the plain read goes on from it, which ends
// where the file now does; bytes take read and the file lost meanwhile fail
// the read. Lent to held, blocks are hashed on a thread of their own as they
// are parsed, and any of them cut short fails the read (the taker asks
// heldIntact of those it read). Says false, having read nothing, where the
// file cannot be mapped.
bool readMapped(InputFile &in, Hasher &raw, const Take &take, const TakeHeld *held);
#endif

// What decompression made of a compressed input: its content's bytes and
// their XXH3-64 hash.
struct ContentDigest {
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;
};

// Decompresses the zstd stream that packed produces, handing the content
// to sink through stage, in order; with frames set, frames that state their
// content size are decompressed on a pool of usable cores (see
// input_file.h). Fails with an input error naming in on a broken or
// truncated stream, and in a build without zstd on any stream.
ContentDigest readZstd(const InputFile &in, const Stage &stage, const Produce &packed, bool frames, const Take &sink);
