// Address translation: a linear table's translations and a multi-level
// table's walks worked by hand, the two agreeing on equivalent tables, the
// homework's listings pasted, drawn exercises read back, and paging
// translate and its quiz run as a user runs them.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/rng.h"
#include "fixtures.h"
#include "program_run.h"
#include "vm/linear_table.h"
#include "vm/multi_level.h"
#include "vm/translate_problems.h"

namespace {

// The homework's linear listing, verbose (with [ N] before each entry).
const std::string LINEAR_LISTING = R"(ARG seed 0
ARG address space size 16k
ARG phys mem size 64k
ARG page size 4k
ARG verbose True
ARG addresses -1

The format of the page table is simple:
The high-order (left-most) bit is the VALID bit.
  If the bit is 1, the rest of the entry is the PFN.
  If the bit is 0, the page is not valid.
Use verbose mode (-v) if you want to print the VPN # by
each entry of the page table.

Page Table (from entry 0 down to the max size)
  [       0]   0x8000000c
  [       1]   0x00000000
  [       2]   0x00000000
  [       3]   0x80000006

Virtual Address Trace
  VA 0x00003229 (decimal:    12841) --> PA or invalid address?
  VA 0x00001369 (decimal:     4969) --> PA or invalid address?
)";

// A small memory of 32-byte pages in the homework's dump shape: the
// directory in page 0 (entry 0 -> table in page 1, entry 1 not valid,
// entry 2 -> PFN 16, past the memory); the table in page 1 (entry 0 -> data
// page 2, entry 1 not valid, entry 2 -> PFN 5, past the memory); page 2
// holds a0 .. bf.
std::string smallDump(const std::string &addresses)
{
    std::string dir = "page   0: 81 7f 90", table = "page   1: 82 7f 85", data = "page   2:", empty = "page   3:";
    for (int b = 3; b < 32; b++) {
        dir += " 7f";
        table += " 7f";
    }
    for (int b = 0; b < 32; b++) {
        char byte[4];
        std::snprintf(byte, sizeof byte, " %02x", 0xa0 + b);
        data += byte;
        empty += " 00";
    }
    return "ARG seed 0\nARG allocated 1\nARG num 1\n\n" + dir + "\n" + table + "\n" + data + "\n" + empty +
           "\n\nPDBR: 0  (decimal) [This means the page directory is held in this page]\n\n" + addresses;
}

MemoryImage smallImage(std::uint64_t *pdbr)
{
    MemoryDump dump = readMemoryDump("dump", smallDump(""));
    *pdbr = *dump.pdbr;
    return imageOf("dump", dump, 32);
}

// The multi-level image that holds the same mapping as a linear table of
// one entry a VPN: data pages 0 .. frames-1 as they are, the tables after
// them, a table made only where some VPN below it is valid.
MemoryImage imageLike(const MultiLevelLayout &l, const std::vector<std::uint32_t> &table, std::uint64_t frames,
                      std::uint64_t *pdbr, Rng &rng)
{
    MemoryImage image;
    image.pageBytes = l.pageBytes;
    for (std::uint64_t b = 0; b < frames * l.pageBytes; b++)
        image.bytes.push_back(static_cast<std::uint8_t>(rngBelow(rng, 256)));
    const unsigned offsetBits = offsetBitsOf(l);
    std::function<std::uint64_t(unsigned, std::uint64_t, unsigned)> make = [&](unsigned level, std::uint64_t prefix,
                                                                               unsigned below) {
        std::uint64_t page = pagesOf(image);
        image.bytes.resize(image.bytes.size() + l.pageBytes, 0x7f);
        for (std::uint64_t index = 0; index < (std::uint64_t{1} << indexBitsOf(l, level)); index++) {
            std::uint64_t first = (prefix << indexBitsOf(l, level) | index) << below;
            std::uint8_t entry = 0x7f;
            if (level == l.levels) {
                if (first < table.size() && (table[first] & ENTRY_VALID))
                    entry = static_cast<std::uint8_t>(0x80 | (table[first] & ENTRY_PFN));
            } else {
                bool any = false;
                for (std::uint64_t v = first; v < first + (std::uint64_t{1} << below) && v < table.size(); v++)
                    any = any || (table[v] & ENTRY_VALID) != 0;
                if (any)
                    entry = static_cast<std::uint8_t>(
                        0x80 | make(level + 1, prefix << indexBitsOf(l, level) | index, below - offsetBits));
            }
            image.bytes[page * l.pageBytes + index] = entry;
        }
        return page;
    };
    const unsigned vpnBits = l.addressBits - offsetBits;
    *pdbr = make(1, 0, vpnBits - indexBitsOf(l, 1));
    return image;
}

