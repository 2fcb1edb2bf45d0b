// Delimited traces, block requests and string keys: the readers fed in
// pieces split everywhere, and the program reading csv and msr files from
// standard input and zstd streams.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>

#include "core/error.h"
#include "io/csv_trace.h"
#include "process.h"
#include "program_run.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

namespace {

using Pages = std::vector<std::uint64_t>;
using Keys = std::vector<std::string>;

CsvLayout layoutOf(const std::string &columns, bool stringKeys = false, CsvHeader header = CsvHeader::automatic,
                   std::uint64_t divisor = 1)
{
    CsvLayout l;
    parseCsvColumns(columns, l);
    l.stringKeys = stringKeys;
    l.header = header;
    l.divisor = divisor;
    return l;
}

Trace csvOf(const std::string &text, const CsvLayout &layout)
{
    CsvParser p = makeCsvParser("t.csv", layout);
    feedCsv(p, text.data(), text.size());
    return finishCsv(p);
}

// The trace of text fed whole and fed in two pieces split at every byte:
// all must agree, which shows records and quotes carried across pieces.
Trace csvSplitEverywhere(const std::string &text, const CsvLayout &layout)
{
    Trace whole = csvOf(text, layout);
    for (std::size_t cut = 0; cut <= text.size(); cut++) {
        CsvParser p = makeCsvParser("t.csv", layout);
        feedCsv(p, text.data(), cut);
        feedCsv(p, text.data() + cut, text.size() - cut);
        Trace t = finishCsv(p);
        EXPECT_EQ(pagesOf(t), pagesOf(whole)) << "cut at " << cut;
        EXPECT_EQ(t.keys, whole.keys) << "cut at " << cut;
        EXPECT_EQ(std::vector<std::uint64_t>(t.writes.begin(), t.writes.end()),
                  std::vector<std::uint64_t>(whole.writes.begin(), whole.writes.end()))
            << "cut at " << cut;
    }
    return whole;
}

// The keys of the trace in reference order.
Keys keysOf(const Trace &t)
{
    Keys keys;
    for (std::uint32_t id : t.refs)
        keys.push_back(t.keys[id]);
    return keys;
}

std::vector<bool> writesOf(const Trace &t)
{
    std::vector<bool> w(t.refs.size());
    for (std::size_t i = 0; i < w.size(); i++)
        w[i] = hasWrites(t) && isWrite(t.writes.data(), i);
    return w;
}

// The message of the error f fails with; empty when it does not fail.
std::string errorOf(const std::function<void()> &f)
{
    try {
        f();
    } catch (const PagingError &e) {
        return e.what();
    }
    return "";
}

} // namespace

TEST(CsvTrace, QuotedFieldsHoldDelimitersQuotesAndLineEnds)
{
    // Line 2's key holds a delimiter, line 3's a doubled quote and a CRLF
    // (the record spans lines 3 and 4), line 5 repeats line 2's key
    // unquoted-equivalent only in its bytes; CRLF ends every record.
    const std::string text = "a,R\r\n\"b,c\",W\r\n\"d\"\"e\r\nf\",r\r\n\r\n\"b,c\",w\r\nplain\"quote,R";
    Trace t = csvSplitEverywhere(text, layoutOf("id=1,op=2", true));
    EXPECT_EQ(keysOf(t), (Keys{"a", "b,c", "d\"e\r\nf", "b,c", "plain\"quote"}));
    EXPECT_EQ(writesOf(t), (std::vector<bool>{false, true, false, true, false}));
    EXPECT_EQ(t.pages, (Pages{0, 1, 2, 3}));

    // Numbers may be quoted and padded, in decimal or hexadecimal; a record
    // spanning lines moves the line of the next message on.
    CsvLayout semicolons = layoutOf("id=2");
    semicolons.delimiter = ';';
    Trace n = csvSplitEverywhere("7;\" 0x10 \"\n9;3\n", semicolons);
    EXPECT_EQ(pagesOf(n), (Pages{16, 3}));
    EXPECT_EQ(errorOf([] { csvOf("a,R\n\"b\nc\",R\nd,X\n", layoutOf("id=1,op=2", true)); }),
              "t.csv:4: field 2: not an operation (R, Read, W or Write): \"X\"");
}

