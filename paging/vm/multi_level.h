// A multi-level page table held in a small physical memory: the page
// directory in the page the PDBR names, each entry one byte (its high bit
// valid, the rest the PFN of the next level's page, or at the last level of
// the data page). The walk of a virtual address through it, and the reading
// of the memory from its dump ("page N: HEX ..." lines).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr std::uint64_t MAX_DUMP_PAGES = 128;        // pages of a memory image: a PFN has 7 bits
constexpr std::uint64_t MIN_LEVEL_PAGE_BYTES = 2;    // smallest page of a multi-level table: one index bit
constexpr std::uint64_t MAX_LEVEL_PAGE_BYTES = 4096; // largest page of a multi-level table
constexpr unsigned MAX_LEVELS = 8;                   // levels of a multi-level table
constexpr unsigned MAX_ADDRESS_BITS = 40;            // bits of a multi-level virtual address
constexpr unsigned PAGE_ENTRY_VALID = 0x80;          // a one-byte entry's valid bit
constexpr unsigned PAGE_ENTRY_PFN = 0x7f;            // a one-byte entry's PFN bits

// The shape of the table: its levels, the page (whose bytes are a table's
// entries, one byte each) and the virtual address's bits. The defaults are
// the homework's: 32-byte pages, 2 levels, 15 bits.
struct MultiLevelLayout {
    unsigned levels = 2;
    std::uint64_t pageBytes = 32;
    unsigned addressBits = 15;
};

// Bits of a virtual address's offset: log2(pageBytes).
unsigned offsetBitsOf(const MultiLevelLayout &layout);

// Bits of the index into the table of level (1 the directory .. levels):
// log2(pageBytes) below the top; the top takes what the others leave.
unsigned indexBitsOf(const MultiLevelLayout &layout, unsigned level);

// Fails with a usage error naming the rule unless the top level gets at
// least one bit and no more than a page of entries holds.
void checkLayout(const MultiLevelLayout &layout);

// Physical memory: pages of pageBytes bytes, at most MAX_DUMP_PAGES.
struct MemoryImage {
    std::uint64_t pageBytes = 32;
    std::vector<std::uint8_t> bytes; // a whole number of pages
};

std::uint64_t pagesOf(const MemoryImage &image);

// One level of a walk: the index into its table, where its entry lies, the
// entry and what it says.
struct LevelStep {
    std::uint64_t index = 0;
    std::uint64_t entryAddress = 0;
    unsigned entry = 0;
    bool valid = false;
    unsigned pfn = 0;
};

enum class WalkStatus {
    translated,   // every level, the physical address and its value
    notValid,     // the failing level's entry is not valid
    beyondMemory, // the failing level's PFN names no page of the image
    beyondSpace,  // the address has more bits than the layout's; nothing read
};

// The word a status is written as in csv and json: "translated", "fault",
// "beyond-memory", "beyond-space".
const char *walkStatusName(WalkStatus status);

struct Walk {
    std::uint64_t address = 0;
    WalkStatus status = WalkStatus::beyondSpace;
    std::vector<LevelStep> steps; // the levels read, from the directory down
    unsigned failLevel = 0;       // 1 .. levels where it fails; 0 when it does not
    std::uint64_t vpn = 0;
    std::uint64_t offset = 0;
    std::uint64_t physical = 0;
    unsigned value = 0;
    unsigned references = 0; // memory references: one a level read, and the data fetched
};

// The walk of address from the directory in page pdbr (< pagesOf(image))
// of image, under layout (checked, its pageBytes the image's).
Walk walkMultiLevel(const MultiLevelLayout &layout, const MemoryImage &image, std::uint64_t pdbr,
                    std::uint64_t address);

// What a dump's text gave: its pages' bytes (each with its line), and
// what its ARG, PDBR and "Virtual Address" lines carry.
struct MemoryDump {
    std::vector<std::vector<std::uint8_t>> pages;
    std::vector<std::size_t> pageLines;
    std::optional<std::uint64_t> pdbr, pageBytes, levels, addressBits, memoryBytes;
    std::vector<std::uint64_t> addresses;
};

// The dump in text, read from name (for messages): "page N: HEX HEX ..."
// lines, N from 0 in order, each byte two hex digits; "PDBR: N"; "Virtual
// Address HEX:" (the homework's hex without 0x); "ARG page size", "ARG
// levels", "ARG address bits", "ARG phys mem size"; other lines skipped.
// Fails with an input error naming name:line.
MemoryDump readMemoryDump(const std::string &name, const std::string &text);

// The dump's pages as an image of pageBytes-byte pages. Fails with an input
// error naming name:line of a page that holds another number of bytes.
MemoryImage imageOf(const std::string &name, const MemoryDump &dump, std::uint64_t pageBytes);
