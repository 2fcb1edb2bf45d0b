#include "vm/multi_level.h"

#include "core/error.h"
#include "core/text.h"
#include "vm/address_space.h"
#include "vm/linear_table.h"

namespace {

// A "page N: HEX ..." line into dump. Fails naming name:number.
void addPage(MemoryDump &dump, const std::string &name, std::size_t number, const std::string &line)
{
    const std::size_t colon = line.find(':');
    const std::size_t head = line.find("page");
    if (colon == std::string::npos)
        listingError(name, number, "expected page N: and its bytes", line);
    const std::string label(trimmed(std::string_view(line).substr(head + 4, colon - head - 4), Blanks::spaceTabCr));
    const std::vector<std::string> bytes = wordsOf(std::string_view(line).substr(colon + 1), MAX_LEVEL_PAGE_BYTES + 1);
    std::uint64_t index = 0;
    if (!parseDecimal(label, &index))
        listingError(name, number, "expected page N: and its bytes", line);
    if (index != dump.pages.size())
        listingError(
            name, number,
            "page " + std::to_string(index) + " where page " + std::to_string(dump.pages.size()) + " comes next", line);
    if (dump.pages.size() >= MAX_DUMP_PAGES)
        listingError(name, number, "more than " + std::to_string(MAX_DUMP_PAGES) + " pages (a PFN has 7 bits)", line);
    std::vector<std::uint8_t> page;
    for (const std::string &b : bytes) {
        int hi = b.size() == 2 ? hexDigit(b[0]) : -1, lo = b.size() == 2 ? hexDigit(b[1]) : -1;
        if (hi < 0 || lo < 0)
            listingError(name, number, "not a byte (two hex digits): " + quoteBytes(b), line);
        if (page.size() >= MAX_LEVEL_PAGE_BYTES)
            listingError(name, number, "more than " + std::to_string(MAX_LEVEL_PAGE_BYTES) + " bytes in a page", line);
        page.push_back(static_cast<std::uint8_t>(hi << 4 | lo));
    }
    dump.pages.push_back(std::move(page));
    dump.pageLines.push_back(number);
}

// The number an ARG line of the dump gives, in [least, most].
std::uint64_t argNumber(const std::string &name, std::size_t number, const std::string &value, bool size,
                        const std::string &line)
{
    std::uint64_t n = 0;
    if (!(size ? parseByteSize(value, &n) : parseDecimal(value, &n)))
        listingError(name, number, size ? "not a size (a number with k, m or g)" : "not a number", line);
    return n;
}

} // namespace

unsigned offsetBitsOf(const MultiLevelLayout &layout)
{
    return log2Exact(layout.pageBytes);
}

unsigned indexBitsOf(const MultiLevelLayout &layout, unsigned level)
{
    const unsigned perLevel = offsetBitsOf(layout);
    if (level > 1)
        return perLevel;
    const std::uint64_t below = std::uint64_t{perLevel} * layout.levels;
    return layout.addressBits > below ? layout.addressBits - static_cast<unsigned>(below) : 0;
}

void checkLayout(const MultiLevelLayout &layout)
{
    const unsigned perLevel = offsetBitsOf(layout);
    const std::uint64_t below = std::uint64_t{perLevel} * layout.levels;
    const std::string shape = std::to_string(layout.addressBits) + "-bit addresses with " +
                              std::to_string(layout.pageBytes) + "-byte pages and " + std::to_string(layout.levels) +
                              " level" + (layout.levels == 1 ? "" : "s");
    if (layout.addressBits <= below)
        usageError(shape + " leave the top level no index bit: --bits must exceed " + std::to_string(perLevel) +
                   " offset bits plus " + std::to_string(perLevel) + " for each of " +
                   std::to_string(layout.levels - 1) + " lower levels, " + std::to_string(below) + " in all");
    if (layout.addressBits - below > perLevel)
        usageError(shape + " give the top level " + std::to_string(layout.addressBits - below) +
                   " index bits, more than its one page of " + std::to_string(layout.pageBytes) +
                   " entries holds: --bits must be at most " + std::to_string(below + perLevel) +
                   " (or more --levels)");
}

std::uint64_t pagesOf(const MemoryImage &image)
{
    return image.bytes.size() / image.pageBytes;
}

const char *walkStatusName(WalkStatus status)
{
    switch (status) {
    case WalkStatus::translated:
        return "translated";
    case WalkStatus::notValid:
        return "fault";
    case WalkStatus::beyondMemory:
        return "beyond-memory";
    case WalkStatus::beyondSpace:
        break;
    }
    return "beyond-space";
}

