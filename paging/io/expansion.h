// How many references the lines of one trace may expand to, where a line
// stands for many (a block request covers every page of its bytes, a lackey
// access every page it touches), and the count that holds a read to it: the
// few bytes of a line would otherwise make millions of references each.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

// References any trace may expand to whatever its size: the largest line
// either format takes, a lackey modify of MAX_ACCESS_BYTES at --page-size 1
// (it reads and then writes 2^20 pages), or two block requests of
// MAX_REQUEST_PAGES.
constexpr std::uint64_t EXPANDED_ALLOWANCE = std::uint64_t{1} << 21;
// More references for every byte read. Real-shaped block traces (lines of
// about 56 bytes, as the MSR Cambridge ones) expand to 0.08 a byte with
// requests of 4 to 64 KiB at 4096-byte pages, 0.5 at 512-byte pages; a trace
// of nothing but 1 MiB requests to 4.4 at 4096-byte pages; lackey at
// --page-size 1 to about 8. A crafted block trace makes 29,000 a byte (2^20
// pages from a 36-byte line), and every reference to a new page holds 50 to
// 100 bytes (its page, its slot in a map at most half full, its id): 16 a
// byte keeps that below 2 KB for each byte read.
// Traces of nothing but 1 MiB requests at 512-byte pages (35 a byte) or of
// 4 MiB requests at 4096 (18) need --max-expanded.
constexpr std::uint64_t EXPANDED_PER_BYTE = 16;
// References a chunk of a read in chunks counts before it adds them to the
// count of every chunk and looks at it.
constexpr std::uint64_t EXPANDED_PUBLISH = std::uint64_t{1} << 16;

// The rule: through the end of any line, the lines so far may expand to at
// most allowance + perByte * (the bytes of the input read by then)
// references. --max-expanded N makes it N in all (perByte 0).
struct ExpansionLimit {
    std::uint64_t allowance = EXPANDED_ALLOWANCE;
    std::uint64_t perByte = EXPANDED_PER_BYTE;
};

// What the chunks of one read in chunks share: every chunk's references as
// they publish them, the count past which the whole input certainly fails
// (cap), whether a chunk found that it does, which stops the rest, and the
// first chunk that failed, whose error comes before anything a later chunk
// may find.
struct ExpansionShared {
    std::atomic<std::uint64_t> references{0};
    std::atomic<bool> stop{false};
    std::atomic<std::size_t> failed{SIZE_MAX};
    std::uint64_t cap = UINT64_MAX;
};

// The cap of a read in chunks of an input of bytes bytes: the references
// past which it fails at some line, by the limit or by MAX_REFERENCES.
std::uint64_t expansionCap(const ExpansionLimit &limit, std::uint64_t bytes);

// Thrown by countExpanded in a chunk once the input certainly fails: the
// read in chunks gives up, and the sequential read finds the line.
struct ExpansionGiveUp {};

// The count of one reader. A whole input (shared null) fails at the line
// that passes the limit. A chunk of a read in chunks counts with offsets
// from its own first byte and cannot know what came before it: it keeps
// ahead, the most that its references ran ahead of perByte times its bytes,
// for passesInChunk once the chunks before it are known, and gives up
// (ExpansionGiveUp) where the input certainly fails: the chunks' references
// past shared->cap, or the first chunk's own past the limit; and so does a
// chunk after one that failed, whose work is of no use.
struct ExpansionCount {
    ExpansionLimit limit;
    std::uint64_t endBound = 0;   // the largest end whose perByte * end fits in 64 bits
    std::uint64_t references = 0; // the lines counted have expanded to
    ExpansionShared *shared = nullptr;
    std::size_t chunk = 0;          // a chunk's index; chunk 0 starts the input
    std::int64_t ahead = INT64_MIN; // a chunk's: the most references - perByte * end
    std::uint64_t unpublished = 0;  // a chunk's references not yet in shared
};

// A count under limit; shared and chunk as ExpansionCount has them.
ExpansionCount makeExpansionCount(const ExpansionLimit &limit, ExpansionShared *shared = nullptr,
                                  std::size_t chunk = 0);

// Tells the chunks that chunk failed.
void chunkFailed(ExpansionShared &shared, std::size_t chunk);

// Whether references through byte end (the end of a line, counted from the
// first byte of the input) break the limit.
inline bool passesLimit(const ExpansionCount &c, std::uint64_t references, std::uint64_t end)
{
    if (references <= c.limit.allowance || end > c.endBound)
        return false;
    return references - c.limit.allowance > c.limit.perByte * end;
}

// The usage error of a read whose references pass the limit at line line
// of name, naming the limit and --max-expanded.
[[noreturn]] void expansionError(const ExpansionLimit &limit, std::uint64_t references, std::uint64_t end,
                                 const std::string &name, std::uint64_t line);

// countExpanded's work in a chunk, once c.references holds the line's n.
void countChunkExpanded(ExpansionCount &c, std::uint64_t n, std::uint64_t end);

// Counts the n references that the line at line of name, which ends at byte
// end, expands to, before they are made: fails (or, in a chunk, gives up)
// where they pass the limit.
inline void countExpanded(ExpansionCount &c, std::uint64_t n, std::uint64_t end, const std::string &name,
                          std::uint64_t line)
{
    c.references += n;
    if (c.shared)
        countChunkExpanded(c, n, end);
    else if (passesLimit(c, c.references, end))
        expansionError(c.limit, c.references, end, name, line);
}

// Whether a chunk that counted count, after chunks that expanded to
// referencesBefore references in bytesBefore bytes, passes the limit.
bool passesInChunk(const ExpansionCount &count, std::uint64_t referencesBefore, std::uint64_t bytesBefore);