std::string lines(const std::vector<std::string> &answers)
{
    std::string text;
    for (const std::string &a : answers)
        text += a + "\n";
    return text;
}

} // namespace

// Each way a linear translation ends, worked by hand: 16k space, 4k pages,
// 64k memory (16 frames), a table of 3 entries for the space's 4 pages.
TEST(TranslateLinear, EachStatusWorkedByHand)
{
    const LinearLayout l;
    const std::vector<std::uint32_t> table = {0x8000000c, 0x00000000, 0x80000020};
    const struct {
        std::uint64_t va;
        LinearStatus status;
        std::uint64_t vpn, offset, pfn, pa;
        unsigned references;
    } cases[] = {
        {0x0229, LinearStatus::translated, 0, 0x229, 12, 0xc229, 2},
        {0x0fff, LinearStatus::translated, 0, 0xfff, 12, 0xcfff, 2},
        {0x1369, LinearStatus::notValid, 1, 0x369, 0, 0, 1},
        {0x2000, LinearStatus::beyondMemory, 2, 0, 32, 0, 1},
        {0x3229, LinearStatus::beyondTable, 3, 0x229, 0, 0, 0},
        {0x4000, LinearStatus::beyondSpace, 0, 0, 0, 0, 0},
        {UINT64_MAX, LinearStatus::beyondSpace, 0, 0, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.va);
        LinearTranslation t = translateLinear(l, table, c.va);
        EXPECT_EQ(t.status, c.status);
        EXPECT_EQ(t.vpn, c.vpn);
        EXPECT_EQ(t.offset, c.offset);
        EXPECT_EQ(t.pfn, c.pfn);
        EXPECT_EQ(t.physical, c.pa);
        EXPECT_EQ(t.references, c.references);
    }
    EXPECT_EQ(linearLine(l, table.size(), translateLinear(l, table, 0x2000)),
              "VA 0x00002000 (8192): VPN 2, offset 0x0 -> PFN 32 is beyond physical memory's 16 frames; 1 memory "
              "reference");
}

// A walk that succeeds, faults at each level, and meets a PFN past the
// memory at each level, worked by hand on the small dump.
TEST(TranslateMultiLevel, WalksWorkedByHand)
{
    std::uint64_t pdbr = 0;
    const MemoryImage image = smallImage(&pdbr);
    const MultiLevelLayout l; // 32-byte pages, 2 levels, 15 bits
    ASSERT_EQ(pagesOf(image), 4u);
    const struct {
        std::uint64_t va;
        WalkStatus status;
        unsigned failLevel;
        std::vector<std::uint64_t> entryAddresses;
        std::uint64_t pa;
        unsigned value, references;
    } cases[] = {
        {0x0007, WalkStatus::translated, 0, {0x00, 0x20}, 0x47, 0xa7, 3},
        {0x001f, WalkStatus::translated, 0, {0x00, 0x20}, 0x5f, 0xbf, 3},
        {0x0400, WalkStatus::notValid, 1, {0x01}, 0, 0, 1},
        {0x0020, WalkStatus::notValid, 2, {0x00, 0x21}, 0, 0, 2},
        {0x0800, WalkStatus::beyondMemory, 1, {0x02}, 0, 0, 1},
        {0x0045, WalkStatus::beyondMemory, 2, {0x00, 0x22}, 0, 0, 2},
        {0x8000, WalkStatus::beyondSpace, 0, {}, 0, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.va);
        Walk w = walkMultiLevel(l, image, pdbr, c.va);
        EXPECT_EQ(w.status, c.status);
        EXPECT_EQ(w.failLevel, c.failLevel);
        std::vector<std::uint64_t> at;
        for (const LevelStep &s : w.steps)
            at.push_back(s.entryAddress);
        EXPECT_EQ(at, c.entryAddresses);
        EXPECT_EQ(w.physical, c.pa);
        EXPECT_EQ(w.value, c.value);
        EXPECT_EQ(w.references, c.references);
    }
    EXPECT_EQ(walkLines(l, image, walkMultiLevel(l, image, pdbr, 0x0045), ""),
              "level 1: index 0x0 (0), entry at 0x00 holds 0x81: valid, PFN 0x1 (1)\n"
              "level 2: index 0x2 (2), entry at 0x22 holds 0x85: valid, PFN 0x5 (5)\n"
              "-> fault at level 2: PFN 5 is beyond physical memory's 4 pages; 2 memory references\n");
}

