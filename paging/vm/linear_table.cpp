#include "vm/linear_table.h"

#include <algorithm>

#include "core/error.h"
#include "core/text.h"
#include "vm/address_space.h"

namespace {

constexpr std::size_t SHOWN_LINE = 60; // bytes of a faulty line a message quotes

// line without its # comment, trimmed.
std::string contentOf(const std::string &line)
{
    return std::string(trimmed(std::string_view(line).substr(0, line.find('#')), Blanks::spaceTabCr));
}

// Whether text is a listing as the homework prints it: an ARG line or the
// "Page Table" heading.
bool isListing(const std::string &text)
{
    bool listing = false;
    forEachLine(text, [&](std::size_t, const std::string &line) {
        std::string_view t = trimmed(line, Blanks::spaceTabCr);
        listing = listing || t.rfind("ARG ", 0) == 0 || t.rfind("Page Table", 0) == 0;
    });
    return listing;
}

// Whether a listing's line, its # comment cut off, is an entry: "[ N]
// ...", a first word in 0x, or a lone word of hex digits. Any such line is
// read as one entry, so that an entry written another way is an error
// rather than prose skipped, which would move every later entry to the
// VPN before its own.
bool isEntryLine(const std::string &content)
{
    if (content.empty())
        return false;
    if (content[0] == '[' || content.rfind("0x", 0) == 0 || content.rfind("0X", 0) == 0)
        return true;
    return std::all_of(content.begin(), content.end(), [](char c) { return hexDigit(c) >= 0; });
}

// An entry line, "WORD" or "[ N] WORD", into the table; its N must be the
// entry's index. Fails naming name:number.
void addEntry(LinearListing &listing, const std::string &name, std::size_t number, const std::string &text,
              const std::string &line)
{
    std::string word = text;
    if (!text.empty() && text[0] == '[') {
        std::size_t close = text.find(']');
        std::uint64_t index = 0;
        if (close == std::string::npos ||
            !parseDecimal(trimmed(std::string_view(text).substr(1, close - 1), Blanks::spaceTabCr), &index))
            listingError(name, number, "expected [INDEX] and an entry", line);
        if (index != listing.entries.size())
            listingError(name, number,
                         "entry [" + std::to_string(index) + "] where [" + std::to_string(listing.entries.size()) +
                             "] comes next",
                         line);
        word = std::string(trimmed(std::string_view(text).substr(close + 1), Blanks::spaceTabCr));
    }
    std::optional<std::uint32_t> entry = parseEntryWord(word);
    if (!entry)
        listingError(name, number, "not a page-table entry (a hex word of at most 32 bits, as 0x8000000c)", line);
    if (listing.entries.size() >= MAX_TABLE_ENTRIES)
        listingError(name, number, "more than " + std::to_string(MAX_TABLE_ENTRIES) + " entries", line);
    listing.entries.push_back(*entry);
}

// The size an ARG line gives. Fails naming name:number where it is none.
std::uint64_t argSize(const std::string &name, std::size_t number, const std::string &value, const std::string &line)
{
    std::uint64_t bytes = 0;
    if (!parseByteSize(value, &bytes))
        listingError(name, number, "not a size (a number with k, m or g)", line);
    return bytes;
}

// A listing's line: an ARG size, an entry, a VA line, or prose, skipped.
void readListingLine(LinearListing &listing, const std::string &name, std::size_t number, const std::string &line)
{
    const std::string text(trimmed(line, Blanks::spaceTabCr));
    static const struct {
        const char *key;
        std::optional<std::uint64_t> LinearListing::*size;
    } sizes[] = {{"address space size", &LinearListing::spaceBytes},
                 {"phys mem size", &LinearListing::memoryBytes},
                 {"page size", &LinearListing::pageBytes}};
    for (const auto &s : sizes)
        if (std::optional<std::string> value = argValue(text, s.key)) {
            setListed(listing.*s.size, argSize(name, number, *value, line), s.key, true, name, number, line);
            return;
        }
    const std::string content = contentOf(line);
    std::vector<std::string> words = wordsOf(text, 2);
    if (isEntryLine(content)) {
        addEntry(listing, name, number, content, line);
    } else if (words.size() >= 2 && words[0] == "VA") {
        std::uint64_t address = 0;
        if (!parseAddressNumber(words[1], &address))
            listingError(name, number, "not an address (0x hex or decimal)", line);
        if (listing.addresses.size() >= MAX_ADDRESSES)
            listingError(name, number, "more than " + std::to_string(MAX_ADDRESSES) + " addresses", line);
        listing.addresses.push_back(address);
    }
}

} // namespace

std::uint64_t spacePages(const LinearLayout &layout)
{
    return layout.spaceBytes / layout.pageBytes;
}

std::uint64_t memoryFrames(const LinearLayout &layout)
{
    return layout.memoryBytes / layout.pageBytes;
}