TEST(CsvTrace, MalformedRecordsAreErrorsNamingLineAndField)
{
    const struct {
        const char *text;
        const char *columns;
        const char *message;
    } cases[] = {
        {"1,R\n2,Reads\n", "id=1,op=2", "t.csv:2: field 2: not an operation (R, Read, W or Write): \"Reads\""},
        {"1,R\n\n2,\n", "id=1,op=2", "t.csv:3: field 2: not an operation (R, Read, W or Write): \"\""},
        {"1,R\n2\n", "id=1,op=2", "t.csv:2: field 2 (op): the line has only 1 field"},
        {"1,2,3\n4,5\n", "offset=2,size=3", "t.csv:2: field 3 (size): the line has only 2 fields"},
        {"1,R\n12x,W\n", "id=1,op=2", "t.csv:2: field 1: not a number: \"12x\""},
        {"18446744073709551616\n", "id=1", "t.csv:1: field 1: number too large: \"18446744073709551616\""},
        {"1,R\n\"2\"x,R\n", "id=1,op=2", "t.csv:2: field 1: bytes after its closing quote"},
        {"1,R\n\"2,R\n3,W\n", "id=1,op=2", "t.csv:2: field 1: the quote that opens it is never closed"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(errorOf([&] { csvOf(c.text, layoutOf(c.columns, false, CsvHeader::no)); }), c.message) << c.text;
}

// A record past MAX_CSV_RECORD bytes fails with one message however the
// input is cut: whether its closing quote was read yet depends on the cut.
TEST(CsvTrace, OverlongRecordsFailAlikeInAnyPieces)
{
    const std::string key(MAX_CSV_RECORD - 4, 'k'), tooLong = "t.csv:2: a record longer than 65536 bytes";
    const struct {
        std::string text;
        std::string error; // empty: read whole
    } cases[] = {
        {"a\n" + key + "xyz\nb\n", ""},
        {"a\n" + key + "xyzw\nb\n", tooLong},
        {"a\n\"" + key + "x\"\nb\n", ""},
        {"a\n\"" + key + "xy\"\nb\n", tooLong + " (is a quote left open?)"},
        {"a\n\"k\n" + key + "\"\nb\n", tooLong + " (is a quote left open?)"},
        {"a\n" + key + ",\"x\ny\"\nb\n", tooLong + " (is a quote left open?)"},
        {"a\n\"" + key + "wxyz\nb\n", tooLong + " (is a quote left open?)"},
    };
    const CsvLayout keys = layoutOf("id=1", true, CsvHeader::no);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text.substr(0, 8) + "... " + std::to_string(c.text.size()) + " bytes");
        EXPECT_EQ(errorOf([&] { csvOf(c.text, keys); }), c.error);
        for (std::size_t piece : {std::size_t{1}, std::size_t{4096}, MAX_CSV_RECORD, MAX_CSV_RECORD + 3})
            EXPECT_EQ(errorOf([&] {
                          CsvParser p = makeCsvParser("t.csv", keys);
                          for (std::size_t at = 0; at < c.text.size(); at += piece)
                              feedCsv(p, c.text.data() + at, std::min(piece, c.text.size() - at));
                          finishCsv(p);
                      }),
                      c.error)
                << "pieces of " << piece;
    }
}

TEST(CsvTrace, OpValuesInAnyCase)
{
    Trace t = csvOf("1,r\n2,R\n3,read\n4,READ\n5,w\n6,W\n7,Write\n8, wRiTe \n", layoutOf("id=1,op=2"));
    EXPECT_EQ(writesOf(t), (std::vector<bool>{false, false, false, false, true, true, true, true}));
}

