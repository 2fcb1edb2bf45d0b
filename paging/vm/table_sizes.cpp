#include "vm/table_sizes.h"

#include "core/error.h"
#include "vm/address_space.h"

TableLayout multiLevelLayout(const std::string &name, unsigned addressBits, unsigned pageBits, unsigned entryBytes,
                             unsigned levels)
{
    unsigned entryBits = log2Exact(entryBytes);
    if (levels < 1 || levels > MAX_TABLE_LEVELS)
        usageError("a page table has 1 to " + std::to_string(MAX_TABLE_LEVELS) + " levels, not " +
                   std::to_string(levels));
    if (entryBits >= pageBits || addressBits <= pageBits || addressBits > 64)
        usageError("a page table needs entries smaller than a page and pages smaller than the address space");
    unsigned lowerBits = pageBits - entryBits;
    unsigned vpnBits = addressBits - pageBits;
    if (vpnBits <= (levels - 1) * lowerBits)
        usageError(std::to_string(levels) + " levels of " + std::to_string(lowerBits) +
                   "-bit indices leave the top level of a " + std::to_string(addressBits) +
                   "-bit address no bits: use fewer levels");
    TableLayout layout{name, pageBits, entryBytes, std::vector<unsigned>(levels, lowerBits)};
    layout.indexBits[0] = vpnBits - (levels - 1) * lowerBits;
    if (layout.indexBits[0] + entryBits > 63)
        usageError("a " + std::to_string(layout.indexBits[0]) +
                   "-bit top-level index makes a table of over 2^63 bytes");
    return layout;
}

TableLayout x86_64Layout()
{
    return multiLevelLayout("x86-64", X86_64_ADDRESS_BITS, X86_64_PAGE_BITS, X86_64_ENTRY_BYTES, 4);
}

TableSize tableSize(const TableLayout &layout, const std::vector<std::uint64_t> &vpns)
{
    TableSize size{layout.name, std::vector<LevelSize>(layout.indexBits.size()), 0};
    unsigned below = 0; // index bits of the levels under this one, and its own
    for (std::size_t i = layout.indexBits.size(); i-- > 0;) {
        below += layout.indexBits[i];
        unsigned above = 0;
        for (std::size_t j = 0; j < i; j++)
            above += layout.indexBits[j];
        std::uint64_t tables = 0;
        if (vpns.empty()) {
            tables = std::uint64_t{1} << above;
        } else {
            std::uint64_t last = 0;
            for (std::size_t k = 0; k < vpns.size(); k++) {
                std::uint64_t prefix = below >= 64 ? 0 : vpns[k] >> below;
                if (k == 0 || prefix != last)
                    tables++;
                last = prefix;
            }
        }
        std::uint64_t tableBytes = (std::uint64_t{1} << layout.indexBits[i]) * layout.entryBytes;
        size.levels[i] = {tables, tables * tableBytes};
        size.bytes += size.levels[i].bytes;
    }
    return size;
}

std::string tablesKey(const TableSize &t)
{
    std::string key;
    for (const LevelSize &l : t.levels)
        key.append(key.empty() ? "" : "+").append(std::to_string(l.tables));
    return key;
}

TableSize invertedSize(std::uint64_t frames)
{
    return TableSize{"inverted", {{1, frames * INVERTED_ENTRY_BYTES}}, frames * INVERTED_ENTRY_BYTES};
}

std::optional<TableComparison> compareTables(const std::vector<std::uint64_t> &vpns, unsigned pageBits)
{
    unsigned vpnBits = 0;
    while (vpnBits < 64 && (vpns.back() >> vpnBits) != 0)
        vpnBits++;
    unsigned addressBits = vpnBits + pageBits <= 32 ? 32 : vpnBits + pageBits <= X86_64_ADDRESS_BITS ? 48 : 64;
    unsigned entryBytes = addressBits == 32 ? 4 : 8;
    unsigned entryBits = log2Exact(entryBytes);
    if (pageBits <= entryBits || pageBits >= addressBits)
        return std::nullopt;
    TableComparison c{addressBits, pageBits, vpns.size(), {}};
    c.sizes.push_back(tableSize(multiLevelLayout("linear", addressBits, pageBits, entryBytes, 1), vpns));
    if (addressBits - pageBits > pageBits - entryBits)
        c.sizes.push_back(tableSize(multiLevelLayout("two-level", addressBits, pageBits, entryBytes, 2), vpns));
    if (addressBits <= X86_64_ADDRESS_BITS && pageBits <= X86_64_PAGE_BITS) {
        std::vector<std::uint64_t> small;
        for (std::uint64_t v : vpns)
            if (std::uint64_t s = v >> (X86_64_PAGE_BITS - pageBits); small.empty() || small.back() != s)
                small.push_back(s);
        c.sizes.push_back(tableSize(x86_64Layout(), small));
    }
    c.sizes.push_back(invertedSize(vpns.size()));
    return c;
}
