#include "cli/translate.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/quiz.h"
#include "core/error.h"
#include "core/text.h"
#include "io/input_file.h"
#include "io/output_file.h"
#include "render/report.h"
#include "vm/address_space.h"
#include "vm/table_sizes.h"
#include "vm/translate_problems.h"

using nlohmann::ordered_json;

namespace {

// What the command line gave of a translation's layout and exercise, as
// written, with the options to tell whether each was given.
struct LayoutArgs {
    std::string space, page, memory, levels, bits, pdbr, seed, used, count;
    CLI::Option *spaceOption = nullptr, *pageOption = nullptr, *memoryOption = nullptr, *levelsOption = nullptr,
                *bitsOption = nullptr, *pdbrOption = nullptr, *seedOption = nullptr, *usedOption = nullptr,
                *countOption = nullptr;
};

// Adds the options of the layout and of a drawn exercise to app, in groups.
void addLayoutOptions(CLI::App &app, LayoutArgs &a, bool pdbr)
{
    const std::string linear = "Linear page table", multi = "Multi-level page table", drawn = "Drawn exercise";
    a.spaceOption = app.add_option("--space", a.space, "the address space's size, 1 to 4g (default 16k)")
                        ->type_name("SIZE")
                        ->group(linear);
    a.pageOption =
        app.add_option("--page-size", a.page, "the page's size (default 4k linear, 32 multi-level, 2 to 4096 bytes)")
            ->type_name("SIZE")
            ->group(linear);
    a.memoryOption =
        app.add_option("--memory", a.memory, "physical memory's size (default 64k linear, 128 pages multi-level)")
            ->type_name("SIZE")
            ->group(linear);
    a.levelsOption =
        app.add_option("--levels", a.levels, "levels of the table, 1 to 8 (default 2)")->type_name("L")->group(multi);
    a.bitsOption =
        app.add_option("--bits", a.bits, "bits of a virtual address (default 15)")->type_name("A")->group(multi);
    if (pdbr)
        a.pdbrOption =
            app.add_option("--pdbr", a.pdbr, "the page holding the page directory (default the dump's PDBR line)")
                ->type_name("N")
                ->group(multi);
    a.seedOption = app.add_option("--seed", a.seed, "draw an exercise from seed N")->type_name("N")->group(drawn);
    a.usedOption = app.add_option("--used", a.used,
                                  "share of valid pages, 0 to 100: of a linear table's entries, of a memory's "
                                  "pages mapped (default 50)")
                       ->type_name("PERCENT")
                       ->group(drawn);
    a.countOption = app.add_option("-n,--num", a.count, "addresses of the exercise, 1 to 1000 (default 5)")
                        ->type_name("COUNT")
                        ->group(drawn);
}

// Whether an option only a multi-level table has was given.
bool multiLevelAsked(const LayoutArgs &a)
{
    return a.levelsOption->count() || a.bitsOption->count() || (a.pdbrOption && a.pdbrOption->count());
}

// A size given on the command line and in a listing: the command line's,
// the listing's, else fallback; both given and differing is a usage error
// naming both.
std::uint64_t agreed(const std::string &option, std::optional<std::uint64_t> given, std::optional<std::uint64_t> listed,
                     const std::string &listingName, const std::string &what, std::uint64_t fallback, bool size = true)
{
    auto shown = [&](std::uint64_t v) { return size ? sizeText(v) : std::to_string(v); };
    if (given && listed && *given != *listed)
        usageError("translate: " + option + " " + shown(*given) + " differs from " + what + " " + shown(*listed) +
                   " in " + listingName);
    return given ? *given : listed ? *listed : fallback;
}

// A listing's size, which must be a power of two in [least, most].
std::optional<std::uint64_t> listedSize(const std::string &name, const std::string &what,
                                        std::optional<std::uint64_t> value, std::uint64_t least, std::uint64_t most)
{
    if (value && (*value < least || *value > most || (*value & (*value - 1)) != 0))
        inputError(name + ": " + what + " " + std::to_string(*value) + " must be a power of two from " +
                   sizeText(least) + " to " + sizeText(most));
    return value;
}

// The text of path ("-": standard input), at most MAX_TRANSLATE_INPUT
// bytes; fails with an input error naming it.
std::string readInputText(const std::string &path)
{
    InputFile in = openInputFile(path);
    return readAllText(in, MAX_TRANSLATE_INPUT, [&] {
        inputError(in.name + ": larger than " + std::to_string(MAX_TRANSLATE_INPUT >> 20) + " MiB");
    });
}

// path as messages name it.
std::string nameOf(const std::string &path)
{
    return path == "-" ? "standard input" : printableName(path);
}

// A linear setup: its layout, table and addresses.
struct LinearSetup {
    LinearLayout layout;
    std::vector<std::uint32_t> table;
    std::vector<std::uint64_t> addresses;
    std::optional<LinearProblem> problem;
};

struct MultiSetup {
    MultiLevelLayout layout;
    MemoryImage image;
    std::uint64_t pdbr = 0;
    std::vector<std::uint64_t> addresses;
    std::optional<MultiLevelProblem> problem;
};

// The linear sizes the command line gives (each checked against its rule),
// with those a listing gives (named listingName), else the defaults.
LinearLayout linearLayoutOf(const LayoutArgs &a, const LinearListing *listing, const std::string &listingName)
{
    std::optional<std::uint64_t> space, page, memory;
    if (a.spaceOption->count())
        space = powerOfTwoSize("--space", a.space, 1, MAX_SPACE_BYTES);
    if (a.pageOption->count())
        page = powerOfTwoSize("--page-size", a.page, MIN_PAGE_BYTES, MAX_SPACE_BYTES);
    if (a.memoryOption->count())
        memory = powerOfTwoSize("--memory", a.memory, 1, MAX_MEMORY_BYTES);
    LinearLayout l;
    if (listing) {
        l.spaceBytes = agreed("--space", space,
                              listedSize(listingName, "address space size", listing->spaceBytes, 1, MAX_SPACE_BYTES),
                              listingName, "address space size", l.spaceBytes);
        l.pageBytes =
            agreed("--page-size", page, listedSize(listingName, "page size", listing->pageBytes, 1, MAX_SPACE_BYTES),
                   listingName, "page size", l.pageBytes);
        l.memoryBytes = agreed("--memory", memory,
                               listedSize(listingName, "phys mem size", listing->memoryBytes, 1, MAX_MEMORY_BYTES),
                               listingName, "phys mem size", l.memoryBytes);
    } else {
        l.spaceBytes = space.value_or(l.spaceBytes);
        l.pageBytes = page.value_or(l.pageBytes);
        l.memoryBytes = memory.value_or(l.memoryBytes);
    }
    if (l.pageBytes > l.spaceBytes || l.pageBytes > l.memoryBytes)
        usageError("translate: a page of " + sizeText(l.pageBytes) + " must fit in the address space (" +
                   sizeText(l.spaceBytes) + ") and in physical memory (" + sizeText(l.memoryBytes) + ")");
    return l;
}

// The multi-level layout from the command line, a dump's ARG lines, else
// the homework's; checked.
MultiLevelLayout multiLayoutOf(const LayoutArgs &a, const MemoryDump *dump, const std::string &dumpName)
{
    std::optional<std::uint64_t> page, levels, bits, listedPage, listedLevels, listedBits;
    if (a.pageOption->count())
        page = powerOfTwoSize("--page-size", a.page, MIN_LEVEL_PAGE_BYTES, MAX_LEVEL_PAGE_BYTES);
    if (a.levelsOption->count())
        levels = wholeInRange("--levels", a.levels, 1, MAX_LEVELS);
    if (a.bitsOption->count())
        bits = wholeInRange("--bits", a.bits, 2, MAX_ADDRESS_BITS);
    MultiLevelLayout l;
    if (dump) {
        listedPage = listedSize(dumpName, "page size", dump->pageBytes, MIN_LEVEL_PAGE_BYTES, MAX_LEVEL_PAGE_BYTES);
        if (!listedPage && !page && !dump->pages.empty())
            listedPage = listedSize(dumpName, "page 0's byte count", dump->pages[0].size(), MIN_LEVEL_PAGE_BYTES,
                                    MAX_LEVEL_PAGE_BYTES);
        listedLevels = dump->levels;
        listedBits = dump->addressBits;
        if (listedLevels && (*listedLevels < 1 || *listedLevels > MAX_LEVELS))
            inputError(dumpName + ": levels " + std::to_string(*listedLevels) + " must be from 1 to " +
                       std::to_string(MAX_LEVELS));
        if (listedBits && (*listedBits < 2 || *listedBits > MAX_ADDRESS_BITS))
            inputError(dumpName + ": address bits " + std::to_string(*listedBits) + " must be from 2 to " +
                       std::to_string(MAX_ADDRESS_BITS));
    }
    l.pageBytes = agreed("--page-size", page, listedPage, dumpName, "page size", l.pageBytes, false);
    l.levels = static_cast<unsigned>(agreed("--levels", levels, listedLevels, dumpName, "levels", l.levels, false));
    l.addressBits =
        static_cast<unsigned>(agreed("--bits", bits, listedBits, dumpName, "address bits", l.addressBits, false));
    checkLayout(l);
    return l;
}

// The addresses of the command line: its arguments, then --addresses-file.
std::vector<std::uint64_t> givenAddresses(const std::vector<std::string> &args, const std::string &file)
{
    std::vector<std::uint64_t> addresses;
    for (std::size_t i = 0; i < args.size(); i++) {
        for (const std::string &word : wordsOf([&] {
                 std::string t = args[i];
                 for (char &c : t)
                     if (c == ',')
                         c = ' ';
                 return t;
             }())) {
            std::uint64_t address = 0;
            if (!parseAddressNumber(word, &address))
                usageError("translate: argument " + std::to_string(i + 1) +
                           ": not an address (0x hex or decimal): " + quoteBytes(word));
            addresses.push_back(address);
        }
    }
    if (!file.empty()) {
        std::vector<std::uint64_t> more = readAddressList(nameOf(file), readInputText(file));
        addresses.insert(addresses.end(), more.begin(), more.end());
    }
    if (addresses.size() > MAX_ADDRESSES)
        usageError("translate: more than " + std::to_string(MAX_ADDRESSES) + " addresses");
    return addresses;
}

// --used, checked, else DRAWN_USED_PERCENT.
unsigned usedOf(const LayoutArgs &a)
{
    return a.usedOption->count() ? static_cast<unsigned>(wholeInRange("--used", a.used, 0, 100)) : DRAWN_USED_PERCENT;
}

// -n, checked, else DRAWN_ADDRESSES.
std::size_t countOf(const LayoutArgs &a)
{
    return a.countOption->count() ? static_cast<std::size_t>(wholeInRange("-n", a.count, 1, MAX_DRAWN_ADDRESSES))
                                  : DRAWN_ADDRESSES;
}

// The linear exercise of seed under the command line's sizes; a usage
// error where its table would pass MAX_DRAWN_ENTRIES.
LinearProblem drawLinear(const LayoutArgs &a, std::uint64_t seed)
{
    LinearLayout l = linearLayoutOf(a, nullptr, "");
    if (spacePages(l) > MAX_DRAWN_ENTRIES)
        usageError("translate: a drawn table has an entry for each of the " + std::to_string(spacePages(l)) +
                   " pages of a " + sizeText(l.spaceBytes) + " space of " + sizeText(l.pageBytes) +
                   " pages, more than " + std::to_string(MAX_DRAWN_ENTRIES) +
                   ": a larger --page-size or a smaller "
                   "--space");
    return drawLinearProblem(l, usedOf(a), countOf(a), seed);
}

// Pages of a drawn memory: --memory's, else MAX_DUMP_PAGES.
std::uint64_t drawnPages(const LayoutArgs &a, const MultiLevelLayout &l)
{
    if (!a.memoryOption->count())
        return MAX_DUMP_PAGES;
    std::uint64_t bytes = powerOfTwoSize("--memory", a.memory, l.pageBytes, l.pageBytes * MAX_DUMP_PAGES);
    return bytes / l.pageBytes;
}

// The multi-level exercise of seed under the command line's layout.
MultiLevelProblem drawMulti(const LayoutArgs &a, std::uint64_t seed)
{
    if (a.spaceOption->count())
        usageError("translate: --space is a linear table's; a multi-level one's space is 2^--bits");
    MultiLevelLayout l = multiLayoutOf(a, nullptr, "");
    return drawMultiLevelProblem(l, drawnPages(a, l), usedOf(a), countOf(a), seed);
}

// A csv field: value where the translation reached it, else empty.
std::string fieldIf(bool reached, std::uint64_t value)
{
    return reached ? std::to_string(value) : "";
}

// A json field: value where the translation reached it, else null.
ordered_json jsonOr(bool reached, std::uint64_t value)
{
    return reached ? ordered_json(value) : ordered_json();
}

// The translations of s's addresses, in format (text, csv or json), to out.
void writeLinear(std::FILE *out, const LinearSetup &s, const std::string &format)
{
    const LinearLayout &l = s.layout;
    std::vector<LinearTranslation> ts;
    for (std::uint64_t va : s.addresses)
        ts.push_back(translateLinear(l, s.table, va));
    std::string text;
    if (format == "text") {
        text = "Linear page table: " + sizeText(l.spaceBytes) + " address space, " + sizeText(l.pageBytes) +
               " pages, " + sizeText(l.memoryBytes) + " physical memory; " + std::to_string(s.table.size()) +
               " entries\n";
        for (const LinearTranslation &t : ts)
            text += linearLine(l, s.table.size(), t) + "\n";
    } else if (format == "csv") {
        text = "va,va_hex,status,vpn,offset,entry,valid,pfn,pa,pa_hex,references\n";
        for (const LinearTranslation &t : ts) {
            const bool inSpace = t.status != LinearStatus::beyondSpace;
            const bool read = t.references > 0;
            const bool framed = t.status == LinearStatus::translated || t.status == LinearStatus::beyondMemory;
            const bool done = t.status == LinearStatus::translated;
            text += std::to_string(t.address) + "," + hexText(t.address, 8) + "," + linearStatusName(t.status) + "," +
                    fieldIf(inSpace, t.vpn) + "," + fieldIf(inSpace, t.offset) + "," +
                    (read ? hexText(t.entry, 8) : "") + "," + (read ? ((t.entry & ENTRY_VALID) ? "1" : "0") : "") +
                    "," + fieldIf(framed, t.pfn) + "," + fieldIf(done, t.physical) + "," +
                    (done ? hexText(t.physical, 8) : "") + "," + std::to_string(t.references) + "\n";
        }
    } else {
        ordered_json doc;
        doc["layout"] = {{"kind", "linear"},
                         {"space_bytes", l.spaceBytes},
                         {"page_bytes", l.pageBytes},
                         {"memory_bytes", l.memoryBytes},
                         {"entries", s.table.size()}};
        doc["translations"] = ordered_json::array();
        for (const LinearTranslation &t : ts) {
            const bool inSpace = t.status != LinearStatus::beyondSpace;
            const bool read = t.references > 0;
            const bool framed = t.status == LinearStatus::translated || t.status == LinearStatus::beyondMemory;
            const bool done = t.status == LinearStatus::translated;
            doc["translations"].push_back(
                {{"va", t.address},
                 {"status", linearStatusName(t.status)},
                 {"vpn", jsonOr(inSpace, t.vpn)},
                 {"offset", jsonOr(inSpace, t.offset)},
                 {"entry", jsonOr(read, t.entry)},
                 {"valid", read ? ordered_json((t.entry & ENTRY_VALID) != 0) : ordered_json()},
                 {"pfn", jsonOr(framed, t.pfn)},
                 {"pa", jsonOr(done, t.physical)},
                 {"references", t.references}});
        }
        text = doc.dump(2) + "\n";
    }
    static_cast<void>(std::fputs(text.c_str(), out));
}

// The walks of s's addresses, in format (text, csv or json), to out.
void writeMulti(std::FILE *out, const MultiSetup &s, const std::string &format)
{
    const MultiLevelLayout &l = s.layout;
    std::vector<Walk> ws;
    for (std::uint64_t va : s.addresses)
        ws.push_back(walkMultiLevel(l, s.image, s.pdbr, va));
    std::string text;
    if (format == "text") {
        std::string bits;
        for (unsigned level = 1; level <= l.levels; level++)
            bits += (level > 1 ? "+" : "") + std::to_string(indexBitsOf(l, level));
        text = "Multi-level page table: " + std::to_string(l.levels) + " level" + (l.levels == 1 ? "" : "s") + ", " +
               std::to_string(l.pageBytes) + "-byte pages, " + std::to_string(l.addressBits) + "-bit addresses (" +
               "index bits " + bits + ", offset bits " + std::to_string(offsetBitsOf(l)) + "); " +
               std::to_string(pagesOf(s.image)) + " pages of memory, PDBR " + std::to_string(s.pdbr) + "\n";
        for (const Walk &w : ws)
            text += walkHeading(l, w) + "\n" + walkLines(l, s.image, w, "  ");
    } else if (format == "csv") {
        text = "va,va_hex,status,vpn,offset,fault_level";
        for (unsigned level = 1; level <= l.levels; level++) {
            const std::string p = ",l" + std::to_string(level) + "_";
            text += p + "index" + p + "entry_address" + p + "entry" + p + "valid" + p + "pfn";
        }
        text += ",pa,pa_hex,value,references\n";
        for (const Walk &w : ws) {
            const bool inSpace = w.status != WalkStatus::beyondSpace;
            const bool done = w.status == WalkStatus::translated;
            text += std::to_string(w.address) + "," + hexText(w.address, hexDigitsOf(l.addressBits)) + "," +
                    walkStatusName(w.status) + "," + fieldIf(inSpace, w.vpn) + "," + fieldIf(inSpace, w.offset) + "," +
                    fieldIf(w.failLevel > 0, w.failLevel);
            for (unsigned level = 1; level <= l.levels; level++) {
                if (level > w.steps.size()) {
                    text += ",,,,,";
                    continue;
                }
                const LevelStep &st = w.steps[level - 1];
                text += "," + std::to_string(st.index) + "," + std::to_string(st.entryAddress) + "," +
                        hexText(st.entry, 2) + "," + (st.valid ? "1" : "0") + "," + std::to_string(st.pfn);
            }
            text += "," + fieldIf(done, w.physical) + "," + (done ? hexText(w.physical, 1) : "") + "," +
                    (done ? hexText(w.value, 2) : "") + "," + std::to_string(w.references) + "\n";
        }
    } else {
        ordered_json doc;
        doc["layout"] = {{"kind", "multi-level"},
                         {"levels", l.levels},
                         {"page_bytes", l.pageBytes},
                         {"address_bits", l.addressBits},
                         {"memory_pages", pagesOf(s.image)},
                         {"pdbr", s.pdbr}};
        doc["translations"] = ordered_json::array();
        for (const Walk &w : ws) {
            const bool inSpace = w.status != WalkStatus::beyondSpace;
            const bool done = w.status == WalkStatus::translated;
            ordered_json levels = ordered_json::array();
            for (const LevelStep &st : w.steps)
                levels.push_back({{"index", st.index},
                                  {"entry_address", st.entryAddress},
                                  {"entry", st.entry},
                                  {"valid", st.valid},
                                  {"pfn", st.pfn}});
            doc["translations"].push_back({{"va", w.address},
                                           {"status", walkStatusName(w.status)},
                                           {"vpn", jsonOr(inSpace, w.vpn)},
                                           {"offset", jsonOr(inSpace, w.offset)},
                                           {"levels", levels},
                                           {"fault_level", jsonOr(w.failLevel > 0, w.failLevel)},
                                           {"pa", jsonOr(done, w.physical)},
                                           {"value", jsonOr(done, w.value)},
                                           {"references", w.references}});
        }
        text = doc.dump(2) + "\n";
    }
    static_cast<void>(std::fputs(text.c_str(), out));
}

// The setup of a linear table read from --table or --entries.
LinearSetup linearFromInput(const LayoutArgs &a, const std::string &tablePath, const std::string &entries)
{
    LinearSetup s;
    LinearListing listing;
    std::string name;
    if (!tablePath.empty()) {
        name = nameOf(tablePath);
        listing = readLinearTable(name, readInputText(tablePath));
    } else {
        name = "--entries";
        std::string text = entries;
        for (char &c : text)
            if (c == ',')
                c = '\n';
        listing = readLinearTable(name, text);
    }
    s.layout = linearLayoutOf(a, &listing, name);
    if (listing.entries.size() > spacePages(s.layout))
        inputError(name + ": " + std::to_string(listing.entries.size()) + " entries, more than the " +
                   std::to_string(spacePages(s.layout)) + " pages of a " + sizeText(s.layout.spaceBytes) +
                   " address space of " + sizeText(s.layout.pageBytes) + " pages");
    s.table = std::move(listing.entries);
    s.addresses = std::move(listing.addresses);
    return s;
}

// The setup of a multi-level table read from --dump: its layout agreed
// with the command line, its PDBR within its pages.
MultiSetup multiFromDump(const LayoutArgs &a, const std::string &dumpPath)
{
    const std::string name = nameOf(dumpPath);
    MemoryDump dump = readMemoryDump(name, readInputText(dumpPath));
    MultiSetup s;
    s.layout = multiLayoutOf(a, &dump, name);
    s.image = imageOf(name, dump, s.layout.pageBytes);
    if (a.memoryOption->count()) {
        std::uint64_t bytes =
            powerOfTwoSize("--memory", a.memory, s.layout.pageBytes, s.layout.pageBytes * MAX_DUMP_PAGES);
        agreed("--memory", bytes, s.image.bytes.size(), name, "its pages' size", 0);
    }
    if (dump.memoryBytes && *dump.memoryBytes != s.image.bytes.size())
        inputError(name + ": phys mem size " + sizeText(*dump.memoryBytes) + " but " +
                   std::to_string(pagesOf(s.image)) + " pages of " + std::to_string(s.layout.pageBytes) + " bytes");
    std::optional<std::uint64_t> pdbr;
    if (a.pdbrOption->count())
        pdbr = wholeInRange("--pdbr", a.pdbr, 0, MAX_DUMP_PAGES - 1);
    if (!pdbr && !dump.pdbr)
        usageError("translate: " + name + " has no PDBR line; give the directory's page with --pdbr N");
    s.pdbr = agreed("--pdbr", pdbr, dump.pdbr, name, "PDBR", 0, false);
    if (s.pdbr >= pagesOf(s.image))
        inputError(name + ": PDBR " + std::to_string(s.pdbr) + " is beyond its " + std::to_string(pagesOf(s.image)) +
                   " pages");
    s.addresses = std::move(dump.addresses);
    return s;
}

} // namespace

