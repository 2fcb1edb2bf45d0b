// Exercises in address translation drawn from a seed with the project's
// generator -- a linear page table, or a memory image holding a multi-level
// table -- and their text: the exercise as a listing in the homework's shape
// (which readLinearTable and readMemoryDump read back), each translation's
// answer in words.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "vm/linear_table.h"
#include "vm/multi_level.h"

constexpr std::uint64_t MAX_DRAWN_ENTRIES = 4096; // entries of a drawn linear table: a listing to read
constexpr std::size_t MAX_DRAWN_ADDRESSES = 1000; // addresses of one drawn exercise (-n)
constexpr unsigned DRAWN_USED_PERCENT = 50;       // share of valid pages, unless --used
constexpr std::size_t DRAWN_ADDRESSES = 5;        // addresses of a drawn exercise, unless -n
constexpr unsigned MAPPING_DRAWS = 8;             // VPNs tried for each page a drawn image maps

struct LinearProblem {
    std::uint64_t seed = 0;
    unsigned usedPercent = DRAWN_USED_PERCENT;
    LinearLayout layout;
    std::vector<std::uint32_t> table;
    std::vector<std::uint64_t> addresses;
};

struct MultiLevelProblem {
    std::uint64_t seed = 0;
    unsigned usedPercent = DRAWN_USED_PERCENT;
    MultiLevelLayout layout;
    MemoryImage image;
    std::uint64_t pdbr = 0;
    std::uint64_t mapped = 0; // virtual pages the image maps
    std::vector<std::uint64_t> addresses;
};

// The linear exercise of seed: an entry a page of layout's space
// (spacePages(layout) <= MAX_DRAWN_ENTRIES), each valid with probability
// usedPercent/100 and then of a frame no other entry has while frames are
// left (of the frames a 31-bit PFN names); count addresses drawn uniformly
// from the space.
LinearProblem drawLinearProblem(const LinearLayout &layout, unsigned usedPercent, std::size_t count,
                                std::uint64_t seed);

// The multi-level exercise of seed: a memory of memoryPages pages (at most
// MAX_DUMP_PAGES) of layout's (checked) pages, the directory in a page drawn
// at random, and usedPercent of the memory's pages mapped as data pages to
// virtual pages drawn at random, with the tables they need, as far as the
// pages go; invalid entries are 0x7f. Half the addresses, drawn at random,
// fall in mapped pages, the others anywhere in the space.
MultiLevelProblem drawMultiLevelProblem(const MultiLevelLayout &layout, std::uint64_t memoryPages, unsigned usedPercent,
                                        std::size_t count, std::uint64_t seed);

// The exercise as a listing; with answers, each address's answer after it.
std::string linearExerciseText(const LinearProblem &p, bool answers);
std::string multiLevelExerciseText(const MultiLevelProblem &p, bool answers);

// value as 0x and digits hex digits at least (zero-padded).
std::string hexText(std::uint64_t value, int digits);

// One translation in words: "VA 0x00003229 (12841): VPN 3, offset 0x229 ->
// PFN 6, PA 0x00006229 (25129); 2 memory references", or what stops it.
std::string linearLine(const LinearLayout &layout, std::size_t tableEntries, const LinearTranslation &t);

// The answer alone: "PA 0x00006229 (25129)", "not valid (VPN 1)", ...
std::string linearAnswer(const LinearLayout &layout, std::size_t tableEntries, const LinearTranslation &t);

// A walk's heading: "VA 0x611c (24860): VPN 0x308, offset 0x1c", or that
// the address lies past the space.
std::string walkHeading(const MultiLevelLayout &layout, const Walk &w);

// A walk's lines under its heading, each opening with indent and ending in
// a newline: one a level read ("level 1: index 0x18 (24), entry at 0x0d98
// holds 0xa1: valid, PFN 0x21 (33)"), then the result with its memory
// references.
std::string walkLines(const MultiLevelLayout &layout, const MemoryImage &image, const Walk &w,
                      const std::string &indent);

// The result alone: "PA 0x0ebc (3772), value 0x08", "fault at level 2 (entry
// 0x7f not valid)", ...
std::string walkAnswer(const MultiLevelLayout &layout, const MemoryImage &image, const Walk &w);

// Hex digits of an address of bits bits: (bits + 3) / 4, at least one.
int hexDigitsOf(unsigned bits);
