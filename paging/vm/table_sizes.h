// How much memory a page table takes: a linear table, one of several levels
// (a two-level table, x86-64's four levels) and an inverted table, for a
// whole address space or for only the pages a program touches. A level's
// table is allocated where some page under it is touched; a linear table is
// whole whatever is touched; an inverted table has an entry per frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

constexpr unsigned X86_64_ADDRESS_BITS = 48;  // x86-64's four-level layout: 48-bit addresses,
constexpr unsigned X86_64_PAGE_BITS = 12;     // 4 KiB pages,
constexpr unsigned X86_64_ENTRY_BYTES = 8;    // 8-byte entries, 512 to a table
constexpr unsigned INVERTED_ENTRY_BYTES = 16; // an inverted entry: address-space id and VPN, chain link, flags
constexpr unsigned MAX_TABLE_LEVELS = 8;      // levels of a multi-level layout

// How a virtual address is cut: indexBits[0] indexes the top table, the
// last the table whose entries map pages; then pageBits of offset. Lower
// tables fill a page each (2^indexBits entries of entryBytes); the top
// table takes the bits that remain, whatever its size.
struct TableLayout {
    std::string name;
    unsigned pageBits = 0;
    unsigned entryBytes = 0;
    std::vector<unsigned> indexBits;
};

// One level of a table: how many tables it has and their bytes together.
struct LevelSize {
    std::uint64_t tables = 0;
    std::uint64_t bytes = 0;
};

// A layout's size: its levels, top first, and their bytes together. An
// inverted table is one level of one table.
struct TableSize {
    std::string name;
    std::vector<LevelSize> levels;
    std::uint64_t bytes = 0;
};

// The layout of levels levels (1: a linear table) for addressBits-bit
// addresses, pages of 2^pageBits bytes, entries of entryBytes (a power of
// two below the page). A usage error, naming the rule, where the top level
// would get no bits, where there are more levels than MAX_TABLE_LEVELS, or
// where a linear table of the space would not have its bytes in 64 bits.
TableLayout multiLevelLayout(const std::string &name, unsigned addressBits, unsigned pageBits, unsigned entryBytes,
                             unsigned levels);

// x86-64's: 9 bits a level over four levels, 4 KiB pages.
TableLayout x86_64Layout();

// The size of layout's tables for the pages touched: vpns, the virtual page
// numbers at layout's page size, ascending and distinct (each below
// 2^(sum of indexBits)). Empty vpns: every table of the address space.
TableSize tableSize(const TableLayout &layout, const std::vector<std::uint64_t> &vpns);

// "1+3+12": t's tables at each level, top first.
std::string tablesKey(const TableSize &t);

// An inverted table for frames frames: one entry each.
TableSize invertedSize(std::uint64_t frames);

// Every layout's size for the pages a trace touches.
struct TableComparison {
    unsigned addressBits = 0; // the layouts' address space: 32, 48 or 64 bits, the least that holds every page
    unsigned pageBits = 0;
    std::uint64_t pages = 0;      // touched
    std::vector<TableSize> sizes; // linear, two-level, x86-64 (where its 4 KiB pages can be had), inverted
};

// The comparison for vpns, the pages touched (ascending, distinct, not
// empty), of 2^pageBits bytes each: a linear table of the least address
// space of 32, 48 or 64 bits that holds them (entries of 4 bytes for 32
// bits, else 8), a two-level one where the top level keeps some bits, x86-64's four levels where every page lies below
// 2^48 and pages are at most 4 KiB (its pages the touched ones cut to 4
// KiB), and an inverted table with a frame for every touched page. Nothing
// where a page is too small to hold two entries.
std::optional<TableComparison> compareTables(const std::vector<std::uint64_t> &vpns, unsigned pageBits);
