// Page-table sizes against sums worked by hand.
#include <gtest/gtest.h>

#include "core/error.h"
#include "fixtures.h"
#include "vm/table_sizes.h"

namespace {

std::vector<std::uint64_t> tablesOf(const TableSize &t)
{
    std::vector<std::uint64_t> tables;
    for (const LevelSize &l : t.levels)
        tables.push_back(l.tables);
    return tables;
}

} // namespace

TEST(TableSizes, LayoutsAndTheirSizesWorkedByHand)
{
    struct Case {
        const char *what;
        unsigned addressBits, pageBits, entryBytes, levels;
        std::vector<std::uint64_t> vpns;
        std::vector<unsigned> indexBits;
        std::vector<std::uint64_t> tables;
        std::uint64_t bytes;
    };
    const Case cases[] = {
        // 2^20 entries of 4 bytes, whatever is touched.
        {"32-bit linear, whole", 32, 12, 4, 1, {}, {20}, {1}, 4u << 20},
        {"32-bit linear, 1 page", 32, 12, 4, 1, {5}, {20}, {1}, 4u << 20},
        // A directory and all 1024 tables of a page each.
        {"32-bit two-level, whole", 32, 12, 4, 2, {}, {10, 10}, {1, 1024}, 4096 + 1024 * 4096},
        // Pages 0 and 1023 share the first table; 1024 opens the second,
        // 0xFFFFF the last.
        {"32-bit two-level, touched", 32, 12, 4, 2, {0, 1023, 1024, 0xFFFFF}, {10, 10}, {1, 3}, 4 * 4096},
        // 16 KiB space, 4 KiB pages: the homework's linear table.
        {"16k linear", 14, 12, 4, 1, {}, {2}, {1}, 16},
        // 32-byte pages of one-byte entries, 15 bits: 5 + 5 + 5.
        {"15-bit two-level", 15, 5, 1, 2, {}, {5, 5}, {1, 32}, 32 + 32 * 32},
        // The top level takes what remains: 20 bits over 3 levels of 8.
        {"top takes the rest", 32, 12, 16, 3, {0x12345}, {4, 8, 8}, {1, 1, 1}, 16 * 16 + 2 * 4096},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TableLayout layout = multiLevelLayout(c.what, c.addressBits, c.pageBits, c.entryBytes, c.levels);
        EXPECT_EQ(layout.indexBits, c.indexBits);
        TableSize size = tableSize(layout, c.vpns);
        EXPECT_EQ(tablesOf(size), c.tables);
        EXPECT_EQ(size.bytes, c.bytes);
    }

    // x86-64: 512 entries a table. Pages 0, 511 and 512 need one table at
    // each upper level and two at the last; 2^27 (bit 39 of the address) a
    // second path from the top.
    TableSize x = tableSize(x86_64Layout(), {0, 511, 512, std::uint64_t{1} << 27});
    EXPECT_EQ(tablesOf(x), (std::vector<std::uint64_t>{1, 2, 2, 3}));
    EXPECT_EQ(x.bytes, 8u * 4096);
    EXPECT_EQ(invertedSize(100).bytes, 100u * INVERTED_ENTRY_BYTES);
}

TEST(TableSizes, ImpossibleLayoutsAreUsageErrorsNamingTheRule)
{
    struct Case {
        unsigned addressBits, pageBits, entryBytes, levels;
        const char *message;
    };
    const Case cases[] = {
        {32, 12, 4, 3, "leave the top level of a 32-bit address no bits"},
        {32, 12, 4, 0, "1 to 8 levels"},
        {32, 12, 4, 9, "1 to 8 levels"},
        {32, 2, 4, 1, "entries smaller than a page"},
        {12, 12, 4, 1, "pages smaller than the address space"},
    };
    for (const Case &c : cases) {
        std::string message;
        EXPECT_EQ(
            failureOf([&] { multiLevelLayout("t", c.addressBits, c.pageBits, c.entryBytes, c.levels); }, &message),
            EXIT_USAGE)
            << c.message;
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }
}

TEST(TableSizes, ATraceIsComparedInTheLeastSpaceThatHoldsIt)
{
    // Below 2^32: 4-byte entries; x86-64 cuts 1 KiB pages to 4 KiB ones.
    auto c = compareTables({0, 1, 4, 5000}, 10);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->addressBits, 32u);
    ASSERT_EQ(c->sizes.size(), 4u);
    EXPECT_EQ(c->sizes[0].bytes, (std::uint64_t{1} << 22) * 4);
    EXPECT_EQ(tablesOf(c->sizes[1]), (std::vector<std::uint64_t>{1, 2})); // 256 entries a table: 0-4 and 5000
    // As 4 KiB pages 0, 1 and 1250: the last in the third span of 512.
    EXPECT_EQ(tablesOf(c->sizes[2]), (std::vector<std::uint64_t>{1, 1, 1, 2}));
    EXPECT_EQ(c->sizes[3].bytes, 4u * INVERTED_ENTRY_BYTES);
    // A stack page near 2^47: 48 bits, 8-byte entries.
    auto high = compareTables({1, std::uint64_t{0x7FFFFFFFF}}, 12);
    ASSERT_TRUE(high);
    EXPECT_EQ(high->addressBits, 48u);
    EXPECT_EQ(tablesOf(high->sizes[2]), (std::vector<std::uint64_t>{1, 2, 2, 2}));
    // Past 2^48 there is no x86-64 row; 4-byte pages hold one 4-byte entry
    // only.
    auto huge = compareTables({std::uint64_t{1} << 40}, 12);
    ASSERT_TRUE(huge);
    EXPECT_EQ(huge->addressBits, 64u);
    EXPECT_EQ(huge->sizes.size(), 3u);
    EXPECT_FALSE(compareTables({1}, 2));
}