// A linear table and the 2- and 3-level images that map the same pages
// translate every address of their space alike, and one past it too.
TEST(TranslateMultiLevel, AgreesWithAnEquivalentLinearTable)
{
    for (unsigned levels : {2u, 3u}) {
        const MultiLevelLayout l{levels, 8, levels == 2 ? 7u : 10u};
        const std::uint64_t pages = std::uint64_t{1} << (l.addressBits - 3), frames = 64;
        for (std::uint64_t seed = 0; seed < 6; seed++) {
            SCOPED_TRACE(std::to_string(levels) + " levels, seed " + std::to_string(seed));
            Rng rng = makeRng(seed);
            std::vector<std::uint32_t> table;
            for (std::uint64_t v = 0; v < pages; v++)
                table.push_back(
                    rngBelow(rng, 10) < seed * 2 ? ENTRY_VALID | static_cast<std::uint32_t>(rngBelow(rng, frames)) : 0);
            std::uint64_t pdbr = 0;
            MemoryImage image = imageLike(l, table, frames, &pdbr, rng);
            ASSERT_LE(pagesOf(image), MAX_DUMP_PAGES);
            const LinearLayout linear{std::uint64_t{1} << l.addressBits, 8, MAX_DUMP_PAGES * 8};
            for (std::uint64_t va = 0; va <= linear.spaceBytes; va++) {
                LinearTranslation t = translateLinear(linear, table, va);
                Walk w = walkMultiLevel(l, image, pdbr, va);
                ASSERT_EQ(t.status == LinearStatus::translated, w.status == WalkStatus::translated) << va;
                ASSERT_EQ(t.status == LinearStatus::beyondSpace, w.status == WalkStatus::beyondSpace) << va;
                if (t.status == LinearStatus::translated) {
                    ASSERT_EQ(t.physical, w.physical) << va;
                    ASSERT_EQ(w.value, image.bytes[t.physical]) << va;
                }
            }
        }
    }
}

// The homework's listings, pasted as they are, with the answers worked by
// hand: VA 0x3229 is VPN 3, PFN 6, PA 0x6229; VA 0x1369 is VPN 1, not
// valid; in the small dump 0x0007 is PA 0x47 holding 0xa7 and 0x0020
// faults at the table.
TEST(TranslateListing, TheHomeworksListingsReadAsPasted)
{
    LinearListing verbose = readLinearTable("listing", LINEAR_LISTING);
    EXPECT_EQ(verbose.entries, (std::vector<std::uint32_t>{0x8000000c, 0, 0, 0x80000006}));
    EXPECT_EQ(verbose.spaceBytes, 16384u);
    EXPECT_EQ(verbose.memoryBytes, 65536u);
    EXPECT_EQ(verbose.pageBytes, 4096u);
    EXPECT_EQ(verbose.addresses, (std::vector<std::uint64_t>{0x3229, 0x1369}));

    const std::string file = temp("listing.txt");
    spit(file, LINEAR_LISTING);
    RunResult r = paging({"translate", "--table", file});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "Linear page table: 16k address space, 4k pages, 64k physical memory; 4 entries\n"
                     "VA 0x00003229 (12841): VPN 3, offset 0x229 -> PFN 6, PA 0x00006229 (25129); 2 memory "
                     "references\n"
                     "VA 0x00001369 (4969): VPN 1, offset 0x369 -> VPN 1 is not valid; 1 memory reference\n");
    // Without verbose the entries have no index; standard input reads too.
    std::string plain = LINEAR_LISTING;
    for (std::string index : {"[       0]", "[       1]", "[       2]", "[       3]"})
        plain.replace(plain.find(index), index.size(), std::string(index.size(), ' '));
    RunResult p = paging({"translate", "--table", "-"}, plain);
    EXPECT_EQ(p.out, r.out) << p.err;

    RunResult m = paging(
        {"translate", "--dump", "-", "-o", "csv"},
        smallDump("Virtual Address 0007: Translates To What Physical Address (And Fetches what Value)? Or Fault?\n"
                  "Virtual Address 0020: Translates To What Physical Address (And Fetches what Value)? Or Fault?\n"));
    EXPECT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.out, "va,va_hex,status,vpn,offset,fault_level,l1_index,l1_entry_address,l1_entry,l1_valid,l1_pfn,"
                     "l2_index,l2_entry_address,l2_entry,l2_valid,l2_pfn,pa,pa_hex,value,references\n"
                     "7,0x0007,translated,0,7,,0,0,0x81,1,1,0,32,0x82,1,2,71,0x47,0xa7,3\n"
                     "32,0x0020,fault,1,0,2,0,0,0x81,1,1,1,33,0x7f,0,127,,,,2\n");
    std::remove(file.c_str());
}

