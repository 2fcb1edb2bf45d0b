#include "vm/linear_table.h"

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
bool isListing(const std::vector<std::string> &lines)
{
    for (const std::string &line : lines) {
        std::string_view t = trimmed(line, Blanks::spaceTabCr);
        if (t.rfind("ARG ", 0) == 0 || t.rfind("Page Table", 0) == 0)
            return true;
    }
    return false;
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
            listing.*s.size = argSize(name, number, *value, line);
            return;
        }
    std::vector<std::string> words = wordsOf(text);
    if (!text.empty() && (text[0] == '[' || (words.size() == 1 && text.rfind("0x", 0) == 0))) {
        addEntry(listing, name, number, text, line);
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
    const std::vector<std::string> lines = splitOn(text, '\n');
    LinearListing listing;
    const bool pasted = isListing(lines);
    for (std::size_t i = 0; i < lines.size(); i++) {
        if (pasted) {
            readListingLine(listing, name, i + 1, lines[i]);
            continue;
        }
        const std::string content = contentOf(lines[i]);
        if (!content.empty())
            addEntry(listing, name, i + 1, content, lines[i]);
    }
    if (listing.entries.empty())
        inputError(name + ": holds no page-table entries");
    return listing;
}

std::vector<std::uint64_t> readAddressList(const std::string &name, const std::string &text)
{
    const std::vector<std::string> lines = splitOn(text, '\n');
    std::vector<std::uint64_t> addresses;
    for (std::size_t i = 0; i < lines.size(); i++) {
        std::string content = contentOf(lines[i]);
        for (char &c : content)
            if (c == ',')
                c = ' ';
        for (const std::string &word : wordsOf(content)) {
            std::uint64_t address = 0;
            if (!parseAddressNumber(word, &address))
                listingError(name, i + 1, "not an address (0x hex or decimal): " + quoteBytes(word), lines[i]);
            if (addresses.size() >= MAX_ADDRESSES)
                listingError(name, i + 1, "more than " + std::to_string(MAX_ADDRESSES) + " addresses", lines[i]);
            addresses.push_back(address);
        }
    }
    return addresses;
}

std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    for (char c : line) {
        if (isBlank(c, Blanks::spaceTabCr)) {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else {
            word += c;
        }
    }
    if (!word.empty())
        words.push_back(word);
    return words;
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
