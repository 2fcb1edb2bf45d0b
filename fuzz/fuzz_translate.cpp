// The readers of paging translate -- a linear table or its listing, an
// address file, a memory dump -- on arbitrary bytes: each gives what it
// promises or an input error. Lines ended by CRLF read as those ended by
// LF; an address file and a table of bare entries read in two pieces, cut
// at a line end the first byte picks, give what the whole gives. What is
// read is then translated, or walked, to its end.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/error.h"
#include "fuzz_target.h"
#include "vm/address_space.h"
#include "vm/linear_table.h"
#include "vm/multi_level.h"

namespace {

constexpr std::size_t WALKED = 64; // addresses of a dump walked

// f() as the message of its input error, "" where it succeeds; any other
// failure aborts.
template <typename F> std::string failureOf(F f)
{
    try {
        f();
    } catch (const PagingError &e) {
        if (e.status != EXIT_INPUT)
            std::abort();
        return e.what();
    }
    return "";
}

// text with each "\n" as "\r\n".
std::string withCrLf(const std::string &text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

bool sameListing(const LinearListing &a, const LinearListing &b)
{
    return a.entries == b.entries && a.spaceBytes == b.spaceBytes && a.pageBytes == b.pageBytes &&
           a.memoryBytes == b.memoryBytes && a.addresses == b.addresses;
}

bool sameDump(const MemoryDump &a, const MemoryDump &b)
{
    return a.pages == b.pages && a.pdbr == b.pdbr && a.pageBytes == b.pageBytes && a.levels == b.levels &&
           a.addressBits == b.addressBits && a.memoryBytes == b.memoryBytes && a.addresses == b.addresses;
}

// A table read: within its limits, and each address translated to a
// status that reaches only what it names.
void checkTable(const LinearListing &l)
{
    if (l.entries.empty() || l.entries.size() > MAX_TABLE_ENTRIES || l.addresses.size() > MAX_ADDRESSES)
        std::abort();
    LinearLayout layout;
    for (std::uint64_t page = 1; page <= MAX_SPACE_BYTES && page * l.entries.size() <= MAX_SPACE_BYTES; page <<= 4) {
        layout.pageBytes = page;
        layout.spaceBytes = std::max<std::uint64_t>(page, std::bit_ceil(page * l.entries.size()));
        layout.memoryBytes = MAX_MEMORY_BYTES;
        for (std::uint64_t va : l.addresses) {
            LinearTranslation t = translateLinear(layout, l.entries, va);
            if (t.status == LinearStatus::translated &&
                (t.physical >= layout.memoryBytes || t.references != 2 || t.offset >= page))
                std::abort();
        }
    }
}

// A dump read: within its limits; where its first page gives a layout of
// one level, each address walked reads only inside the image.
void checkDump(const MemoryDump &d)
{
    if (d.pages.empty() || d.pages.size() > MAX_DUMP_PAGES || d.pages.size() != d.pageLines.size() ||
        d.addresses.size() > MAX_ADDRESSES)
        std::abort();
    const std::uint64_t pageBytes = d.pages[0].size();
    if (pageBytes < MIN_LEVEL_PAGE_BYTES || pageBytes > MAX_LEVEL_PAGE_BYTES || (pageBytes & (pageBytes - 1)) != 0)
        return;
    MemoryImage image;
    if (!failureOf([&] { image = imageOf("fuzz", d, pageBytes); }).empty())
        return;
    for (unsigned levels = 1; levels <= 2; levels++) {
        const MultiLevelLayout layout{levels, pageBytes, (levels + 1) * log2Exact(pageBytes)};
        const std::uint64_t pdbr = d.pdbr.value_or(0) % pagesOf(image);
        for (std::size_t i = 0; i < d.addresses.size() && i < WALKED; i++) {
            Walk w = walkMultiLevel(layout, image, pdbr, d.addresses[i]);
            if (w.steps.size() > levels || (w.status == WalkStatus::translated && w.physical >= image.bytes.size()))
                std::abort();
        }
    }
}

// The text cut after its line end at or past at: the pieces before and
// after (all of it and nothing where no line end follows).
std::pair<std::string, std::string> cutAtLine(const std::string &text, std::size_t at)
{
    const std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
        return {text, ""};
    return {text.substr(0, end + 1), text.substr(end + 1)};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    const auto [first, second] = cutAtLine(text, data[0] % (text.size() + 1));

    LinearListing table, tableCrLf;
    const std::string tableError = failureOf([&] { table = readLinearTable("fuzz", text); });
    const std::string tableCrLfError = failureOf([&] { tableCrLf = readLinearTable("fuzz", withCrLf(text)); });
    if (tableError.empty() != tableCrLfError.empty() || !sameListing(table, tableCrLf))
        std::abort();
    if (tableError.empty()) {
        checkTable(table);
        // Bare entries without indices are the lines' entries in turn,
        // whichever lines a piece holds; a piece of none is refused alone.
        if (table.addresses.empty() && !table.spaceBytes && !table.pageBytes && !table.memoryBytes &&
            text.find('[') == std::string::npos && text.find("ARG") == std::string::npos &&
            text.find("Page Table") == std::string::npos) {
            std::vector<std::uint32_t> joined;
            for (const std::string &piece : {first, second}) {
                LinearListing part;
                const std::string error = failureOf([&] { part = readLinearTable("fuzz", piece); });
                if (!error.empty() && error != "fuzz: holds no page-table entries")
                    std::abort();
                joined.insert(joined.end(), part.entries.begin(), part.entries.end());
            }
            if (joined != table.entries)
                std::abort();
        }
    }

    std::vector<std::uint64_t> addresses, addressesCrLf, joined;
    const std::string listError = failureOf([&] { addresses = readAddressList("fuzz", text); });
    if (listError.empty() != failureOf([&] { addressesCrLf = readAddressList("fuzz", withCrLf(text)); }).empty() ||
        addresses != addressesCrLf || addresses.size() > MAX_ADDRESSES)
        std::abort();
    if (listError.empty()) {
        for (const std::string &piece : {first, second}) {
            std::vector<std::uint64_t> part;
            if (!failureOf([&] { part = readAddressList("fuzz", piece); }).empty())
                std::abort();
            joined.insert(joined.end(), part.begin(), part.end());
        }
        if (joined != addresses)
            std::abort();
    }

    MemoryDump dump, dumpCrLf;
    const std::string dumpError = failureOf([&] { dump = readMemoryDump("fuzz", text); });
    if (dumpError.empty() != failureOf([&] { dumpCrLf = readMemoryDump("fuzz", withCrLf(text)); }).empty() ||
        !sameDump(dump, dumpCrLf))
        std::abort();
    if (dumpError.empty())
        checkDump(dump);
    return 0;
}