TEST(CsvTrace, HeaderAutoYesAndNo)
{
    const struct {
        const char *text;
        bool stringKeys;
        CsvHeader header;
        Keys keys;       // string keys, in reference order
        Pages pages;     // numeric keys
        const char *bad; // the error, where there is one
    } cases[] = {
        {"page,op\n5,R\n6,W\n", false, CsvHeader::automatic, {}, {5, 6}, ""},
        {"\n\n5,R\n6,W\n", false, CsvHeader::automatic, {}, {5, 6}, ""},
        {"5,R\n6,W\n", false, CsvHeader::yes, {}, {6}, ""},
        {"page,op\n5,R\n",
         false,
         CsvHeader::no,
         {},
         {},
         "t.csv:1: field 2: not an operation (R, Read, W or Write): \"op\""},
        {"page,R\n5,R\n", false, CsvHeader::no, {}, {}, "t.csv:1: field 1: not a number: \"page\""},
        {"page,op\n5,R\n", false, CsvHeader::yes, {}, {5}, ""},
        // Every id is a key: auto reads the first line as data.
        {"page,R\nx,W\n", true, CsvHeader::automatic, {"page", "x"}, {}, ""},
        {"page,op\nx,W\n", true, CsvHeader::yes, {"x"}, {}, ""},
        // A header is told by its op field, with string keys too, and by a
        // key field without digits; a key with digits that is no number is
        // an error, also on the first line; a byte-order mark is skipped.
        {"time,op\nx,W\n", true, CsvHeader::automatic, {"x"}, {}, ""},
        {"\xef\xbb\xbf"
         "5,R\n6,W\n",
         false,
         CsvHeader::automatic,
         {},
         {5, 6},
         ""},
        {"\xef\xbb\xbfpage,op\n6,W\n", false, CsvHeader::automatic, {}, {6}, ""},
        {"18446744073709551616,R\n5,R\n",
         false,
         CsvHeader::automatic,
         {},
         {},
         "t.csv:1: field 1: number too large: \"18446744073709551616\""},
        {"-1,R\n5,R\n", false, CsvHeader::automatic, {}, {}, "t.csv:1: field 1: not a number: \"-1\""},
        // The header is skipped whole, even where it could not be data.
        {"\"a\nb\",op\n5,R\n7,R\n", false, CsvHeader::automatic, {}, {5, 7}, ""},
    };
    for (const auto &c : cases) {
        CsvLayout l = layoutOf("id=1,op=2", c.stringKeys, c.header);
        if (*c.bad) {
            EXPECT_EQ(errorOf([&] { csvOf(c.text, l); }), c.bad) << c.text;
            continue;
        }
        Trace t = csvSplitEverywhere(c.text, l);
        if (c.stringKeys)
            EXPECT_EQ(keysOf(t), c.keys) << c.text;
        else
            EXPECT_EQ(pagesOf(t), c.pages) << c.text;
    }
    // With block requests auto looks at the offset field.
    Trace b =
        csvOf("disk,offset,size\n1,4096,1\n", layoutOf("id=1,offset=2,size=3", false, CsvHeader::automatic, 4096));
    EXPECT_EQ(pagesOf(b), (Pages{1}));
    // Quoted errors keep counting lines after a header spanning two.
    EXPECT_EQ(errorOf([] { csvOf("\"a\nb\",op\n5,R\nz,R\n", layoutOf("id=1,op=2")); }),
              "t.csv:4: field 1: not a number: \"z\"");
}

TEST(CsvTrace, BlockRequestsTouchEveryPageTheyCover)
{
    // Page size 4096: [4000, 4200) covers pages 0 and 1; a size of 0 the
    // page of its offset; [8192, 12288) page 2 alone; [12287, 12289) pages
    // 2 and 3. The request's op goes to each of its pages.
    Trace t = csvSplitEverywhere("4000,200,W\n5000,0,R\n8192,4096,R\n12287,2,W\n",
                                 layoutOf("offset=1,size=2,op=3", false, CsvHeader::automatic, 4096));
    EXPECT_EQ(pagesOf(t), (Pages{0, 1, 1, 2, 2, 3}));
    EXPECT_EQ(writesOf(t), (std::vector<bool>{true, true, false, false, true, true}));
    EXPECT_TRUE(t.keys.empty());

    // The request that ends at byte 2^64 exactly fits; one byte more runs past.
    CsvLayout l = layoutOf("offset=1,size=2", false, CsvHeader::no, 4096);
    EXPECT_EQ(pagesOf(csvOf("18446744073709547520,4096\n", l)), (Pages{0xFFFFFFFFFFFFFull}));
    EXPECT_EQ(errorOf([&] { csvOf("0,1\n18446744073709547520,4097\n", l); }),
              "t.csv:2: field 2: the request runs past byte 2^64: \"4097\"");
    EXPECT_EQ(errorOf([&] { csvOf("0,1\n4095,4294967298\n", l); }),
              "t.csv:2: field 2: the request covers more than 1048576 pages: \"4294967298\"");
    EXPECT_EQ(pagesOf(csvOf("0,4294967296\n", l)).size(), MAX_REQUEST_PAGES);
}

