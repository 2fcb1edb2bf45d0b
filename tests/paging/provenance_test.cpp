// The provenance record: the hash taken while an input is read, the frame
// list written back as -f takes it, the csv line and json object, and runs
// repeated from what the record says.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <xxhash.h>

#include "cli/options.h"
#include "core/error.h"
#include "core/provenance.h"
#include "core/rng.h"
#include "io/input_file.h"
#include "io/readers.h"
#include "process.h"
#include "program_run.h"

#ifdef PAGING_WITH_ZSTD
#include <zstd.h>
#endif

namespace {

std::uint64_t xxh3(const std::string &bytes)
{
    return XXH3_64bits(bytes.data(), bytes.size());
}

// The words of a provenance line after "#".
std::vector<std::string> wordsOf(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 2; i < line.size(); i++) {
        if (line[i] == ' ') {
            words.push_back(word);
            word.clear();
        } else {
            word += line[i];
        }
    }
    words.push_back(word);
    return words;
}

// The value after key among a line's words, or "" when key is not there.
std::string valueOf(const std::vector<std::string> &words, const std::string &key)
{
    for (std::size_t i = 3; i + 1 < words.size(); i++)
        if (words[i] == key)
            return words[i + 1];
    return "";
}

TEST(Provenance, HashIsXxh3OfTheBytesAsRead)
{
    EXPECT_EQ(hashHex(XXH3_64bits(nullptr, 0)), "2d06800538d394c2");

    // Longer than READ_BLOCK, so that the hash runs over several pieces.
    Rng rng = makeRng(5);
    std::string text;
    while (text.size() < 2 * READ_BLOCK + 12345)
        text += std::to_string(rngBelow(rng, 1000)) + (rngBelow(rng, 4) == 0 ? "w\n" : "\n");
    const std::string path = temp("provenance.txt");
    spit(path, text);
    readTextTrace(path, 1);
    std::optional<InputDigest> d = lastInputDigest();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->path, path);
    EXPECT_FALSE(d->compressed);
    EXPECT_EQ(d->bytes, text.size());
    EXPECT_EQ(d->hash, xxh3(text));
    EXPECT_EQ(d->contentHash, d->hash);

    // A read that fails leaves the digest of the last whole one.
    spit(temp("provenance_bad.txt"), "1 2 x\n");
    EXPECT_THROW(readTextTrace(temp("provenance_bad.txt"), 1), PagingError);
    EXPECT_EQ(lastInputDigest()->path, path);

#ifdef PAGING_WITH_ZSTD
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
    const std::string zpath = temp("provenance.txt.zst");
    std::ofstream(zpath, std::ios::binary) << packed;
    readTextTrace(zpath, 1);
    d = lastInputDigest();
    ASSERT_TRUE(d);
    EXPECT_TRUE(d->compressed);
    EXPECT_EQ(d->bytes, packed.size());
    EXPECT_EQ(d->hash, xxh3(packed));
    EXPECT_EQ(d->contentBytes, text.size());
    EXPECT_EQ(d->contentHash, xxh3(text));
#endif
}