Walk walkMultiLevel(const MultiLevelLayout &layout, const MemoryImage &image, std::uint64_t pdbr, std::uint64_t address)
{
    Walk w;
    w.address = address;
    if (layout.addressBits < 64 && address >> layout.addressBits != 0) {
        w.status = WalkStatus::beyondSpace;
        return w;
    }
    const unsigned offsetBits = offsetBitsOf(layout);
    w.vpn = address >> offsetBits;
    w.offset = address & (layout.pageBytes - 1);
    unsigned shift = layout.addressBits - offsetBits;
    std::uint64_t page = pdbr;
    for (unsigned level = 1; level <= layout.levels; level++) {
        const unsigned bits = indexBitsOf(layout, level);
        shift -= bits;
        LevelStep s;
        s.index = (w.vpn >> shift) & ((std::uint64_t{1} << bits) - 1);
        s.entryAddress = page * layout.pageBytes + s.index;
        s.entry = image.bytes[s.entryAddress];
        s.valid = (s.entry & PAGE_ENTRY_VALID) != 0;
        s.pfn = s.entry & PAGE_ENTRY_PFN;
        w.steps.push_back(s);
        w.references++;
        if (!s.valid || s.pfn >= pagesOf(image)) {
            w.status = s.valid ? WalkStatus::beyondMemory : WalkStatus::notValid;
            w.failLevel = level;
            return w;
        }
        page = s.pfn;
    }
    w.physical = page * layout.pageBytes + w.offset;
    w.value = image.bytes[w.physical];
    w.references++;
    w.status = WalkStatus::translated;
    return w;
}

MemoryDump readMemoryDump(const std::string &name, const std::string &text)
{
    MemoryDump dump;
    forEachLine(text, [&](std::size_t number, const std::string &line) {
        const std::vector<std::string> words = wordsOf(line, 3);
        if (words.empty())
            return;
        static const struct {
            const char *key;
            std::optional<std::uint64_t> MemoryDump::*value;
            bool size;
        } args[] = {{"page size", &MemoryDump::pageBytes, true},
                    {"levels", &MemoryDump::levels, false},
                    {"address bits", &MemoryDump::addressBits, false},
                    {"phys mem size", &MemoryDump::memoryBytes, true}};
        for (const auto &a : args)
            if (std::optional<std::string> value = argValue(line, a.key)) {
                setListed(dump.*a.value, argNumber(name, number, *value, a.size, line), a.key, a.size, name, number,
                          line);
                return;
            }
        if (words[0] == "page" && words.size() >= 2 && (words[1][0] >= '0' && words[1][0] <= '9')) {
            addPage(dump, name, number, line);
        } else if (words[0] == "PDBR:" || (words[0] == "PDBR" && words.size() >= 2 && words[1] == ":")) {
            const std::string value =
                words[0] == "PDBR:" ? (words.size() >= 2 ? words[1] : "") : (words.size() >= 3 ? words[2] : "");
            std::uint64_t pdbr = 0;
            if (!parseDecimal(value, &pdbr))
                listingError(name, number, "expected PDBR: N, a page number in decimal", line);
            setListed(dump.pdbr, pdbr, "PDBR", false, name, number, line);
        } else if (words.size() >= 3 && words[0] == "Virtual" && words[1] == "Address") {
            std::string written = words[2];
            if (!written.empty() && written.back() == ':')
                written.pop_back();
            std::uint64_t address = 0;
            bool prefixed = written.size() > 2 && written[0] == '0' && (written[1] == 'x' || written[1] == 'X');
            if (!parseHex(prefixed ? written.substr(2) : written, &address))
                listingError(name, number, "not an address (hex, as the homework prints it: 611c)", line);
            if (dump.addresses.size() >= MAX_ADDRESSES)
                listingError(name, number, "more than " + std::to_string(MAX_ADDRESSES) + " addresses", line);
            dump.addresses.push_back(address);
        }
    });
    if (dump.pages.empty())
        inputError(name + ": holds no pages (lines page N: HEX ...)");
    return dump;
}

MemoryImage imageOf(const std::string &name, const MemoryDump &dump, std::uint64_t pageBytes)
{
    MemoryImage image;
    image.pageBytes = pageBytes;
    for (std::size_t p = 0; p < dump.pages.size(); p++) {
        if (dump.pages[p].size() != pageBytes)
            inputError(name + ":" + std::to_string(dump.pageLines[p]) + ": page " + std::to_string(p) + " holds " +
                       std::to_string(dump.pages[p].size()) + " bytes; its pages are of " + std::to_string(pageBytes));
        image.bytes.insert(image.bytes.end(), dump.pages[p].begin(), dump.pages[p].end());
    }
    return image;
}