namespace {

// --sizes: the tables that map every page of an address space of --bits
// bits (or --space bytes; default 32 bits) with --page-size pages (4k) and
// --entry-size entries (4 bytes up to 32 bits, else 8): a linear table and
// each number of levels that leaves the top level some bits, or --levels
// alone beside the linear one; with --memory, an inverted table too.
void writeSizes(const LayoutArgs &a, const std::string &entryText, const std::string &format)
{
    unsigned bits = 32;
    if (a.bitsOption->count() && a.spaceOption->count())
        usageError("translate: give the address space once, by --bits or by --space");
    if (a.bitsOption->count())
        bits = static_cast<unsigned>(wholeInRange("--bits", a.bits, 2, 64));
    if (a.spaceOption->count())
        bits = log2Exact(powerOfTwoSize("--space", a.space, 4, std::uint64_t{1} << 63));
    std::uint64_t page =
        a.pageOption->count() ? powerOfTwoSize("--page-size", a.page, 2, std::uint64_t{1} << 62) : 4096;
    unsigned pageBits = log2Exact(page);
    if (pageBits >= bits)
        usageError("translate: a page of " + sizeText(page) + " must be smaller than the " + std::to_string(bits) +
                   "-bit address space");
    std::uint64_t entry =
        entryText.empty() ? (bits <= 32 ? 4 : 8) : powerOfTwoSize("--entry-size", entryText, 1, page / 2);
    if (entry >= page)
        usageError("translate: an entry of " + std::to_string(entry) + " bytes must be smaller than a page of " +
                   sizeText(page));
    unsigned entryBits = log2Exact(entry), lowerBits = pageBits - entryBits, vpnBits = bits - pageBits;
    std::vector<unsigned> levels;
    if (a.levelsOption->count()) {
        levels = {1};
        if (auto l = static_cast<unsigned>(wholeInRange("--levels", a.levels, 1, MAX_TABLE_LEVELS)); l > 1)
            levels.push_back(l);
    } else {
        for (unsigned l = 1; l <= MAX_TABLE_LEVELS && (l == 1 || vpnBits > (l - 1) * lowerBits); l++)
            levels.push_back(l);
    }
    std::vector<TableSize> sizes;
    sizes.reserve(levels.size() + 1);
    for (unsigned l : levels)
        sizes.push_back(tableSize(multiLevelLayout(l == 1 ? "linear" : std::to_string(l) + "-level", bits, pageBits,
                                                   static_cast<unsigned>(entry), l),
                                  {}));
    std::optional<std::uint64_t> memory;
    if (a.memoryOption->count()) {
        memory = powerOfTwoSize("--memory", a.memory, page, std::uint64_t{1} << 62);
        sizes.push_back(invertedSize(*memory / page));
    }
    writeWholeFile("-", [&](std::FILE *out) {
        if (format == "text") {
            static_cast<void>(std::fprintf(
                out, "Page tables that map every page of a %u-bit address space: %s pages, %llu-byte entries\n", bits,
                sizeText(page).c_str(), static_cast<unsigned long long>(entry)));
            writeTableSizesText(out, sizes);
            if (memory)
                static_cast<void>(std::fprintf(
                    out, "  (inverted: an entry of %u bytes for each of the %llu frames of %s of memory)\n",
                    INVERTED_ENTRY_BYTES, static_cast<unsigned long long>(*memory / page), sizeText(*memory).c_str()));
        } else if (format == "csv") {
            static_cast<void>(std::fprintf(out, "layout,levels,tables,bytes\n"));
            for (const TableSize &t : sizes)
                static_cast<void>(std::fprintf(out, "%s,%zu,%s,%llu\n", t.name.c_str(), t.levels.size(),
                                               tablesKey(t).c_str(), static_cast<unsigned long long>(t.bytes)));
        } else {
            ordered_json doc{{"address_bits", bits}, {"page_size", page}, {"entry_size", entry}};
            if (memory)
                doc["memory"] = *memory;
            doc["layouts"] = ordered_json::array();
            for (const TableSize &t : sizes) {
                ordered_json tables = ordered_json::array();
                for (const LevelSize &l : t.levels)
                    tables.push_back(l.tables);
                doc["layouts"].push_back(
                    {{"layout", t.name}, {"levels", t.levels.size()}, {"tables", tables}, {"bytes", t.bytes}});
            }
            static_cast<void>(std::fprintf(out, "%s\n", doc.dump().c_str()));
        }
    });
}

} // namespace