TEST(Provenance, FrameListsReadBackAsTheyWere)
{
    const struct {
        std::vector<std::uint64_t> frames;
        const char *text;
    } cases[] = {
        {{5}, "5"},
        {{1, 2}, "1,2"},
        {{1, 2, 3, 4, 5, 6, 7, 8}, "1-8"},
        {{1, 2, 4, 8}, "1,2,4,8"},
        {{10, 20, 30, 40, 50, 200}, "10-50:10,200"},
        {{1, 2, 3, 5, 7, 9}, "1-3,5-9:2"},
        {{1, 3, 4, 5}, "1,3-5"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(frameListText(c.frames), c.text);
    Rng rng = makeRng(9);
    for (int round = 0; round < 300; round++) {
        std::vector<std::uint64_t> frames;
        for (std::uint64_t f = 1 + rngBelow(rng, 3); frames.size() < 1 + rngBelow(rng, 40); f += 1 + rngBelow(rng, 3))
            frames.push_back(f);
        EXPECT_EQ(parseFrameList(frameListText(frames)), frames) << frameListText(frames);
    }
}

TEST(Provenance, LineAndObjectOfARecord)
{
    Provenance p;
    p.version = "1.2.3";
    p.commit = "abc1234";
    p.input = ProvenanceInput{"my trace%\t.zst", true, 10, 0xabc, 20, 0x1234567890abcdefull};
    p.settings = {{"format", "csv", false}, {"delimiter", " ", false}, {"page-size", "4096", true}};
    p.policies = {"lru", "aging(period=8,bits=4)"};
    p.frames = "1-8";
    EXPECT_EQ(provenanceComment(p),
              "# paging 1.2.3 (abc1234) input my%20trace%25%09.zst bytes 10 xxh3 0000000000000abc "
              "content-bytes 20 content-xxh3 1234567890abcdef format csv delimiter %20 "
              "page-size 4096 policies lru;aging(period=8,bits=4) frames 1-8");
    nlohmann::json doc = nlohmann::json::parse(provenanceJson(p));
    EXPECT_EQ(doc["paging"], "1.2.3");
    EXPECT_EQ(doc["input"]["name"], "my trace%\t.zst");
    EXPECT_EQ(doc["input"]["compressed"], true);
    EXPECT_EQ(doc["input"]["xxh3"], "0000000000000abc");
    EXPECT_EQ(doc["input"]["content_bytes"], 20);
    EXPECT_EQ(doc["delimiter"], " ");
    EXPECT_EQ(doc["page_size"], 4096);
    EXPECT_EQ(doc["policies"], nlohmann::json::array({"lru", "aging(period=8,bits=4)"}));
    EXPECT_EQ(doc["frames"], "1-8");
}

// Every name of the line is followed by one value, whatever the run leaves
// empty (--analyze has no policies, and without -f no frames); the json
// object leaves the same out.
TEST(ProvenanceProgram, EveryNameHasItsValue)
{
    const std::set<std::string> names = {"input",    "bytes",     "xxh3",   "content-bytes", "content-xxh3",
                                         "generate", "arguments", "pages",  "format",        "page-size",
                                         "columns",  "delimiter", "header", "instructions",  "keys",
                                         "writes",   "seed",      "warmup", "policies",      "frames"};
    const std::string path = temp("provenance_pairs.csv");
    spit(path, "1 a\n2 b\n1 c\n");
    const struct {
        std::vector<std::string> args;
        const char *policies; // the value expected, "" for none
        const char *frames;
    } cases[] = {
        {{"--analyze", "-g", "uniform:100:10"}, "", ""},
        {{"--analyze", "-f", "2,4", "1", "2", "1"}, "", "2,4"},
        {{"--analyze", "-t", path, "--format", "csv", "--columns", "id=1", "--delimiter", " "}, "", ""},
        {{"-p", "lru", "-f", "2", "1", "2", "1"}, "lru", "2"},
    };
    for (const auto &c : cases) {
        RunResult csv = paging(with(c.args, {"-q", "-o", "csv", "--provenance"}));
        ASSERT_EQ(csv.status, 0) << csv.err;
        const std::string line = splitLines(csv.out)[0];
        std::vector<std::string> words = wordsOf(line);
        ASSERT_GE(words.size(), 3u) << line;
        EXPECT_EQ((words.size() - 3) % 2, 0u) << line;
        for (std::size_t i = 3; i < words.size(); i += 2) {
            EXPECT_TRUE(names.count(words[i])) << words[i] << " in " << line;
            ASSERT_LT(i + 1, words.size()) << line;
            EXPECT_NE(words[i + 1], "") << words[i] << " in " << line;
        }
        EXPECT_EQ(valueOf(words, "policies"), c.policies) << line;
        EXPECT_EQ(valueOf(words, "frames"), c.frames) << line;

        RunResult json = paging(with(c.args, {"-q", "-o", "json"}));
        ASSERT_EQ(json.status, 0) << json.err;
        nlohmann::json p = nlohmann::json::parse(json.out)["provenance"];
        for (const auto &[key, value] : p.items())
            EXPECT_TRUE(value != "" && value != nlohmann::json::array()) << key << " in " << p;
        EXPECT_EQ(p.contains("policies"), *c.policies != '\0') << p;
        EXPECT_EQ(p.contains("frames"), *c.frames != '\0') << p;
    }
}

TEST(ProvenanceProgram, CsvAndJsonRecordTheRun)
{
    const std::string text = "1 2 3w 1\n4 1 2 5 1 2 3 4 5\n";
    const std::string path = temp("provenance_run.txt");
    spit(path, text);
    const std::vector<std::string> args = {"-q",       "-t", path,     "-p", "lru,random,aging(bits=4)", "-f", "1-4,8",
                                           "--warmup", "2",  "--seed", "7"};
    RunResult csv = paging(with(args, {"-o", "csv", "--provenance"}));
    ASSERT_EQ(csv.status, 0) << csv.err;
    std::vector<std::string> lines = splitLines(csv.out);
    std::vector<std::string> words = wordsOf(lines[0]);
    ASSERT_GE(words.size(), 4u) << lines[0];
    EXPECT_EQ(words[0], "paging");
    EXPECT_EQ(lines[0].substr(lines[0].find(") ")),
              ") input " + path + " bytes " + std::to_string(text.size()) + " xxh3 " + hashHex(xxh3(text)) +
                  " format text seed 7 warmup 2 policies lru;random(seed=7);aging(period=8,bits=4) frames 1-4,8");
    const std::string commit = words[2].substr(1, words[2].size() - 2);
    EXPECT_TRUE(commit == "unknown" ||
                (commit.size() >= 7 && commit.find_first_not_of("0123456789abcdef") == std::string::npos))
        << commit;
    EXPECT_EQ(lines[1].rfind("policy,frames,", 0), 0u);

    RunResult json = paging(with(args, {"-o", "json"}));
    nlohmann::json p = nlohmann::json::parse(json.out)["provenance"];
    EXPECT_EQ(p["paging"], words[1]);
    EXPECT_EQ(p["input"]["bytes"], text.size());
    EXPECT_EQ(p["input"]["xxh3"], hashHex(xxh3(text)));
    EXPECT_EQ(p["warmup"], 2);
    EXPECT_EQ(p["policies"][1], "random(seed=7)");

    // csv opens with its header unless --provenance is given, as the tools
    // that load csv want; --no-provenance leaves the results alone and drops
    // json's record.
    RunResult bare = paging(with(args, {"-o", "csv"}));
    EXPECT_EQ(bare.out, csv.out.substr(lines[0].size() + 1));
    EXPECT_EQ(paging(with(args, {"-o", "csv", "--no-provenance"})).out, bare.out);
    EXPECT_EQ(paging(with(args, {"-o", "csv", "--provenance", "--no-provenance"})).status, 2);
    EXPECT_EQ(paging(with(args, {"--provenance"})).status, 2);
    EXPECT_FALSE(
        nlohmann::json::parse(paging(with(args, {"-o", "json", "--no-provenance"})).out).contains("provenance"));
    // Text results carry none.
    EXPECT_EQ(paging(with(args, {"-o", "text"})).out.find("xxh3"), std::string::npos);
}

// What the record says is enough to run again: the source, the settings
// and the policies and frames written out give the same results.
TEST(ProvenanceProgram, RecordedRunsRunAgain)
{
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> again; // the options the record gives, as paging takes them
    } cases[] = {
        {{"-g", "lab", "-p", "random,lru-k", "-f", "2-6"}, {}},
        {{"-g", "zipf:3000:200:0.9:4", "--writes", "0.25", "--seed", "3", "-p", "wsclock,random", "-f", "10-40:10"},
         {"--writes", "0.25"}},
    };
    for (const auto &c : cases) {
        RunResult first = paging(with(c.args, {"-q", "-o", "json"}));
        ASSERT_EQ(first.status, 0) << first.err;
        nlohmann::json doc = nlohmann::json::parse(first.out);
        nlohmann::json p = doc["provenance"];
        std::string policies;
        for (const auto &label : p["policies"]) {
            if (!policies.empty())
                policies += ',';
            policies += label.get<std::string>();
        }
        std::vector<std::string> again = {"-q",
                                          "-o",
                                          "json",
                                          "-g",
                                          p["generate"].get<std::string>(),
                                          "--seed",
                                          std::to_string(p["seed"].get<std::uint64_t>()),
                                          "-p",
                                          policies,
                                          "-f",
                                          p["frames"].get<std::string>()};
        RunResult second = paging(with(again, c.again));
        ASSERT_EQ(second.status, 0) << second.err;
        nlohmann::json redo = nlohmann::json::parse(second.out);
        EXPECT_EQ(redo["references"], doc["references"]);
        ASSERT_EQ(redo["results"].size(), doc["results"].size());
        for (std::size_t i = 0; i < doc["results"].size(); i++) {
            EXPECT_EQ(redo["results"][i]["faults"], doc["results"][i]["faults"]) << i;
            EXPECT_EQ(redo["results"][i]["writebacks"], doc["results"][i]["writebacks"]) << i;
        }
    }
    // A lab workload drawn from the clock records the seed it drew.
    RunResult lab = paging({"-q", "-g", "lab", "-o", "json"});
    nlohmann::json p = nlohmann::json::parse(lab.out)["provenance"];
    EXPECT_EQ(p["generate"].get<std::string>().rfind("lab:", 0), 0u) << p;
}

TEST(ProvenanceProgram, CompressedInputsAndStandardInput)
{
    const std::string text = "7 0 1 2 0 3 0 4 2 3 0 3 2\n";
    RunResult in = paging({"-q", "-t", "-", "-f", "3", "-o", "csv", "--provenance"}, text);
    std::vector<std::string> words = wordsOf(splitLines(in.out)[0]);
    EXPECT_EQ(valueOf(words, "input"), "-");
    EXPECT_EQ(valueOf(words, "bytes"), std::to_string(text.size()));
    EXPECT_EQ(valueOf(words, "xxh3"), hashHex(xxh3(text)));
    EXPECT_EQ(valueOf(words, "content-bytes"), "");
#ifdef PAGING_WITH_ZSTD
    if (paging({"--help"}).out.find("reads no zstd") != std::string::npos)
        GTEST_SKIP() << "the program is built without zstd";
    std::string packed(ZSTD_compressBound(text.size()), '\0');
    packed.resize(ZSTD_compress(packed.data(), packed.size(), text.data(), text.size(), 3));
    const std::string path = temp("provenance name.txt.zst");
    std::ofstream(path, std::ios::binary) << packed;
    RunResult z = paging({"-q", "-t", path, "-f", "3", "-o", "csv", "--provenance"});
    words = wordsOf(splitLines(z.out)[0]);
    std::string shown = path;
    shown.replace(shown.find(' '), 1, "%20");
    EXPECT_EQ(valueOf(words, "input"), shown);
    EXPECT_EQ(valueOf(words, "bytes"), std::to_string(packed.size()));
    EXPECT_EQ(valueOf(words, "xxh3"), hashHex(xxh3(packed)));
    EXPECT_EQ(valueOf(words, "content-bytes"), std::to_string(text.size()));
    EXPECT_EQ(valueOf(words, "content-xxh3"), hashHex(xxh3(text)));
    std::remove(path.c_str());

    // Standard input, and a file named without .zst, are decompressed when
    // they open with a zstd frame's magic number: the results are those of
    // the plain text.
    const std::string plainResults = in.out.substr(in.out.find('\n'));
    const std::string bin = temp("provenance packed.bin");
    std::ofstream(bin, std::ios::binary) << packed;
    for (const std::string &source : {std::string("-"), bin}) {
        RunResult r = paging({"-q", "-t", source, "-f", "3", "-o", "csv", "--provenance"}, packed);
        ASSERT_EQ(r.status, 0) << source << ": " << r.err;
        EXPECT_EQ(r.out.substr(r.out.find('\n')), plainResults) << source;
        words = wordsOf(splitLines(r.out)[0]);
        EXPECT_EQ(valueOf(words, "bytes"), std::to_string(packed.size())) << source;
        EXPECT_EQ(valueOf(words, "content-bytes"), std::to_string(text.size())) << source;
    }
    std::remove(bin.c_str());
#endif
}

} // namespace
