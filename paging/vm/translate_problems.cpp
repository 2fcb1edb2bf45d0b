#include "vm/translate_problems.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "core/rng.h"
#include "vm/address_space.h"

namespace {

// printf's format applied to values, as a string (of at most 63 bytes).
template <typename... Values> std::string formatted(const char *format, Values... values)
{
    char text[64];
    static_cast<void>(std::snprintf(text, sizeof text, format, values...));
    return text;
}

constexpr unsigned INVALID_ENTRY = 0x7f; // a drawn image's entry that is not valid, as the homework prints it
constexpr int LINEAR_DIGITS = 8;         // hex digits of a linear address: 32 bits

// A page drawn from free, taken out of it (free not empty).
std::uint64_t takeFree(Rng &rng, std::vector<std::uint64_t> &free)
{
    std::size_t at = rngBelow(rng, free.size());
    std::uint64_t page = free[at];
    free[at] = free.back();
    free.pop_back();
    return page;
}

// Bits to write every value below limit (limit >= 1).
unsigned bitsBelow(std::uint64_t limit)
{
    unsigned bits = 0;
    while (bits < 64 && (limit - 1) >> bits != 0)
        bits++;
    return bits;
}

// "1 frame", "2 frames": n and its noun.
std::string plural(std::uint64_t n, const char *one, const char *many)
{
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// "2 memory references".
std::string referencesText(unsigned references)
{
    return plural(references, "memory reference", "memory references");
}

} // namespace

std::string hexText(std::uint64_t value, int digits)
{
    return formatted("0x%0*llx", digits, static_cast<unsigned long long>(value));
}

int hexDigitsOf(unsigned bits)
{
    return bits == 0 ? 1 : static_cast<int>((bits + 3) / 4);
}

LinearProblem drawLinearProblem(const LinearLayout &layout, unsigned usedPercent, std::size_t count, std::uint64_t seed)
{
    Rng rng = makeRng(seed);
    LinearProblem p;
    p.seed = seed;
    p.usedPercent = usedPercent;
    p.layout = layout;
    // An entry's PFN has 31 bits: a memory of more frames (4g of 1-byte
    // pages) has frames no entry can name, and a PFN drawn among them would
    // spill into the valid bit and fold onto another entry's frame.
    const std::uint64_t frames = std::min<std::uint64_t>(memoryFrames(layout), std::uint64_t{ENTRY_PFN} + 1);
    std::set<std::uint64_t> taken;
    for (std::uint64_t vpn = 0; vpn < spacePages(layout); vpn++) {
        if (rngBelow(rng, 100) >= usedPercent) {
            p.table.push_back(0);
            continue;
        }
        std::uint64_t pfn = rngBelow(rng, frames);
        while (taken.size() < frames && taken.contains(pfn))
            pfn = rngBelow(rng, frames);
        taken.insert(pfn);
        p.table.push_back(ENTRY_VALID | static_cast<std::uint32_t>(pfn));
    }
    for (std::size_t i = 0; i < count; i++)
        p.addresses.push_back(rngBelow(rng, layout.spaceBytes));
    return p;
}

MultiLevelProblem drawMultiLevelProblem(const MultiLevelLayout &layout, std::uint64_t memoryPages, unsigned usedPercent,
                                        std::size_t count, std::uint64_t seed)
{
    Rng rng = makeRng(seed);
    MultiLevelProblem p;
    p.seed = seed;
    p.usedPercent = usedPercent;
    p.layout = layout;
    const std::uint64_t P = layout.pageBytes;
    p.image.pageBytes = P;
    p.image.bytes.assign(memoryPages * P, 0);
    std::vector<std::uint64_t> free;
    for (std::uint64_t page = 0; page < memoryPages; page++)
        free.push_back(page);
    auto table = [&](std::uint64_t page) {
        std::fill_n(p.image.bytes.begin() + static_cast<std::ptrdiff_t>(page * P), P, INVALID_ENTRY);
    };
    p.pdbr = takeFree(rng, free);
    table(p.pdbr);
    const unsigned vpnBits = layout.addressBits - offsetBitsOf(layout);
    const std::uint64_t target = (memoryPages * usedPercent + 50) / 100;
    std::vector<std::uint64_t> mapped;
    std::set<std::uint64_t> isMapped;
    for (std::uint64_t draw = 0; draw < target * MAPPING_DRAWS && mapped.size() < target && !free.empty(); draw++) {
        const std::uint64_t vpn = rngNext(rng) & ((std::uint64_t{1} << vpnBits) - 1);
        if (isMapped.contains(vpn))
            continue;
        // The entries of the path down to the page: those not valid yet need
        // a page each, as does the data page.
        std::uint64_t page = p.pdbr, needed = 1;
        unsigned shift = vpnBits;
        bool present = true;
        for (unsigned level = 1; level <= layout.levels; level++) {
            shift -= indexBitsOf(layout, level);
            const std::uint64_t index = (vpn >> shift) & ((std::uint64_t{1} << indexBitsOf(layout, level)) - 1);
            if (!present) {
                needed++;
                continue;
            }
            const unsigned entry = p.image.bytes[page * P + index];
            present = level < layout.levels && (entry & PAGE_ENTRY_VALID) != 0;
            page = entry & PAGE_ENTRY_PFN;
        }
        if (needed > free.size())
            continue;
        // Walk again, making the tables that are missing.
        page = p.pdbr;
        shift = vpnBits;
        for (unsigned level = 1; level <= layout.levels; level++) {
            shift -= indexBitsOf(layout, level);
            const std::uint64_t index = (vpn >> shift) & ((std::uint64_t{1} << indexBitsOf(layout, level)) - 1);
            std::uint8_t &entry = p.image.bytes[page * P + index];
            if ((entry & PAGE_ENTRY_VALID) == 0) {
                const std::uint64_t next = takeFree(rng, free);
                entry = static_cast<std::uint8_t>(PAGE_ENTRY_VALID | next);
                if (level < layout.levels)
                    table(next);
                else
                    for (std::uint64_t b = 0; b < P; b++)
                        p.image.bytes[next * P + b] = static_cast<std::uint8_t>(rngBelow(rng, 256));
            }
            page = entry & PAGE_ENTRY_PFN;
        }
        mapped.push_back(vpn);
        isMapped.insert(vpn);
    }
    p.mapped = mapped.size();
    for (std::size_t i = 0; i < count; i++) {
        if (!mapped.empty() && rngBelow(rng, 2) == 0)
            p.addresses.push_back(mapped[rngBelow(rng, mapped.size())] << offsetBitsOf(layout) | rngBelow(rng, P));
        else
            p.addresses.push_back(rngNext(rng) & ((std::uint64_t{1} << layout.addressBits) - 1));
    }
    return p;
}

std::string linearAnswer(const LinearLayout &layout, std::size_t tableEntries, const LinearTranslation &t)
{
    switch (t.status) {
    case LinearStatus::translated:
        return "PA " + hexText(t.physical, LINEAR_DIGITS) + " (" + std::to_string(t.physical) + ")";
    case LinearStatus::notValid:
        return "VPN " + std::to_string(t.vpn) + " is not valid";
    case LinearStatus::beyondTable:
        return "VPN " + std::to_string(t.vpn) + " is beyond the table's " + plural(tableEntries, "entry", "entries");
    case LinearStatus::beyondMemory:
        return "PFN " + std::to_string(t.pfn) + " is beyond physical memory's " +
               plural(memoryFrames(layout), "frame", "frames");
    case LinearStatus::beyondSpace:
        break;
    }
    return "beyond the " + sizeText(layout.spaceBytes) + " address space";
}

std::string linearLine(const LinearLayout &layout, std::size_t tableEntries, const LinearTranslation &t)
{
    std::string line = "VA " + hexText(t.address, LINEAR_DIGITS) + " (" + std::to_string(t.address) + "): ";
    if (t.status != LinearStatus::beyondSpace)
        line += "VPN " + std::to_string(t.vpn) + ", offset " + hexText(t.offset, 1) + " -> ";
    if (t.status == LinearStatus::translated)
        line += "PFN " + std::to_string(t.pfn) + ", ";
    return line + linearAnswer(layout, tableEntries, t) + "; " + referencesText(t.references);
}

std::string walkHeading(const MultiLevelLayout &layout, const Walk &w)
{
    const int digits = hexDigitsOf(layout.addressBits);
    std::string line = "VA " + hexText(w.address, digits) + " (" + std::to_string(w.address) + "): ";
    if (w.status == WalkStatus::beyondSpace)
        return line + "beyond the " + std::to_string(layout.addressBits) + "-bit address space";
    return line + "VPN " + hexText(w.vpn, hexDigitsOf(layout.addressBits - offsetBitsOf(layout))) + ", offset " +
           hexText(w.offset, hexDigitsOf(offsetBitsOf(layout)));
}

std::string walkAnswer(const MultiLevelLayout &layout, const MemoryImage &image, const Walk &w)
{
    switch (w.status) {
    case WalkStatus::translated:
        return "PA " + hexText(w.physical, hexDigitsOf(bitsBelow(image.bytes.size()))) + " (" +
               std::to_string(w.physical) + "), value " + hexText(w.value, 2);
    case WalkStatus::notValid:
        return "fault at level " + std::to_string(w.failLevel) + " (entry " + hexText(w.steps.back().entry, 2) +
               " not valid)";
    case WalkStatus::beyondMemory:
        return "fault at level " + std::to_string(w.failLevel) + ": PFN " + std::to_string(w.steps.back().pfn) +
               " is beyond physical memory's " + plural(pagesOf(image), "page", "pages");
    case WalkStatus::beyondSpace:
        break;
    }
    return "beyond the " + std::to_string(layout.addressBits) + "-bit address space";
}

std::string walkLines(const MultiLevelLayout &layout, const MemoryImage &image, const Walk &w,
                      const std::string &indent)
{
    std::string text;
    const int digits = hexDigitsOf(bitsBelow(image.bytes.size()));
    for (std::size_t k = 0; k < w.steps.size(); k++) {
        const LevelStep &s = w.steps[k];
        text += indent + "level " + std::to_string(k + 1) + ": index " + hexText(s.index, 1) + " (" +
                std::to_string(s.index) + "), entry at " + hexText(s.entryAddress, digits) + " holds " +
                hexText(s.entry, 2) + ": " +
                (s.valid ? "valid, PFN " + hexText(s.pfn, 1) + " (" + std::to_string(s.pfn) + ")" : "not valid") + "\n";
    }
    return text + indent + "-> " + walkAnswer(layout, image, w) + "; " + referencesText(w.references) + "\n";
}

std::string linearExerciseText(const LinearProblem &p, bool answers)
{
    const LinearLayout &l = p.layout;
    std::string text = "ARG seed " + std::to_string(p.seed) + "\nARG address space size " + sizeText(l.spaceBytes) +
                       "\nARG phys mem size " + sizeText(l.memoryBytes) + "\nARG page size " + sizeText(l.pageBytes) +
                       "\nARG used " + std::to_string(p.usedPercent) + "\nARG num " +
                       std::to_string(p.addresses.size()) + "\n\n";
    text += "Each entry's high bit is its valid bit: where it is 1 the entry's other bits\n"
            "are the page's frame number (PFN); where it is 0 the page is not valid.\n\n"
            "Page Table (from entry 0 down to the max size)\n";
    for (std::size_t vpn = 0; vpn < p.table.size(); vpn++)
        text += formatted("  [%8zu]   0x%08x\n", vpn, static_cast<unsigned>(p.table[vpn]));
    text += "\nVirtual Address Trace\n";
    for (std::uint64_t va : p.addresses) {
        text += formatted("  VA 0x%08llx (decimal: %8llu) --> ", static_cast<unsigned long long>(va),
                          static_cast<unsigned long long>(va));
        text += answers ? linearAnswer(l, p.table.size(), translateLinear(l, p.table, va)) + "\n"
                        : "physical address, or not valid?\n";
    }
    return text;
}

std::string multiLevelExerciseText(const MultiLevelProblem &p, bool answers)
{
    const MultiLevelLayout &l = p.layout;
    std::string text = "ARG seed " + std::to_string(p.seed) + "\nARG allocated " + std::to_string(p.mapped) +
                       "\nARG num " + std::to_string(p.addresses.size()) + "\nARG page size " +
                       std::to_string(l.pageBytes) + "\nARG levels " + std::to_string(l.levels) +
                       "\nARG address bits " + std::to_string(l.addressBits) + "\n\n";
    for (std::uint64_t page = 0; page < pagesOf(p.image); page++) {
        text += formatted("page %3llu:", static_cast<unsigned long long>(page));
        for (std::uint64_t b = 0; b < l.pageBytes; b++)
            text += formatted(" %02x", static_cast<unsigned>(p.image.bytes[page * l.pageBytes + b]));
        text += "\n";
    }
    text += "\nPDBR: " + std::to_string(p.pdbr) + "  (decimal) [the page directory is in this page]\n\n";
    for (std::uint64_t va : p.addresses) {
        text += formatted("Virtual Address %0*llx:", hexDigitsOf(l.addressBits), static_cast<unsigned long long>(va));
        if (!answers) {
            text += " physical address and its value, or fault?\n";
            continue;
        }
        Walk w = walkMultiLevel(l, p.image, p.pdbr, va);
        text += '\n';
        text += walkLines(l, p.image, w, "  ");
    }
    return text;
}