// The block requests of a trace split into no more references than the
// limit allows through the end of each line, counting every byte read: a
// header, blank lines, CR, a byte-order mark, a record's quoted line ends.
// Every piece split gives the same error on the same line.
TEST(CsvTrace, BlockRequestsSplitIntoNoMoreReferencesThanTheLimit)
{
    const ExpansionLimit perByte{0, 1}, five{5, 0};
    const struct {
        std::string text;
        ExpansionLimit limit;
        std::string error; // empty: read whole
    } cases[] = {
        {"0,4\n", perByte, ""},
        {"0,4\n0,5\n", perByte,
         "t.csv:2: the lines so far split into 9 references, more than the 8 allowed (0, and 1 for each of the 8 "
         "bytes read); --max-expanded N allows N"},
        {"offset,size\n0,17\n", perByte, ""},
        {"offset,size\n0,18\n", perByte, "t.csv:2: the lines so far split into 18 references, more than the 17 "},
        {"\n\n\n0,7\n", perByte, ""},
        {"\n\n\n0,8\n", perByte, "t.csv:4: the lines so far split into 8 references, more than the 7 "},
        {"0,5\r\n", perByte, ""},
        {"0,6\r\n", perByte, "t.csv:1: the lines so far split into 6 references, more than the 5 "},
        {"0,3", perByte, ""},
        {"0,4", perByte, "t.csv:1: the lines so far split into 4 references, more than the 3 "},
        {"\xEF\xBB\xBF"
         "0,7\n",
         perByte, ""},
        {"\xEF\xBB\xBF"
         "0,8\n",
         perByte, "t.csv:1: the lines so far split into 8 references, more than the 7 "},
        // The quoted field holds a line end: the record is lines 2 and 3,
        // 11 bytes from byte 4.
        {"0,1\n0,14,\"a\nb\"\n", perByte, ""},
        {"0,1\n0,15,\"a\nb\"\n0,1\n", perByte, "t.csv:2: the lines so far split into 16 references, more than the 15 "},
        {"0,2\n0,3\n", five, ""},
        {"0,2\n0,3\n0,0\n", five,
         "t.csv:3: the lines so far split into 6 references, more than the 5 that --max-expanded allows"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        CsvLayout l = layoutOf("offset=1,size=2");
        l.expansion = c.limit;
        const std::string whole = errorOf([&] { csvOf(c.text, l); });
        EXPECT_EQ(whole.substr(0, c.error.size()), c.error);
        EXPECT_EQ(whole.empty(), c.error.empty()) << whole;
        for (std::size_t cut = 0; cut <= c.text.size(); cut++)
            EXPECT_EQ(errorOf([&] {
                          CsvParser p = makeCsvParser("t.csv", l);
                          feedCsv(p, c.text.data(), cut);
                          feedCsv(p, c.text.data() + cut, c.text.size() - cut);
                          finishCsv(p);
                      }),
                      whole)
                << "cut at " << cut;
    }

    // By default any trace holds two of the largest requests; a third
    // passes the limit, as the bytes read allow only 16 more each.
    const std::string largest = "0,4294967296\n";
    CsvLayout blocks = layoutOf("offset=1,size=2", false, CsvHeader::no, 4096);
    EXPECT_EQ(csvOf(largest + largest, blocks).refs.size(), 2 * MAX_REQUEST_PAGES);
    EXPECT_EQ(errorOf([&] { csvOf(largest + largest + largest, blocks); }),
              "t.csv:3: the lines so far split into 3145728 references, more than the 2097776 allowed (2097152, and "
              "16 for each of the 39 bytes read); --max-expanded N allows N");
}

TEST(CsvTrace, DisksNeverShareAPage)
{
    // Disks 1 and 2 at the same offsets, written as 2 and 0x2 alike: four
    // pages, keyed DISK:PAGE, and pages[id] == id.
    Trace t = csvSplitEverywhere("1,0,4096\n2,0,4096\n0x2,4096,1\n1,4096,1\n1,0,1\n",
                                 layoutOf("id=1,offset=2,size=3", false, CsvHeader::automatic, 4096));
    EXPECT_EQ(keysOf(t), (Keys{"1:0", "2:0", "2:1", "1:1", "1:0"}));
    EXPECT_EQ(t.pages, (Pages{0, 1, 2, 3}));

    // Pages and disks chosen so that any packing of both into 64 bits by
    // shifting or adding would merge two pairs.
    Trace w = csvOf("0,18446744073709547520,1\n1,0,1\n18446744073709551615,0,1\n0,0,1\n",
                    layoutOf("id=1,offset=2,size=3", false, CsvHeader::no, 4096));
    EXPECT_EQ(w.pages.size(), 4u);

    // One disk: the pages are the disk's own, without keys.
    Trace one = csvOf("7,8192,1\n7,0,1\n", layoutOf("id=1,offset=2,size=3", false, CsvHeader::no, 4096));
    EXPECT_EQ(pagesOf(one), (Pages{2, 0}));
    EXPECT_TRUE(one.keys.empty());
}

TEST(StringKeys, RemappedExactly)
{
    // Many keys, and pairs that differ in one byte far into a long key:
    // every distinct string its own id, every id's key its string.
    std::string text;
    std::set<std::string> distinct;
    std::string longKey(5000, 'k');
    for (int i = 0; i < 100000; i++) {
        std::string key = "key" + std::to_string(i % 60000);
        if (i % 1000 == 0) {
            key = longKey;
            key[4000 + static_cast<std::size_t>(i % 7)] = 'x';
        }
        distinct.insert(key);
        text += key + "\n";
    }
    Trace t = csvOf(text, layoutOf("id=1", true));
    EXPECT_EQ(t.keys.size(), distinct.size());
    EXPECT_EQ(std::set<std::string>(t.keys.begin(), t.keys.end()), distinct);
    EXPECT_EQ(keysOf(t)[1000].substr(3996, 20), std::string(10, 'k') + "xkkkkkkkkk");

    KeyTextParser p = makeKeyTextParser("t.txt");
    feedKeyText(p, text.data(), text.size());
    Trace k = finishKeyText(p);
    EXPECT_EQ(keysOf(k), keysOf(t));
}

TEST(StringKeys, TextTokensAreKeysWhole)
{
    // 7w is a key of its own; # starts a comment, also right after a key.
    const std::string text = "7 7w a#b # a comment 8\n\t07 7\r\n#x\n\xff\x01";
    Keys want = {"7", "7w", "a", "07", "7", "\xff\x01"};
    for (std::size_t cut = 0; cut <= text.size(); cut++) {
        KeyTextParser p = makeKeyTextParser("t.txt");
        feedKeyText(p, text.data(), cut);
        feedKeyText(p, text.data() + cut, text.size() - cut);
        Trace t = finishKeyText(p);
        EXPECT_EQ(keysOf(t), want) << "cut at " << cut;
        EXPECT_FALSE(hasWrites(t));
    }
    EXPECT_EQ(keysOf(keyPageArguments({"a", "b", "a"})), (Keys{"a", "b", "a"}));
}

TEST(CsvColumns, BadSpecsAreUsageErrors)
{
    const struct {
        const char *spec;
        const char *message;
    } cases[] = {
        {"id=0",
         "bad --columns \"id=0\": the column of id must be a whole number from 1 to 4096 (columns count from 1)"},
        {"id=1,op=1", "bad --columns \"id=1,op=1\": id and op are both column 1"},
        {"id=1,id=2", "bad --columns \"id=1,id=2\": id is given twice"},
        {"offset=1", "bad --columns \"offset=1\": offset and size come together"},
        {"op=2", "bad --columns \"op=2\": name the id column, or the offset and size columns of block requests"},
        {"page=1", "bad --columns \"page=1\": \"page=1\" is not NAME=COLUMN with NAME one of id, op, offset, size"},
    };
    for (const auto &c : cases) {
        CsvLayout l;
        EXPECT_EQ(errorOf([&] { parseCsvColumns(c.spec, l); }), c.message);
    }
}

TEST(CsvProgram, ReadsMsrFromStandardInputAndZstd)
{
    // Disk 0's requests touch 0:0, then 0:1 and 0:2 (4097 bytes from 4096,
    // written), disk 1's 1:0 at the same offset, then 0:0 again: with one
    // frame all five fault, and 0:1 and 0:2 are written back as 0:2 and
    // 1:0 evict them.
    const std::string msr = "128166372003061629,hm,0,Read,0,4096,41286\r\n"
                            "128166372003061630,hm,0,Write,4096,4097,100\r\n"
                            "128166372003061631,hm,1,Read,0,512,100\r\n"
                            "128166372003061632,hm,0,Read,0,512,100\r\n";
    const std::vector<std::string> args = {"-f",       "1",  "-p", "fifo", "-o", "csv", "-q", "--no-provenance",
                                           "--format", "msr"};
    RunResult r = paging(with(args, {"-t", "-"}), msr);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("fifo,1,5,5,1.000000,2,"), std::string::npos) << r.out;

    RunResult bad = paging(with(args, {"-t", "-"}), msr + "1,hm,0,Flush,0,1,1\n");
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "paging: standard input:5: field 4: not an operation (R, Read, W or Write): \"Flush\"\n");