int translateMain(int argc, const char *const *argv)
{
    CLI::App app{"Translates virtual addresses through a linear page table, or walks them through a multi-level "
                 "table in a memory dump, or draws an exercise in translation.",
                 "paging translate"};
    std::vector<std::string> args;
    std::string tablePath, entries, dumpPath, addressesFile, format = "text";
    bool solution = false;
    LayoutArgs a;
    app.add_option("address", args, "virtual addresses, 0x hex or decimal (default the listing's)")
        ->type_name("ADDRESS")
        ->group("Arguments");
    CLI::Option *table = app.add_option("--table", tablePath,
                                        "the linear table: entries one a line, or the homework's listing pasted; - "
                                        "is standard input")
                             ->type_name("FILE")
                             ->group("Input");
    CLI::Option *entriesOption =
        app.add_option("--entries", entries, "the linear table's entries, comma-separated: 0x8000000c,0x0,...")
            ->type_name("LIST")
            ->group("Input");
    CLI::Option *dump = app.add_option("--dump", dumpPath,
                                       "the memory of a multi-level table: lines page N: HEX ..., PDBR: N; - is "
                                       "standard input")
                            ->type_name("FILE")
                            ->group("Input");
    CLI::Option *addresses =
        app.add_option("--addresses-file", addressesFile, "addresses, 0x hex or decimal, one or more a line")
            ->type_name("FILE")
            ->group("Input");
    addLayoutOptions(app, a, true);
    bool sizes = false;
    std::string entrySize;
    app.add_flag("--sizes", sizes,
                 "the sizes of the tables that map every page of the space (--bits or --space, --page-size, "
                 "--levels, --memory for an inverted table)")
        ->group("Table sizes");
    CLI::Option *entrySizeOption =
        app.add_option("--entry-size", entrySize, "with --sizes: bytes of an entry (default 4 up to 32 bits, else 8)")
            ->type_name("BYTES")
            ->group("Table sizes");
    app.add_flag("--solution", solution, "with --seed: each address's answer with the exercise")
        ->group("Drawn exercise");
    app.add_option("-o,--output", format, "how translations are printed (default text)")
        ->type_name("text|csv|json")
        ->check(CLI::IsMember({"text", "csv", "json"}))
        ->group("Output");
    app.footer(R"(A linear entry is a 32-bit word: the high bit valid, the low bits the PFN.
A multi-level entry is a byte: bit 7 valid, bits 0-6 the PFN; the top level
takes the address bits that the offset and the lower levels leave. A pasted
listing's ARG sizes, PDBR and addresses are taken where the command line
gives none; given on both, they must agree. Without --solution a drawn
exercise is printed as a listing to work by hand; paging translate reads it
back (--table or --dump) and translates it.

Examples:
  paging translate --entries 0x8000000c,0x0,0x0,0x80000006 0x3229 0x1369
  paging translate --table listing.txt
  paging translate --dump dump.txt --pdbr 108 0x611c
  paging translate --seed 3 -n 10 --solution
  paging translate --seed 3 --levels 2 > exercise.txt
  paging translate --sizes --bits 48 --page-size 4k
The tables that a trace's pages need: paging --analyze -t TRACE --format lackey.)");
    setUpHelp(app, "General");
    refuseEmptyValues(argc, argv, "translate: ");
    if (!parseCommand(app, argc, argv, "translate: "))
        return 0;
    if (sizes) {
        for (CLI::Option *o :
             {table, entriesOption, dump, addresses, a.pdbrOption, a.seedOption, a.usedOption, a.countOption})
            if (o->count())
                usageError("translate: " + o->get_name() + " does not apply with --sizes");
        if (!args.empty() || solution)
            usageError("translate: --sizes takes no addresses and no --solution");
        writeSizes(a, entrySize, format);
        return 0;
    }
    if (entrySizeOption->count())
        usageError("translate: --entry-size applies with --sizes");
    const bool linearInput = table->count() || entriesOption->count();
    const bool multi = dump->count() || multiLevelAsked(a);
    if (table->count() && entriesOption->count())
        usageError("translate: give the linear table once, by --table or by --entries");
    if (linearInput && multi)
        usageError("translate: --table and --entries are a linear table's; --dump, --pdbr, --levels and --bits a "
                   "multi-level one's");
    if (multi && a.spaceOption->count())
        usageError("translate: --space is a linear table's; a multi-level one's space is 2^--bits");
    const bool drawn = a.seedOption->count() > 0;
    if (drawn && (linearInput || dump->count()))
        usageError("translate: --seed draws an exercise; it reads no --table, --entries or --dump");
    if (!drawn && !linearInput && !dump->count())
        usageError(multi ? "translate: a multi-level table needs its memory: --dump FILE, or --seed N to draw one"
                         : "translate: nothing to translate: give a linear table (--table FILE or --entries LIST), "
                           "a memory dump (--dump FILE), or --seed N to draw an exercise");
    if (!drawn)
        for (CLI::Option *o : {a.usedOption, a.countOption})
            if (o->count())
                usageError("translate: " + o->get_name() + " applies to a drawn exercise (--seed N)");
    if (!drawn && solution)
        usageError("translate: --solution applies to a drawn exercise (--seed N)");
    if (solution && format != "text")
        usageError("translate: --solution writes the exercise as text; -o " + format +
                   " writes the translations alone");
    if (drawn && a.pdbrOption->count())
        usageError("translate: --pdbr names a dump's directory; a drawn exercise draws its own");
    const std::string &tableInput = table->count() ? tablePath : dumpPath;
    if (addresses->count() && (table->count() || dump->count()) && sameStreamInput(addressesFile, tableInput))
        usageError("translate: " + nameOf(addressesFile) +
                   " can be read only once: give it to --addresses-file or to " +
                   (table->count() ? "--table" : "--dump") + ", not to both");
    std::vector<std::uint64_t> given = givenAddresses(args, addresses->count() ? addressesFile : "");
    const std::uint64_t seed = drawn ? wholeInRange("--seed", a.seed, 0, UINT64_MAX) : 0;

    if (!multi) {
        LinearSetup s;
        if (drawn) {
            s.problem = drawLinear(a, seed);
            if (!given.empty())
                s.problem->addresses = given;
            s.table = s.problem->table;
            s.layout = s.problem->layout;
            s.addresses = s.problem->addresses;
        } else {
            s = linearFromInput(a, tablePath, entries);
            if (!given.empty())
                s.addresses = given;
        }
        if (s.addresses.empty())
            usageError("translate: no addresses to translate: give them as arguments, by --addresses-file, or in "
                       "the listing's VA lines");
        writeWholeFile("-", [&](std::FILE *out) {
            if (drawn && format == "text")
                static_cast<void>(std::fputs(linearExerciseText(*s.problem, solution).c_str(), out));
            else
                writeLinear(out, s, format);
        });
        return 0;
    }
    MultiSetup s;
    if (drawn) {
        s.problem = drawMulti(a, seed);
        if (!given.empty())
            s.problem->addresses = given;
        s.layout = s.problem->layout;
        s.image = s.problem->image;
        s.pdbr = s.problem->pdbr;
        s.addresses = s.problem->addresses;
    } else {
        s = multiFromDump(a, dumpPath);
        if (!given.empty())
            s.addresses = given;
    }
    if (s.addresses.empty())
        usageError("translate: no addresses to walk: give them as arguments, by --addresses-file, or in the dump's "
                   "Virtual Address lines");
    writeWholeFile("-", [&](std::FILE *out) {
        if (drawn && format == "text")
            static_cast<void>(std::fputs(multiLevelExerciseText(*s.problem, solution).c_str(), out));
        else
            writeMulti(out, s, format);
    });
    return 0;
}

namespace {

// A student's answer: a physical address (0x hex or decimal), or that the
// address does not translate.
struct AddressAnswer {
    enum Kind { physical, invalid, quit } kind = quit;
    std::uint64_t address = 0;
};

// The answer line holds; nothing where it is none.
std::optional<AddressAnswer> parseAddressAnswer(const std::string &line)
{
    const std::string word = lowerAscii(trimmed(line, Blanks::spaceTabCr));
    if (word == "q" || word == "quit")
        return AddressAnswer{AddressAnswer::quit, 0};
    if (word == "invalid" || word == "fault" || word == "i" || word == "f")
        return AddressAnswer{AddressAnswer::invalid, 0};
    std::uint64_t value = 0;
    if (parseAddressNumber(word, &value))
        return AddressAnswer{AddressAnswer::physical, value};
    return std::nullopt;
}

// One question of the quiz: the prompt, and what the solution says.
struct Question {
    std::string prompt;
    bool translates = false;
    std::uint64_t physical = 0;
    std::string explained; // lines that follow "  no: "
};

// Asks qs in turn on c, telling each answer right or wrong, then the score;
// q or the end of input stops with the score so far. Returns 0.
int askQuestions(QuizConsole &c, const std::vector<Question> &qs)
{
    std::uint64_t right = 0, asked = 0;
    for (std::size_t i = 0; i < qs.size(); i++) {
        std::optional<AddressAnswer> a;
        QuizReply r = askQuizLine(c, qs[i].prompt, "answer the physical address (0x hex or decimal), or invalid",
                                  [&](const std::string &line) { return (a = parseAddressAnswer(line)).has_value(); });
        if (r.kind == QuizReply::ended || (r.kind == QuizReply::answered && a->kind == AddressAnswer::quit)) {
            quizSay(c, "Stopped at address " + std::to_string(i + 1) + " of " + std::to_string(qs.size()) +
                           ". Score so far: " + quizScore(right, asked, "address", "addresses") + ".\n");
            return 0;
        }
        asked++;
        const bool correct = r.kind == QuizReply::answered &&
                             (qs[i].translates ? a->kind == AddressAnswer::physical && a->address == qs[i].physical
                                               : a->kind == AddressAnswer::invalid);
        right += correct;
        quizSay(c, correct ? "  right\n" : "  no: " + qs[i].explained);
    }
    quizSay(c, "\nScore: " + quizScore(right, asked, "address", "addresses") + ".\n");
    return 0;
}

} // namespace

int translateQuizMain(int argc, const char *const *argv)
{
    CLI::App app{"Draws an exercise in address translation and asks it on the terminal an address at a time, or "
                 "writes it out with its solution.",
                 "paging quiz --topic translate"};
    std::string topic, countText;
    bool print = false, solution = false;
    LayoutArgs a;
    app.add_option("--topic", topic, "translate here; replacement is the default quiz")
        ->type_name("replacement|translate")
        ->check(CLI::IsMember({"replacement", "translate"}));
    addLayoutOptions(app, a, false);
    app.add_flag("--print", print, "write the exercise, to hand out, instead of asking it")->group("Drawn exercise");
    app.add_flag("--solution", solution, "write the exercise with each address's answer")->group("Drawn exercise");
    CLI::Option *count = app.add_option("--count", countText, "--print, --solution: K exercises, of seeds N .. N+K-1")
                             ->type_name("K")
                             ->group("Drawn exercise");
    app.footer(R"(Each address is answered with its physical address, 0x hex or decimal, or
invalid (or fault) where it does not translate; q or the end of input stops
the quiz with the score so far. A wrong answer is explained. The exercise is
of a linear table, or with --levels or --bits of a multi-level one.

Examples:
  paging quiz --topic translate
  paging quiz --topic translate --seed 7 --levels 2
  paging quiz --topic translate --seed 100 --count 5 --print > exercises.txt)");
    setUpHelp(app, "Options");
    refuseEmptyValues(argc, argv, "quiz: ");
    if (!parseCommand(app, argc, argv, "quiz: "))
        return 0;
    const bool multi = multiLevelAsked(a);
    std::uint64_t k = 1;
    if (count->count()) {
        if (!print && !solution)
            usageError("quiz: --count applies to --print and --solution");
        k = wholeInRange("--count", countText, 1, MAX_TRANSLATE_QUIZ_COUNT);
    }
    const bool fromClock = !a.seedOption->count();
    const std::uint64_t first = fromClock ? quizClockSeed() : wholeInRange("--seed", a.seed, 0, UINT64_MAX);
    if (UINT64_MAX - first < k - 1)
        usageError("quiz: seeds " + std::to_string(first) + " and on run past " + std::to_string(UINT64_MAX));
    auto exercise = [&](std::uint64_t seed, bool answers) {
        return multi ? multiLevelExerciseText(drawMulti(a, seed), answers)
                     : linearExerciseText(drawLinear(a, seed), answers);
    };
    if (print || solution) {
        // Each exercise is written as it is drawn, so that a handout of
        // many large ones holds one at a time; a layout refused is refused
        // at the first, before anything is written.
        writeWholeFile("-", [&](std::FILE *out) {
            for (std::uint64_t i = 0; i < k; i++)
                static_cast<void>(
                    std::fputs(((i > 0 ? "\n\n" : "") + (print ? exercise(first + i, false) : "") +
                                (print && solution ? "\n" : "") + (solution ? exercise(first + i, true) : ""))
                                   .c_str(),
                               out));
        });
        return 0;
    }
    std::vector<Question> qs;
    std::string head = "Exercise (seed " + std::to_string(first) + ")\n";
    if (fromClock)
        head += "(paging quiz --topic translate --seed " + std::to_string(first) + " draws it again)\n";
    if (multi) {
        MultiLevelProblem p = drawMulti(a, first);
        head += multiLevelExerciseText(p, false);
        for (std::uint64_t va : p.addresses) {
            Walk w = walkMultiLevel(p.layout, p.image, p.pdbr, va);
            qs.push_back({walkHeading(p.layout, w) + ": ", w.status == WalkStatus::translated, w.physical,
                          walkAnswer(p.layout, p.image, w) + "\n" + walkLines(p.layout, p.image, w, "    ")});
        }
    } else {
        LinearProblem p = drawLinear(a, first);
        head += linearExerciseText(p, false);
        for (std::uint64_t va : p.addresses) {
            LinearTranslation t = translateLinear(p.layout, p.table, va);
            qs.push_back(
                {"VA " + hexText(va, 8) + " (" + std::to_string(va) + "): ", t.status == LinearStatus::translated,
                 t.physical, linearLine(p.layout, p.table.size(), t) + "\n"});
        }
    }
    QuizConsole c = standardConsole();
    quizSay(c, head + "\nFor each address, answer its physical address (0x hex or decimal), or invalid\nwhere it "
                      "does not translate; q stops.\n\n");
    return askQuestions(c, qs);
}