const char *linearStatusName(LinearStatus status)
{
    switch (status) {
    case LinearStatus::translated:
        return "translated";
    case LinearStatus::notValid:
        return "invalid";
    case LinearStatus::beyondTable:
        return "beyond-table";
    case LinearStatus::beyondMemory:
        return "beyond-memory";
    case LinearStatus::beyondSpace:
        break;
    }
    return "beyond-space";
}

LinearTranslation translateLinear(const LinearLayout &layout, const std::vector<std::uint32_t> &table,
                                  std::uint64_t address)
{
    LinearTranslation t;
    t.address = address;
    if (address >= layout.spaceBytes) {
        t.status = LinearStatus::beyondSpace;
        return t;
    }
    const unsigned offsetBits = log2Exact(layout.pageBytes);
    t.vpn = address >> offsetBits;
    t.offset = address & (layout.pageBytes - 1);
    if (t.vpn >= table.size()) {
        t.status = LinearStatus::beyondTable;
        return t;
    }
    t.entry = table[t.vpn];
    t.references = 1;
    if ((t.entry & ENTRY_VALID) == 0) {
        t.status = LinearStatus::notValid;
        return t;
    }
    t.pfn = t.entry & ENTRY_PFN;
    if (t.pfn >= memoryFrames(layout)) {
        t.status = LinearStatus::beyondMemory;
        return t;
    }
    t.physical = t.pfn << offsetBits | t.offset;
    t.references = 2;
    t.status = LinearStatus::translated;
    return t;
}

std::optional<std::uint32_t> parseEntryWord(const std::string &text)
{
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits.remove_prefix(2);
    std::uint64_t value = 0;
    if (!parseHex(digits, &value) || value > UINT32_MAX)
        return std::nullopt;
    return static_cast<std::uint32_t>(value);
}

LinearListing readLinearTable(const std::string &name, const std::string &text)
{
    LinearListing listing;
    const bool pasted = isListing(text);
    forEachLine(text, [&](std::size_t number, const std::string &line) {
        if (pasted) {
            readListingLine(listing, name, number, line);
            return;
        }
        const std::string content = contentOf(line);
        if (!content.empty())
            addEntry(listing, name, number, content, line);
    });
    if (listing.entries.empty())
        inputError(name + ": holds no page-table entries");
    return listing;
}

std::vector<std::uint64_t> readAddressList(const std::string &name, const std::string &text)
{
    std::vector<std::uint64_t> addresses;
    forEachLine(text, [&](std::size_t number, const std::string &line) {
        std::string content = contentOf(line);
        for (char &c : content)
            if (c == ',')
                c = ' ';
        for (const std::string &word : wordsOf(content, MAX_ADDRESSES - addresses.size() + 1)) {
            std::uint64_t address = 0;
            if (!parseAddressNumber(word, &address))
                listingError(name, number, "not an address (0x hex or decimal): " + quoteBytes(word), line);
            if (addresses.size() >= MAX_ADDRESSES)
                listingError(name, number, "more than " + std::to_string(MAX_ADDRESSES) + " addresses", line);
            addresses.push_back(address);
        }
    });
    return addresses;
}

std::vector<std::string> wordsOf(std::string_view line, std::size_t most)
{
    std::vector<std::string> words;
    std::size_t at = 0;
    while (words.size() < most) {
        while (at < line.size() && isBlank(line[at], Blanks::spaceTabCr))
            at++;
        if (at == line.size())
            break;
        const std::size_t start = at;
        while (at < line.size() && !isBlank(line[at], Blanks::spaceTabCr))
            at++;
        words.emplace_back(line.substr(start, at - start));
    }
    return words;
}

void forEachLine(const std::string &text, const std::function<void(std::size_t, const std::string &)> &take)
{
    std::string line;
    std::size_t number = 1;
    for (std::size_t start = 0;; number++) {
        const std::size_t end = text.find('\n', start);
        line.assign(text, start, end == std::string::npos ? std::string::npos : end - start);
        take(number, line);
        if (end == std::string::npos)
            return;
        start = end + 1;
    }
}

std::optional<std::string> argValue(const std::string &line, const std::string &key)
{
    std::string_view t = trimmed(line, Blanks::spaceTabCr);
    const std::string head = "ARG " + key + " ";
    if (t.rfind(head, 0) != 0)
        return std::nullopt;
    return std::string(trimmed(t.substr(head.size()), Blanks::spaceTabCr));
}

void listingError(const std::string &name, std::size_t line, const std::string &why, const std::string &text)
{
    std::string_view shown = trimmed(text, Blanks::spaceTabCr);
    inputError(name + ":" + std::to_string(line) + ": " + why + ": " +
               quoteBytes(shown.substr(0, SHOWN_LINE), SHOWN_LINE, shown.size() > SHOWN_LINE));
}

void setListed(std::optional<std::uint64_t> &field, std::uint64_t value, const std::string &what, bool size,
               const std::string &name, std::size_t number, const std::string &line)
{
    auto shown = [&](std::uint64_t v) { return size ? sizeText(v) : std::to_string(v); };
    if (field && *field != value)
        listingError(name, number, what + " " + shown(value) + " where an earlier line gives " + shown(*field), line);
    field = value;
}
