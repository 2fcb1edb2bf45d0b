// A linear page table: one 32-bit entry a virtual page, the high bit valid
// and the low bits the page frame number, translating a virtual address of
// an address space of pages into physical memory. Also the reading of such
// a table from its text: bare entries one a line, or a pasted listing with
// its sizes and addresses.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint64_t MIN_PAGE_BYTES = 1;                        // smallest page of a linear table
constexpr std::uint64_t MAX_SPACE_BYTES = std::uint64_t{1} << 32;  // a linear address space: 32-bit addresses
constexpr std::uint64_t MAX_MEMORY_BYTES = std::uint64_t{1} << 32; // physical memory behind a linear table
constexpr std::size_t MAX_TABLE_ENTRIES = std::size_t{1} << 20;    // entries a linear table given holds
constexpr std::size_t MAX_ADDRESSES = 100000;                      // virtual addresses translated in one run
constexpr std::uint32_t ENTRY_VALID = 0x80000000u;                 // a linear entry's valid bit
constexpr std::uint32_t ENTRY_PFN = 0x7fffffffu;                   // a linear entry's PFN bits

// The sizes of a linear translation, each a power of two of bytes, the page
// no larger than the space or the memory.
struct LinearLayout {
    std::uint64_t spaceBytes = 16 << 10;
    std::uint64_t pageBytes = 4 << 10;
    std::uint64_t memoryBytes = 64 << 10;
};

// Pages of the address space (its VPNs are 0 .. this-1).
std::uint64_t spacePages(const LinearLayout &layout);

// Frames of physical memory (its PFNs are 0 .. this-1).
std::uint64_t memoryFrames(const LinearLayout &layout);

// How one translation ends. Each reaches the fields its record names.
enum class LinearStatus {
    translated,   // every field
    notValid,     // vpn, offset, entry
    beyondTable,  // vpn, offset: the table holds no entry for the VPN
    beyondMemory, // vpn, offset, entry, pfn: the PFN names no frame
    beyondSpace,  // none: the address lies past the address space
};

// The word a status is written as in csv and json: "translated", "invalid",
// "beyond-table", "beyond-memory", "beyond-space".
const char *linearStatusName(LinearStatus status);

struct LinearTranslation {
    std::uint64_t address = 0;
    LinearStatus status = LinearStatus::beyondSpace;
    std::uint64_t vpn = 0;
    std::uint64_t offset = 0;
    std::uint32_t entry = 0;
    std::uint64_t pfn = 0;
    std::uint64_t physical = 0;
    unsigned references = 0; // memory references made: the entry read, then the data
};

// The translation of address through table under layout: the address past
// the space first, then a VPN past the table, an entry not valid, a PFN past
// memory, each reported as such, never wrapped.
LinearTranslation translateLinear(const LinearLayout &layout, const std::vector<std::uint32_t> &table,
                                  std::uint64_t address);

// What a table's text gave: its entries, and where it is a listing, the
// sizes and addresses its ARG and VA lines carry.
struct LinearListing {
    std::vector<std::uint32_t> entries;
    std::optional<std::uint64_t> spaceBytes, pageBytes, memoryBytes;
    std::vector<std::uint64_t> addresses;
};

// One entry as written: a hex word of at most 32 bits, with or without 0x.
// Nothing otherwise.
std::optional<std::uint32_t> parseEntryWord(const std::string &text);

// The table in text, read from name (for messages). A listing -- a text
// with "ARG " lines or a "Page Table" heading -- gives its entries (bare
// hex words, or "[ N] word" with N the entry's index), its ARG sizes and its
// "VA 0x..." addresses, its other lines skipped; any other text is bare
// entries, every line blank, a # comment or an entry. Fails with an input
// error naming name:line.
LinearListing readLinearTable(const std::string &name, const std::string &text);

// The addresses of a file of them, read from name (for messages): each
// line blank, a # comment, or addresses (0x hex or decimal) apart by blanks
// or commas; at most MAX_ADDRESSES. Fails with an input error naming
// name:line.
std::vector<std::uint64_t> readAddressList(const std::string &name, const std::string &text);

// The line's first most words (every word by default), apart at blanks
// (spaces, tabs, CRs): a reader asks for no more than it can take, so that
// one long line costs no more memory than its text.
std::vector<std::string> wordsOf(std::string_view line, std::size_t most = SIZE_MAX);

// Calls take(number, line) for each line of text in turn, cut at '\n' and
// numbered from 1 (an empty text is one empty line): one line is held at a
// time, never a copy of the whole text cut up.
void forEachLine(const std::string &text, const std::function<void(std::size_t, const std::string &)> &take);

// A listing's line "ARG WORDS VALUE" (leading blanks allowed) whose words
// after ARG are key: its value, the rest of the line trimmed; nothing for
// any other line.
std::optional<std::string> argValue(const std::string &line, const std::string &key);

// value into field, a listing's what read at name:number from line (shown
// as a size or a number): a field that an earlier line gave otherwise is
// an error naming both values, as neither can be told the right one.
void setListed(std::optional<std::uint64_t> &field, std::uint64_t value, const std::string &what, bool size,
               const std::string &name, std::size_t number, const std::string &line);

// name:line: why: "line" for a message, the line quoted and cut at a
// readable length.
[[noreturn]] void listingError(const std::string &name, std::size_t line, const std::string &why,
                               const std::string &text);
