// The --html page as a file: what paging writes and refuses, the limits at
// their edges, and text from the trace that must not become markup. The
// page in a browser is tests/browser/viewer.test.js.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "analysis/experiment.h"
#include "cli/options.h"
#include "core/error.h"
#include "io/csv_trace.h"
#include "io/readers.h"
#include "process.h"
#include "program_run.h"
#include "render/html.h"

namespace {

const std::vector<std::string> TEXTBOOK = {"7", "0", "1", "2", "0", "3", "0", "4", "2", "3",
                                           "0", "3", "2", "1", "2", "0", "1", "7", "0", "1"};

// The page writeHtml makes of an experiment over trace.
std::string pageOf(const Trace &trace, const std::string &policies, const std::string &frames,
                   const std::string &source = "test")
{
    Experiment e{parsePolicyList(policies), parseFrameList(frames), true, nullptr, std::nullopt, {}};
    Summary s = runExperiment(trace, e);
    checkHtml(s, s.steps);
    std::FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    writeHtml(f, s, s.steps, trace, source);
    std::string text;
    std::rewind(f);
    char block[4096];
    std::size_t got;
    while ((got = std::fread(block, 1, sizeof block, f)) > 0)
        text.append(block, got);
    static_cast<void>(std::fclose(f));
    return text;
}

std::size_t count(const std::string &text, const std::string &what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

} // namespace

// One grid a policy and frame count, a column a step; the summary and
// the chart only where there is a line; nothing that loads.
TEST(HtmlPage, GridsSummaryAndChart)
{
    Trace trace = tracePageArguments(TEXTBOOK, 1);
    std::string one = pageOf(trace, "fifo,lru,opt", "3");
    EXPECT_EQ(count(one, "<section class=\"grid\""), 3u);
    EXPECT_EQ(count(one, "<div class=\"c\">") + count(one, "<div class=\"c warm\">"), 3u * TEXTBOOK.size());
    EXPECT_NE(one.find("<h2>fifo with 3 frames<span class=\"total\">: 15 faults</span></h2>"), std::string::npos);
    EXPECT_EQ(one.find("<svg"), std::string::npos);
    EXPECT_NE(one.find("Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-"),
              std::string::npos);
    // No address anywhere: the page fetches nothing.
    EXPECT_FALSE(std::regex_search(one, std::regex("(src|href)=|url\\(|https?:|@import")));

    Trace belady = tracePageArguments({"1", "2", "3", "4", "1", "2", "5", "1", "2", "3", "4", "5"}, 1);
    std::string two = pageOf(belady, "fifo", "3,4");
    EXPECT_EQ(count(two, "<svg"), 1u);
    EXPECT_EQ(two.find("<?xml"), std::string::npos);
    EXPECT_EQ(count(two, "class=\"anomaly\""), 1u);
    EXPECT_NE(two.find("<td class=\"anomaly\">10</td>"), std::string::npos);
}

// Keys, sentences and the source name carry markup and a script's end:
// every one lands escaped, and the page's own two script elements are the
// only ones.
TEST(HtmlPage, TraceTextIsEscaped)
{
    const std::string path = temp("html_keys.txt");
    spit(path, "</script><script>alert(1)</script>\n<b>&amp;\n'x'\n</script><script>alert(1)</script>\n<!--\n");
    Trace trace = readKeyTextTrace(path, {});
    std::string page = pageOf(trace, "lru", "2", "t\"<i>\xff\x01.txt");
    EXPECT_EQ(count(page, "<script"), 2u);
    EXPECT_EQ(count(page, "</script>"), 2u);
    EXPECT_EQ(page.find("<b>"), std::string::npos);
    EXPECT_EQ(page.find("<i>"), std::string::npos);
    EXPECT_EQ(page.find("<!--"), std::string::npos);
    EXPECT_NE(page.find("&lt;/script&gt;&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.find("\\u003c/script\\u003e"), std::string::npos);
    EXPECT_NE(page.find("t&quot;&lt;i&gt;\\xff\\x01.txt"), std::string::npos);
}

// The limits at their edges: MAX_HTML_REFERENCES, and MAX_HTML_CELLS
// before the run (fixed allocation: frames + 4 cells a step) and after it.
TEST(HtmlPage, LimitsAtTheirEdges)
{
    std::vector<PolicyChoice> lru = parsePolicyList("lru");
    EXPECT_NO_THROW(checkHtmlTrace(MAX_HTML_REFERENCES, lru, {1}));
    EXPECT_THROW(checkHtmlTrace(MAX_HTML_REFERENCES + 1, lru, {1}), PagingError);
    // 1000 references x (21 + 4) cells = 25000 each grid: two fit, a third does not.
    EXPECT_NO_THROW(checkHtmlTrace(1000, parsePolicyList("fifo,lru"), {21}));
    EXPECT_THROW(checkHtmlTrace(1000, parsePolicyList("fifo,lru,opt"), {21}), PagingError);
    try {
        checkHtmlTrace(MAX_HTML_REFERENCES + 1, lru, {1});
    } catch (const PagingError &e) {
        EXPECT_EQ(e.status, EXIT_USAGE);
        EXPECT_NE(std::string(e.what()).find("-o csv --steps"), std::string::npos);
    }
}

// The program: --html writes the page and leaves the results as they were
// (step tables only with --steps); bad combinations and outputs fail
// cleanly, leaving nothing behind.
TEST(HtmlProgram, WritesThePageBesideTheResults)
{
    const std::string page = temp("html_page.html");
    static_cast<void>(std::remove(page.c_str()));
    RunResult plain = paging(with({"-q", "-f", "3", "-p", "fifo"}, TEXTBOOK));
    RunResult r = paging(with({"-q", "-f", "3", "-p", "fifo", "--html", page}, TEXTBOOK));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(slurp(page).rfind("<!DOCTYPE html>", 0), 0u);
    EXPECT_EQ(slurp(page).substr(slurp(page).size() - 8), "</html>\n");

    RunResult steps = paging(with({"-q", "-f", "3", "-p", "fifo", "--steps", "--html", page}, TEXTBOOK));
    EXPECT_EQ(steps.out, paging(with({"-q", "-f", "3", "-p", "fifo", "--steps"}, TEXTBOOK)).out);

    RunResult out = paging(with({"-q", "-f", "3", "-p", "fifo", "--html", "-"}, TEXTBOOK));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(out.out.rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(HtmlProgram, RefusesWhatItCannotShow)
{
    const std::string page = temp("html_refused.html");
    const std::string trace = temp("html_trace.txt");
    spit(trace, "1 2 3\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        const char *says;
    };
    const Case cases[] = {
        {{"-g", "uniform:2001:10", "--html", page}, 2, "at most 2000 references, not 2001"},
        {{"-g", "uniform:2000:10", "-p", "all", "-f", "1-8", "--html", page}, 2, "grid cells"},
        {{"-f", "65", "--html", page, "1", "2"}, 2, "at most 64 frame rows"},
        {{"--analyze", "--html", page, "1", "2"}, 2, "--html does not apply"},
        {{"--sample", "0.5", "-t", trace, "--html", page}, 2, "leave out --sample"},
        {{"--html", page, "--plot", page, "-f", "1,2", "1", "2"}, 2, "name the same file"},
        {{"-t", trace, "--html", trace}, 2, "names the trace being read"},
        {{"--html", "", "1"}, 2, "needs a non-empty argument"},
        {{"--html", "/dev/full", "1", "2"}, 1, "/dev/full"},
        {{"--html", testing::TempDir(), "1", "2"}, 1, ""},
        {{"--html", temp("no_such_dir/page.html"), "1", "2"}, 1, "no_such_dir"},
    };
    for (const Case &c : cases) {
        static_cast<void>(std::remove(page.c_str()));
        RunResult r = paging(with({"-q"}, c.args));
        EXPECT_EQ(r.status, c.status) << c.args[1] << ": " << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.err.rfind("paging: ", 0), 0u) << r.err;
        EXPECT_FALSE(exists(page)) << c.args[1];
    }
    EXPECT_EQ(slurp(trace), "1 2 3\n");
}