#ifdef PAGING_WITH_ZSTD
    if (paging({"--help"}).out.find("reads no zstd") != std::string::npos)
        GTEST_SKIP() << "the program is built without zstd";
    std::string packed(ZSTD_compressBound(msr.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), msr.data(), msr.size(), 3));
    const std::string path = temp("csv_trace.msr.zst");
    std::ofstream(path, std::ios::binary) << packed;
    RunResult z = paging(with(args, {"-t", path}));
    EXPECT_EQ(z.out, r.out) << z.err;
#endif
}

TEST(CsvProgram, UsageErrors)
{
    const std::string path = temp("csv_trace.csv");
    spit(path, "1,R\n");
    const struct {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-t", path, "--columns", "id=1"}, "--columns applies to --format csv"},
        {{"-t", path, "--format", "csv"}, "--format csv needs --columns"},
        {{"-t", path, "--format", "csv", "--columns", "id=1,op=1"}, "id and op are both column 1"},
        {{"-t", path, "--format", "csv", "--columns", "id=1", "--delimiter", "ab"}, "--delimiter takes one byte"},
        {{"-t", path, "--format", "msr", "--delimiter", ";"}, "--delimiter applies to --format csv"},
        {{"-t", path, "--header", "yes"}, "--header applies to --format csv and msr"},
        {{"-t", path, "--format", "rw", "--keys", "string"}, "--keys string applies to"},
        {{"-t", path, "--format", "msr", "--addresses"}, "--addresses is implied by block requests"},
        {{"-t", path, "--format", "csv", "--columns", "id=1", "--page-size", "512"}, "--page-size applies with"},
        {{"-t", path, "--max-expanded", "9"}, "--max-expanded applies to --format lackey and block requests"},
        {{"-t", path, "--format", "csv", "--columns", "id=1", "--max-expanded", "9"}, "--max-expanded applies to"},
        {{"-t", path, "--format", "msr", "--max-expanded", "0"}, "--max-expanded must be a whole number from 1"},
    };
    for (const auto &c : cases) {
        RunResult r = paging(c.args);
        EXPECT_EQ(r.status, 2) << c.message;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A tab delimiter, string keys on a text trace and as arguments.
    spit(path, "x\ta\tW\ny\tb\tR\n");
    RunResult tab = paging({"-t", path, "--format", "csv", "--columns", "id=2,op=3", "--delimiter", "tab", "--keys",
                            "string", "-f", "1", "-p", "fifo", "-o", "csv", "-q"});
    EXPECT_NE(tab.out.find("fifo,1,2,2,1.000000,1,"), std::string::npos) << tab.out << tab.err;
    RunResult args = paging({"--keys", "string", "-f", "1", "-p", "fifo", "-o", "csv", "-q", "a", "b", "a"});
    EXPECT_NE(args.out.find("fifo,1,3,3,1.000000,0,"), std::string::npos) << args.out << args.err;
}