// In a listing, a line that holds an entry is read as one, comment and
// all, or refused: skipped as prose it would move every later entry to the
// VPN before its own.
TEST(TranslateListing, AnEntryLineIsReadOrRefusedNeverSkipped)
{
    const struct {
        const char *line; // between the entries 0x80000001 and 0x80000003
        std::vector<std::uint32_t> entries;
        const char *error; // where refused, the message after the name
    } cases[] = {
        {"0x80000002 # the second", {0x80000001, 0x80000002, 0x80000003}, ""},
        {"  [       1]   0x80000002   # indexed", {0x80000001, 0x80000002, 0x80000003}, ""},
        {"80000002", {0x80000001, 0x80000002, 0x80000003}, ""},
        {"0x80000002 0x80000005",
         {},
         ":4: not a page-table entry (a hex word of at most 32 bits, as 0x8000000c): \"0x80000002 0x80000005\""},
        {"0x80000002 junk",
         {},
         ":4: not a page-table entry (a hex word of at most 32 bits, as 0x8000000c): \"0x80000002 junk\""},
        {"000000000000000000080000002",
         {},
         ":4: not a page-table entry (a hex word of at most 32 bits, as 0x8000000c): "
         "\"000000000000000000080000002\""},
        {"The high-order (left-most) bit is the VALID bit. # prose", {0x80000001, 0x80000003}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        const std::string text = std::string("ARG page size 4k\nPage Table\n0x80000001\n") + c.line + "\n0x80000003\n";
        std::string message;
        LinearListing listing;
        EXPECT_EQ(failureOf([&] { listing = readLinearTable("t", text); }, &message), *c.error ? EXIT_INPUT : 0);
        EXPECT_EQ(message, *c.error ? std::string("t") + c.error : "");
        EXPECT_EQ(listing.entries, c.entries);
    }
}

// A size, a count or the PDBR that a listing or dump gives twice must say
// the same each time: which of two would be the right one cannot be told.
TEST(TranslateListing, AValueGivenTwiceMustAgree)
{
    const std::string pages = "page 0: 81 7f\npage 1: 00 11\n";
    const struct {
        bool dump;
        std::string text;
        const char *error; // after "t:", or empty where read
    } cases[] = {
        {false, "ARG page size 4k\nARG page size 1k\n0x80000001\n",
         "2: page size 1k where an earlier line gives 4k: \"ARG page size 1k\""},
        {false, "ARG phys mem size 64k\n0x80000001\nARG phys mem size 65536\n", ""},
        {false, "ARG address space size 16k\n0x1\nARG address space size 32k\n",
         "3: address space size 32k where an earlier line gives 16k: \"ARG address space size 32k\""},
        {true, pages + "PDBR: 0\nPDBR: 1\n", "4: PDBR 1 where an earlier line gives 0: \"PDBR: 1\""},
        {true, pages + "PDBR: 1\nPDBR : 1\n", ""},
        {true, "ARG levels 1\n" + pages + "ARG levels 2\n",
         "4: levels 2 where an earlier line gives 1: \"ARG levels 2\""},
        {true, "ARG address bits 2\nARG address bits 3\n" + pages,
         "2: address bits 3 where an earlier line gives 2: \"ARG address bits 3\""},
        {true, "ARG page size 2\nARG page size 4\n" + pages,
         "2: page size 4 where an earlier line gives 2: \"ARG page size 4\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        std::string message;
        const int status = failureOf(
            [&] {
                if (c.dump)
                    readMemoryDump("t", c.text);
                else
                    readLinearTable("t", c.text);
            },
            &message);
        EXPECT_EQ(status, *c.error ? EXIT_INPUT : 0);
        EXPECT_EQ(message, *c.error ? std::string("t:") + c.error : "");
    }
}

// A drawn exercise, printed, reads back as the table or the image it was
// drawn as, with its addresses; through the program, its translations are
// those of the exercise read back.
TEST(TranslateExercise, ADrawnExerciseReadsBack)
{
    LinearProblem lp = drawLinearProblem(LinearLayout{1 << 14, 1 << 10, 1 << 15}, 40, 7, 11);
    for (bool answers : {false, true}) {
        LinearListing back = readLinearTable("exercise", linearExerciseText(lp, answers));
        EXPECT_EQ(back.entries, lp.table);
        EXPECT_EQ(back.addresses, lp.addresses);
        EXPECT_EQ(back.spaceBytes, lp.layout.spaceBytes);
        EXPECT_EQ(back.pageBytes, lp.layout.pageBytes);
        EXPECT_EQ(back.memoryBytes, lp.layout.memoryBytes);
    }
    MultiLevelProblem mp = drawMultiLevelProblem(MultiLevelLayout{3, 16, 14}, 64, 30, 9, 5);
    EXPECT_GT(mp.mapped, 0u);
    for (bool answers : {false, true}) {
        MemoryDump back = readMemoryDump("exercise", multiLevelExerciseText(mp, answers));
        EXPECT_EQ(imageOf("exercise", back, 16).bytes, mp.image.bytes);
        EXPECT_EQ(back.pdbr, mp.pdbr);
        EXPECT_EQ(back.addresses, mp.addresses);
        EXPECT_EQ(back.levels, 3u);
        EXPECT_EQ(back.addressBits, 14u);
    }
    const std::string file = temp("exercise.txt");
    for (const std::vector<std::string> &draw :
         {std::vector<std::string>{"--seed", "5", "-n", "9", "--used", "70"},
          std::vector<std::string>{"--seed", "5", "-n", "9", "--levels", "3", "--page-size", "16", "--bits", "14"}}) {
        RunResult exercise = paging(with({"translate", "--solution"}, draw));
        ASSERT_EQ(exercise.status, 0) << exercise.err;
        spit(file, exercise.out);
        const bool multi = draw.size() > 6;
        RunResult again = paging({"translate", multi ? "--dump" : "--table", file, "-o", "json"});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_EQ(again.out, paging(with({"translate", "-o", "json"}, draw)).out);
    }
    std::remove(file.c_str());
}

// Every valid entry of a drawn table has a frame of its own while frames
// are left, of those a 31-bit PFN names: with 4g of 1-byte pages, half the
// frames drawn had a 32nd bit, which fell into the valid bit and left the
// entry on another's frame (as seeds 327 and 736 drew).
TEST(TranslateExercise, EachValidEntryOfADrawnTableHasAFrameOfItsOwn)
{
    for (std::uint64_t seed : {327u, 736u, 1u}) {
        SCOPED_TRACE(seed);
        LinearProblem p = drawLinearProblem(LinearLayout{4096, 1, std::uint64_t{1} << 32}, 100, 1, seed);
        std::set<std::uint32_t> frames;
        for (std::uint32_t entry : p.table) {
            ASSERT_NE(entry & ENTRY_VALID, 0u);
            EXPECT_TRUE(frames.insert(entry & ENTRY_PFN).second) << hexText(entry, 8);
        }
    }
}

// Usage and input errors name the rule, and nothing is printed with them.
TEST(TranslateProgram, MistakesNameTheRule)
{
    const std::string table = temp("bad_table.txt");
    spit(table, "0x8000000c\n# a comment\n\nsee the next page\n");
    const std::string dump = temp("bad_dump.txt");
    spit(dump, "page 0: 81 7f 7f 7f\npage 2: 00 00 00 00\n");
    const std::string uneven = temp("uneven_dump.txt");
    spit(uneven, "page 0: 81 7f 7f 7f\npage 1: 00 00 00\nPDBR: 0\n");
    const std::string good = temp("good_dump.txt");
    spit(good, "page 0: 81 7f 7f 7f\npage 1: 00 00 00 00\nPDBR: 0\n");
    const std::string skipped = temp("skipped.txt");
    spit(skipped, "Page Table\n  [       0]   0x8000000c\n  [       2]   0x00000000\n");
    const struct {
        std::vector<std::string> args;
        int status;
        std::string message; // after "paging: "
    } cases[] = {
        {{"--entries", "0x0", "--space", "3000", "0"},
         2,
         "--space must be a power of two from 1 to 4g bytes (a number with k, m or g for KiB, MiB, GiB), not "
         "\"3000\""},
        {{"--seed", "1", "--page-size", "3k"},
         2,
         "--page-size must be a power of two from 1 to 4g bytes (a number with k, m or g for KiB, MiB, GiB), not "
         "\"3k\""},
        {{"--seed", "1", "--levels", "3"},
         2,
         "15-bit addresses with 32-byte pages and 3 levels leave the top level no index bit: --bits must exceed 5 "
         "offset bits plus 5 for each of 2 lower levels, 15 in all"},
        {{"--seed", "1", "--bits", "16"},
         2,
         "16-bit addresses with 32-byte pages and 2 levels give the top level 6 index bits, more than its one page "
         "of 32 entries holds: --bits must be at most 15 (or more --levels)"},
        {{},
         2,
         "translate: nothing to translate: give a linear table (--table FILE or --entries LIST), a memory dump (--dump "
         "FILE), or --seed N to draw an exercise"},
        {{"--entries", "0x0", "--levels", "2"},
         2,
         "translate: --table and --entries are a linear table's; --dump, --pdbr, --levels and --bits a multi-level "
         "one's"},
        {{"--entries", "0x0", "-n", "3", "0"}, 2, "translate: --num applies to a drawn exercise (--seed N)"},
        {{"--entries", "0x0"},
         2,
         "translate: no addresses to translate: give them as arguments, by --addresses-file, or in "
         "the listing's VA lines"},
        {{"--entries", "0x0", "12z"}, 2, "translate: argument 1: not an address (0x hex or decimal): \"12z\""},
        {{"--entries", "0x1ffffffff", "0"},
         1,
         "--entries:1: not a page-table entry (a hex word of at most 32 bits, as 0x8000000c): \"0x1ffffffff\""},
        {{"--entries", "0,0,0,0,0", "0"},
         1,
         "--entries: 5 entries, more than the 4 pages of a 16k address space of "
         "4k pages"},
        {{"--table", table, "0"},
         1,
         table + ":4: not a page-table entry (a hex word of at most 32 bits, as 0x8000000c): \"see the next page\""},
        {{"--table", skipped, "0"}, 1, skipped + ":3: entry [2] where [1] comes next: \"[       2]   0x00000000\""},
        {{"--entries=", "0"}, 2, "translate: --entries needs a non-empty argument"},
        {{"--table", "-", "--addresses-file", "-"},
         2,
         "translate: standard input can be read only once: give it to --addresses-file or to --table, not to both"},
        {{"--dump", "-", "--addresses-file", "-"},
         2,
         "translate: standard input can be read only once: give it to --addresses-file or to --dump, not to both"},
        {{"--dump", dump, "0"}, 1, dump + ":2: page 2 where page 1 comes next: \"page 2: 00 00 00 00\""},
        {{"--dump", uneven, "--bits", "3", "--levels", "1", "0"},
         1,
         uneven + ":2: page 1 holds 3 bytes; its pages are of 4"},
        {{"--dump", good, "--bits", "3", "--levels", "1", "--pdbr", "1", "0"},
         2,
         "translate: --pdbr 1 differs from PDBR 0 in " + good},
        {{"--dump", uneven, "--space", "16k", "0"},
         2,
         "translate: --space is a linear table's; a multi-level one's space is 2^--bits"},
    };
    for (const auto &c : cases) {
        RunResult r = paging(with({"translate"}, c.args));
        EXPECT_EQ(r.status, c.status) << c.message;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(unixLines(r.err), "paging: " + c.message + "\n");
    }
    // A size on the command line that differs from the listing's names both.
    const std::string listing = temp("listing.txt");
    spit(listing, LINEAR_LISTING);
    RunResult differs = paging({"translate", "--table", listing, "--page-size", "2k"});
    EXPECT_EQ(differs.status, 2);
    EXPECT_EQ(unixLines(differs.err),
              "paging: translate: --page-size 2k differs from page size 4k in " + listing + "\n");
    for (const std::string &f : {table, dump, uneven, good, skipped, listing})
        std::remove(f.c_str());
    // A FIFO or standard input named twice, under any name, is refused: the
    // second read of the FIFO waited for a writer that never came.
    if (runsThroughRunner())
        return;
    const std::string fifo = temp("addresses.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    RunResult twice =
        runProgram({"/bin/sh", "-c",
                    "timeout 5 sh -c 'printf 0x80000001 > \"$0\"' \"$0\" >/dev/null 2>&1 & exec " +
                        programShellCommand("paging") + " translate --table \"$0\" --addresses-file \"$0\"",
                    fifo});
    EXPECT_EQ(twice.status, 2);
    EXPECT_EQ(twice.err, "paging: translate: " + fifo +
                             " can be read only once: give it to --addresses-file or to --table, not to both\n");
    RunResult named = paging({"translate", "--dump", "-", "--addresses-file", "/dev/stdin"}, "0x80000001\n");
    EXPECT_EQ(named.status, 2);
    EXPECT_EQ(named.err, "paging: translate: /dev/stdin can be read only once: give it to --addresses-file or to "
                         "--dump, not to both\n");
    std::remove(fifo.c_str());
}

// paging quiz --topic translate asks each address: the right answers score
// full marks, a wrong one is explained, and the replacement quiz is as it
// was by default.
TEST(TranslateProgram, QuizAsksEachAddress)
{
    LinearProblem p = drawLinearProblem(LinearLayout{}, DRAWN_USED_PERCENT, DRAWN_ADDRESSES, 3);
    std::vector<std::string> right, wrong;
    for (std::uint64_t va : p.addresses) {
        LinearTranslation t = translateLinear(p.layout, p.table, va);
        right.push_back(t.status == LinearStatus::translated ? hexText(t.physical, 1) : "invalid");
        wrong.push_back(t.status == LinearStatus::translated ? "fault" : std::to_string(va));
    }
    RunResult r = paging({"quiz", "--topic", "translate", "--seed", "3"}, lines(right));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Page Table (from entry 0 down to the max size)\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nScore: 5 of 5 addresses right.\n"), std::string::npos) << r.out;
    RunResult w = paging({"quiz", "--topic=translate", "--seed", "3"}, lines(wrong));
    EXPECT_NE(w.out.find("\nScore: 0 of 5 addresses right.\n"), std::string::npos) << w.out;
    LinearTranslation first = translateLinear(p.layout, p.table, p.addresses[0]);
    EXPECT_NE(w.out.find("  no: " + linearLine(p.layout, p.table.size(), first) + "\n"), std::string::npos) << w.out;
    RunResult stopped = paging({"quiz", "--topic", "translate", "--seed", "3"}, "nonsense\n" + right[0] + "\nq\n");
    EXPECT_NE(stopped.out.find("  answer the physical address (0x hex or decimal), or invalid\n"), std::string::npos);
    EXPECT_NE(stopped.out.find("Stopped at address 2 of 5. Score so far: 1 of 1 address right.\n"), std::string::npos)
        << stopped.out;
    // The handout is the exercise, and its solution the same with answers.
    RunResult handout = paging({"quiz", "--topic", "translate", "--seed", "3", "--print"});
    EXPECT_EQ(handout.out, linearExerciseText(p, false));
    RunResult replacement = paging({"quiz", "--seed", "3", "--print"});
    EXPECT_EQ(replacement.out, paging({"quiz", "--topic", "replacement", "--seed", "3", "--print"}).out);
    EXPECT_NE(replacement.out.find("Exercise (seed 3): "), std::string::npos);
}

TEST(TranslateProgram, SizesOfTheTablesOfAWholeSpace)
{
    // 32-bit space, 4 KiB pages, 4-byte entries: 2^20 entries; a directory
    // and 1024 tables of a page.
    RunResult r = paging({"translate", "--sizes", "-o", "csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "layout,levels,tables,bytes\nlinear,1,1,4194304\n2-level,2,1+1024,4198400\n");
    // 48 bits, 8-byte entries: x86-64's four levels of 512; 16 GiB of
    // memory is 2^22 frames of 16-byte inverted entries.
    RunResult x = paging({"translate", "--sizes", "--bits", "48", "--levels", "4", "--memory", "16g", "-o", "json"});
    ASSERT_EQ(x.status, 0) << x.err;
    nlohmann::json doc = nlohmann::json::parse(x.out);
    EXPECT_EQ(doc["entry_size"], 8);
    ASSERT_EQ(doc["layouts"].size(), 3u);
    EXPECT_EQ(doc["layouts"][0]["bytes"], std::uint64_t{1} << 39);
    EXPECT_EQ(doc["layouts"][1]["tables"], nlohmann::json::array({1, 512, 512 * 512, 512 * 512 * 512}));
    EXPECT_EQ(doc["layouts"][1]["bytes"], (1 + 512 + 512 * 512 + std::uint64_t{512} * 512 * 512) * 4096);
    EXPECT_EQ(doc["layouts"][2]["bytes"], (std::uint64_t{1} << 22) * 16);
    // The homework's 15-bit space of 32-byte pages and one-byte entries.
    RunResult h = paging({"translate", "--sizes", "--space", "32k", "--page-size", "32", "--entry-size", "1"});
    ASSERT_EQ(h.status, 0) << h.err;
    EXPECT_NE(h.out.find("2-level       2  1+32     1056"), std::string::npos) << h.out;
    EXPECT_EQ(h.out.find("3-level"), std::string::npos) << h.out;

    const std::pair<std::vector<std::string>, const char *> bad[] = {
        {{"--sizes", "--bits", "65"}, "--bits must be a whole number from 2 to 64"},
        {{"--sizes", "--space", "3k"}, "--space must be a power of two"},
        {{"--sizes", "--page-size", "4g"}, "must be smaller than the 32-bit address space"},
        {{"--sizes", "--entry-size", "4k"}, "--entry-size must be a power of two"},
        {{"--sizes", "--bits", "32", "--levels", "3"}, "leave the top level of a 32-bit address no bits"},
        {{"--sizes", "--bits", "32", "--space", "4g"}, "once, by --bits or by --space"},
        {{"--sizes", "--seed", "3"}, "--seed does not apply with --sizes"},
        {{"--sizes", "0x10"}, "takes no addresses"},
        {{"--entry-size", "8", "--seed", "1"}, "--entry-size applies with --sizes"},
    };
    for (const auto &[args, message] : bad) {
        std::vector<std::string> line = {"translate"};
        line.insert(line.end(), args.begin(), args.end());
        RunResult e = paging(line);
        EXPECT_EQ(e.status, 2) << message;
        EXPECT_NE(e.err.find(message), std::string::npos) << e.err;
        EXPECT_TRUE(e.out.empty());
    }
}

// A table, a dump or an address file as large as may be read is read in
// little more memory than its text, whatever its lines hold: none is cut
// up whole into lines or a line into all its words first.
TEST(TranslateProgram, ALargeInputIsReadInLittleMemory)
{
    if (UNDER_ASAN || runsThroughRunner())
        GTEST_SKIP() << "a memory limit needs this platform's paging without AddressSanitizer";
    const std::size_t size = (std::size_t{16} << 20) - 64;
    const std::string blank = temp("blank.txt"), page = temp("page.txt"), ones = temp("ones.txt");
    spit(blank, std::string(size, '\n'));
    std::string bytes = "page 0:";
    while (bytes.size() + 3 < size)
        bytes += " 00";
    spit(page, bytes);
    std::string numbers;
    while (numbers.size() + 2 < size)
        numbers += "1 ";
    spit(ones, numbers);
    const struct {
        std::vector<std::string> args;
        std::string message; // after "paging: "
    } cases[] = {
        {{"--table", blank, "0"}, blank + ": holds no page-table entries"},
        {{"--dump", blank, "0"}, blank + ": holds no pages (lines page N: HEX ...)"},
        {{"--dump", page, "0"},
         page + ":1: more than 4096 bytes in a page: \"page 0: 00 00 00 00 00 00 00 00 00 00 00 00 "
                "00 00 00 00 00 0...\""},
        {{"--entries", "0x1", "--addresses-file", ones},
         ones + ":1: more than 100000 addresses: \"1 1 1 1 1 1 1 1 1 1 "
                "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 ...\""},
    };
    for (const auto &c : cases) {
        std::string line = "ulimit -v 150000; exec " + programShellCommand("paging") + " translate";
        for (const std::string &a : c.args)
            line += " '" + a + "'";
        RunResult r = runProgram({"/bin/sh", "-c", line});
        EXPECT_EQ(r.status, 1) << line;
        EXPECT_EQ(r.err, "paging: " + c.message + "\n");
    }
    for (const std::string &f : {blank, page, ones})
        std::remove(f.c_str());
}
