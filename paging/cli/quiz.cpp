#include "cli/quiz.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fmt/format.h>
#include <iostream>
#include <optional>
#include <string_view>

#include "analysis/experiment.h"
#include "analysis/next_uses.h"
#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/translate.h"
#include "core/error.h"
#include "core/rng.h"
#include "core/text.h"
#include "io/output_file.h"
#include "render/grid.h"
#include "render/step_explain.h"
#include "render/step_replay.h"

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

// The policies an exercise draws from when none is given.
constexpr const char *CLASSIC_POLICIES[] = {"fifo", "lru", "opt"};

enum class Ask { steps, total };

// One command line of paging quiz.
struct QuizOptions {
    QuizSettings settings;
    std::optional<std::uint64_t> seed; // none: from the clock
    std::uint64_t count = 1;
    Ask ask = Ask::steps;
    bool print = false;
    bool solution = false;
    std::optional<std::uint64_t> width;
};

// A string of q.length references to pages 0 .. q.pages-1, none twice in a
// row, holding target distinct pages: a page is drawn among those other than
// the one before, except that once the references left are just enough for
// the pages still missing, it is drawn among those.
std::vector<std::uint64_t> drawString(Rng &rng, const QuizSettings &q, std::uint64_t target)
{
    std::vector<std::uint64_t> refs;
    std::vector<bool> used(q.pages, false);
    std::uint64_t distinct = 0;
    for (std::uint64_t i = 0; i < q.length; i++) {
        std::uint64_t left = q.length - i;
        std::uint64_t page = 0;
        if (left <= target - distinct) {
            std::uint64_t pick = rngBelow(rng, q.pages - distinct);
            for (page = 0; used[page] || pick > 0; page++)
                if (!used[page])
                    pick--;
        } else {
            page = rngBelow(rng, q.pages - (i > 0 ? 1 : 0));
            if (i > 0 && page >= refs.back())
                page++;
        }
        if (!used[page]) {
            used[page] = true;
            distinct++;
        }
        refs.push_back(page);
    }
    return refs;
}

std::uint64_t hitsOf(const PolicyChoice &choice, const std::vector<std::uint64_t> &refs, std::uint64_t frames)
{
    Trace trace = traceOf(refs);
    SpillVector<std::uint32_t> next = nextUses(viewOf(trace));
    return refs.size() - runCounts(choice, viewOf(trace, next.data()), frames).faults;
}

// An exercise worked out: its trace and the run with its step table.
struct Solved {
    Trace trace;
    Summary summary;
    std::vector<std::string> reasons;             // one a step
    std::vector<std::vector<std::uint32_t>> tied; // a step's other victims the rule allows
    const StepTable &table() const { return summary.steps.front(); }
};

Solved solve(const Exercise &e)
{
    Solved s;
    s.trace = traceOf(e.refs);
    Experiment run{{e.policy}, {e.frames}, true, nullptr, std::nullopt, {}};
    s.summary = runExperiment(s.trace, run);
    s.reasons = explainSteps(s.summary, s.table(), s.trace);
    s.tied = tiedVictims(s.summary, s.table(), s.trace);
    return s;
}

// The pages of ids, as a choice among them: "2", "2 or 4", "2, 4 or 5".
std::string eitherOf(const Trace &trace, const std::vector<std::uint32_t> &ids)
{
    std::string out;
    for (std::size_t k = 0; k < ids.size(); k++)
        out += (k == 0 ? "" : k + 1 == ids.size() ? " or " : ", ") + pageName(trace, ids[k]);
    return out;
}

std::string joined(const std::vector<std::uint64_t> &refs)
{
    std::string text;
    for (std::uint64_t page : refs) {
        if (!text.empty())
            text += ' ';
        text += std::to_string(page);
    }
    return text;
}

std::string headingOf(const Exercise &e)
{
    return upperAscii(e.policy.def->name) + (e.policy.label != e.policy.def->name ? " (" + e.policy.label + ")" : "") +
           " with " + std::to_string(e.frames) + " frame" + (e.frames == 1 ? "" : "s");
}

// The policy's rule as an exercise states it: its rule with each {KEY}
// replaced by the value of the choice's parameter KEY.
std::string ruleOf(const PolicyChoice &choice)
{
    std::string text = choice.def->rule;
    for (std::size_t k = 0; k < choice.def->params.size(); k++) {
        const std::string key = std::string("{") + choice.def->params[k].name + "}";
        const std::string value = formatParam(choice.def->params[k], choice.params[k]);
        for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
            text.replace(at, key.size(), value);
    }
    return text;
}

// The rules every exercise is worked by, and the policy's own.
std::string rulesOf(const Exercise &e)
{
    return "The frames start empty, and a fault fills the lowest-numbered free frame.\n" +
           wrapText("Once the frames are full, " + upperAscii(e.policy.def->name) + " " + ruleOf(e.policy), 0,
                    QUIZ_TEXT_WIDTH) +
           "\n";
}

void writeExercise(std::FILE *out, const Exercise &e, const Solved &s, Ask ask, std::size_t width)
{
    std::string text = "Exercise (seed " + std::to_string(e.seed) + "): " + headingOf(e) + "\n";
    text += "References: " + joined(e.refs) + "\n" + rulesOf(e);
    if (ask == Ask::total) {
        text += "How many page faults are there?\n";
        static_cast<void>(std::fputs(text.c_str(), out));
        return;
    }
    text += "Fill in the page each frame holds after each reference, an F under each\nfault, and the page evicted "
            "under out. How many page faults are there?\n";
    static_cast<void>(std::fputs(text.c_str(), out));
    writeBlankGrid(out, s.summary, s.table(), s.trace, width);
}

void writeSolution(std::FILE *out, const Exercise &e, const Solved &s, std::size_t width)
{
    const Counts &c = s.table().result.counts;
    std::string text =
        "Solution (seed " + std::to_string(e.seed) + "): " + headingOf(e) + ", references " + joined(e.refs) + "\n";
    static_cast<void>(std::fputs(text.c_str(), out));
    writeGrids(out, s.summary, s.summary.steps, s.trace, width);
    text = "\n" + std::to_string(c.faults) + " page faults in " + std::to_string(e.refs.size()) + " references.\n";
    for (std::size_t i = 0; i < s.reasons.size(); i++)
        text += fmt::format("{:>4}  {}{}\n", i + 1, s.reasons[i],
                            s.tied[i].empty() ? "" : "; evicting " + eitherOf(s.trace, s.tied[i]) + " is right too");
    static_cast<void>(std::fputs(text.c_str(), out));
}

// The answer to one step: a hit, a fault into a free frame, or the page
// evicted.
struct Answer {
    enum Kind { hit, freeFrame, evicts, quit, unreadable } kind = unreadable;
    std::uint64_t page = 0;
};

Answer parseAnswer(const std::string &text)
{
    std::string word;
    for (char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            word += c;
    word = lowerAscii(word);
    Answer a;
    if (word == "h" || word == "hit")
        a.kind = Answer::hit;
    else if (word == "-" || word == "f" || word == "free")
        a.kind = Answer::freeFrame;
    else if (word == "q" || word == "quit")
        a.kind = Answer::quit;
    else if (parseDecimal(word, &a.page))
        a.kind = Answer::evicts;
    return a;
}

// Asks until an answer is readable, at most QUIZ_TRIES times; nothing when
// no answer could be read, quit at the end of input.
std::optional<Answer> ask(QuizConsole &c, const std::string &prompt, const std::string &help, bool number)
{
    Answer a;
    QuizReply r = askQuizLine(c, prompt, help, [&](const std::string &line) {
        a = parseAnswer(line);
        return a.kind == Answer::quit || (number ? a.kind == Answer::evicts : a.kind != Answer::unreadable);
    });
    if (r.kind == QuizReply::ended)
        return Answer{Answer::quit, 0};
    if (r.kind == QuizReply::unreadable)
        return std::nullopt;
    return a;
}

// The pages in the frames after each step, "-" for a free frame.
std::vector<std::string> framesAfter(const Solved &s)
{
    std::vector<std::string> after;
    replaySteps(s.summary, s.table(), s.trace,
                [&](std::size_t, const StepRecord &, std::uint32_t, const FrameReplay &replay) {
                    std::string text;
                    appendFrames(text, replay, s.table().frames, s.trace, ' ', "-");
                    after.push_back(text);
                });
    return after;
}

int quizSteps(QuizConsole &c, const Exercise &e, const Solved &s, std::size_t width)
{
    const StepResult &r = s.table().result;
    const std::string name = upperAscii(e.policy.def->name);
    quizSay(c, "For each reference, answer h for a hit, - for a fault into a free frame, or\nthe page " + name +
                   " evicts; q stops.\n\n");
    std::vector<std::string> after = framesAfter(s);
    std::uint64_t right = 0, asked = 0;
    for (std::size_t i = 0; i < r.steps.size(); i++) {
        std::string before = i == 0 ? "" : after[i - 1];
        if (i == 0)
            for (std::uint64_t f = 0; f < e.frames; f++)
                before += f == 0 ? "-" : " -";
        std::string prompt = "step " + std::to_string(i + 1) + " of " + std::to_string(r.steps.size()) + ": page " +
                             std::to_string(e.refs[i]) + ", frames [" + before + "]: ";
        std::optional<Answer> a =
            ask(c, prompt, "answer h (a hit), - (a fault into a free frame) or a page number", false);
        if (a && a->kind == Answer::quit) {
            quizSay(c, "Stopped at step " + std::to_string(i + 1) + " of " + std::to_string(r.steps.size()) +
                           ". Score so far: " + quizScore(right, asked, "step", "steps") + ".\n");
            return 0;
        }
        asked++;
        const StepRecord &step = r.steps[i];
        bool correct =
            a && (step.hit               ? a->kind == Answer::hit
                  : step.victim == NO_ID ? a->kind == Answer::freeFrame
                                         : a->kind == Answer::evicts && a->page == s.trace.pages[step.victim]);
        // Another victim the rule allows is right too; the quiz goes on from
        // the solution's frames, which the next prompt shows.
        bool allowed = a && !correct && a->kind == Answer::evicts &&
                       std::any_of(s.tied[i].begin(), s.tied[i].end(),
                                   [&](std::uint32_t id) { return s.trace.pages[id] == a->page; });
        right += correct || allowed;
        if (allowed)
            quizSay(c, "  right: " + std::to_string(a->page) + " may go as well; the solution evicts " +
                           pageName(s.trace, step.victim) + " and goes on from there\n");
        else
            quizSay(c, correct ? "  right\n" : "  no: " + s.reasons[i] + "\n");
    }
    quizSay(c, "\nThe worked grid:\n");
    writeGrids(c.out, s.summary, s.summary.steps, s.trace, width);
    quizSay(c, "\nScore: " + quizScore(right, asked, "step", "steps") + ".\n");
    return 0;
}

int quizTotal(QuizConsole &c, const Exercise &e, const Solved &s, std::size_t width)
{
    const std::uint64_t faults = s.table().result.counts.faults;
    std::optional<Answer> a = ask(c, "How many page faults are there? ", "answer with a number of faults", true);
    if (a && a->kind == Answer::quit) {
        quizSay(c, "Stopped. Score so far: 0 of 0 answers right.\n");
        return 0;
    }
    bool correct = a && a->page == faults;
    quizSay(c, correct ? "  right: " + std::to_string(faults) + " faults\n"
                       : "  no: " + upperAscii(e.policy.def->name) + " faults " + std::to_string(faults) + " times\n");
    quizSay(c, "\nThe worked grid:\n");
    writeGrids(c.out, s.summary, s.summary.steps, s.trace, width);
    quizSay(c, "\nScore: " + quizScore(correct ? 1 : 0, 1, "answer", "answers") + ".\n");
    return 0;
}

// The names of the policies an exercise can have, those whose victims can
// be worked out by hand (with a rule to state), as a message lists them.
std::string quizPolicyNames()
{
    std::string names;
    for (const PolicyDef *def : allPolicies())
        if (def->rule)
            names += (names.empty() ? "" : ", ") + std::string(def->name);
    return names;
}

// The policies --policy gives: a list as -p takes it (names in any case),
// or all, of policies an exercise can have only (all: every one of them).
// Fails with a usage error naming the policies an exercise can have.
std::vector<PolicyChoice> quizPolicies(const std::string &text)
{
    for (const std::string &item : splitOutsideParentheses(text, ',')) {
        const std::string written = item.substr(0, item.find('('));
        const std::string name = lowerAscii(written);
        const PolicyDef *def = policyNamed(name);
        if (def && def->variable)
            usageError("quiz: " + name +
                       " allocates frames as it goes; an exercise needs a policy of fixed allocation");
        if (def && !def->rule)
            usageError("quiz: " + name +
                       " draws its victims at random; an exercise needs a policy whose victims can be worked out "
                       "by hand");
        if (!def && name != "all")
            usageError("quiz: unknown policy " + quoteBytes(written) + " (known: " + quizPolicyNames() + ", all)");
    }
    std::vector<PolicyChoice> policies = parsePolicyList(text);
    policies.erase(std::remove_if(policies.begin(), policies.end(), [](const PolicyChoice &c) { return !c.def->rule; }),
                   policies.end());
    return policies;
}

std::optional<QuizOptions> parseQuizLine(int argc, const char *const *argv)
{
    QuizOptions o;
    std::string seedText, lengthText, pagesText, framesText, policyText, countText, widthText;
    std::string askText = "steps", topic;
    CLI::App app{"Draws an exercise in page replacement and asks it step by step on the terminal, or writes it "
                 "out with its solution.",
                 "paging quiz"};
    app.footer(R"(Each step is answered h for a hit, - (or f) for a fault into a free frame,
or the number of the page evicted; q or the end of input stops the quiz with
the score so far. A wrong answer is explained, and the quiz goes on from the
true frames. Where the policy's rule ties pages (OPT's pages never used
again, say), any of them is right, and the quiz goes on from the frames of
the solution's choice. Without --seed the seed comes from the clock and is
printed, so that the exercise can be drawn again.

Examples:
  paging quiz
  paging quiz --seed 7 --policy lru --frames 4 --length 16
  paging quiz --seed 100 --count 10 --print > exercises.txt
  paging quiz --seed 100 --count 10 --solution > solutions.txt)");
    app.add_option("--topic", topic,
                   "replacement, or translate (paging quiz --topic translate --help tells its options; default "
                   "replacement)")
        ->type_name("replacement|translate")
        ->check(CLI::IsMember({"replacement", "translate"}));
    CLI::Option *seed =
        app.add_option("--seed", seedText, "the exercise's seed (default drawn from the clock)")->type_name("N");
    CLI::Option *length =
        app.add_option("--length", lengthText, "references in the string (default 12)")->type_name("N");
    CLI::Option *pages = app.add_option("--pages", pagesText, "pages 0 .. N-1 drawn from (default 6)")->type_name("N");
    CLI::Option *frames = app.add_option("--frames", framesText, "frames (default 3)")->type_name("N");
    CLI::Option *policy = app.add_option("--policy", policyText,
                                         "policies to work by hand, comma-separated, or all; seeds take them in "
                                         "turn (default fifo,lru,opt)")
                              ->type_name("LIST");
    app.add_option("--ask", askText, "ask each step's result, or only the total of faults (default steps)")
        ->type_name("steps|total")
        ->check(CLI::IsMember({"steps", "total"}));
    app.add_flag("--print", o.print, "write the exercise, to hand out, instead of asking it");
    app.add_flag("--solution", o.solution, "write the exercise's worked solution");
    CLI::Option *count =
        app.add_option("--count", countText, "--print, --solution: K exercises, of seeds N .. N+K-1")->type_name("K");
    CLI::Option *width =
        app.add_option("--width", widthText, "columns the grids wrap at (default the terminal's, else 80)")
            ->type_name("N");
    setUpHelp(app, "Options");
    if (!parseCommand(app, argc, argv, "quiz: "))
        return std::nullopt;
    QuizSettings &q = o.settings;
    if (seed->count())
        o.seed = wholeInRange("--seed", seedText, 0, UINT64_MAX);
    if (length->count())
        q.length = wholeInRange("--length", lengthText, 2, MAX_QUIZ_LENGTH);
    if (pages->count())
        q.pages = wholeInRange("--pages", pagesText, 2, MAX_QUIZ_PAGES);
    if (frames->count())
        q.frames = wholeInRange("--frames", framesText, 1, MAX_QUIZ_FRAMES);
    if (q.frames >= q.pages)
        usageError("quiz: --frames " + std::to_string(q.frames) + " must be fewer than --pages " +
                   std::to_string(q.pages) + ", or nothing is ever evicted");
    if (q.frames >= q.length)
        usageError("quiz: --frames " + std::to_string(q.frames) + " must be fewer than --length " +
                   std::to_string(q.length) + ", or nothing is ever evicted");
    if (policy->count())
        q.policies = quizPolicies(policyText);
    o.ask = askText == "total" ? Ask::total : Ask::steps;
    if (count->count()) {
        if (!o.print && !o.solution)
            usageError("quiz: --count applies to --print and --solution");
        o.count = wholeInRange("--count", countText, 1, MAX_QUIZ_COUNT);
        if (o.seed && UINT64_MAX - *o.seed < o.count - 1)
            usageError("quiz: seeds " + std::to_string(*o.seed) + " and on run past " + std::to_string(UINT64_MAX));
    }
    if (width->count())
        o.width = wholeInRange("--width", widthText, MIN_GRID_WIDTH, MAX_GRID_WIDTH);
    return o;
}

} // namespace

QuizConsole standardConsole()
{
    return QuizConsole{stdin, stdout, !isatty(fileno(stdin))};
}

void quizSay(QuizConsole &c, const std::string &text)
{
    if (std::fputs(text.c_str(), c.out) < 0 || std::fflush(c.out) != 0)
        inputError(std::string("cannot write standard output: ") + std::strerror(errno));
}

namespace {

// Reads one answer line into line; false at the end of input with nothing
// read. A line of more than MAX_ANSWER_BYTES is no answer: line then holds
// its first MAX_ANSWER_BYTES + 1 bytes, and the rest is dropped up to the
// line's end, or up to MAX_ANSWER_LINE bytes in all (the next bytes being
// the next line), so that an input without line ends is still read a
// bounded line at a time. Fails with an input error when standard input
// cannot be read.
bool readLine(QuizConsole &c, std::string &line)
{
    line.clear();
    bool any = false;
    std::size_t length = 0;
    int ch = 0;
    while (length < MAX_ANSWER_LINE && (ch = std::fgetc(c.in)) != EOF) {
        any = true;
        if (ch == '\n')
            break;
        if (line.size() <= MAX_ANSWER_BYTES)
            line += static_cast<char>(ch);
        length++;
    }
    if (ch == EOF && std::ferror(c.in))
        inputError(std::string("cannot read standard input: ") + std::strerror(errno));
    if (!any)
        return false;
    if (c.echo) {
        std::string shown;
        for (char b : line.substr(0, MAX_ANSWER_BYTES))
            shown += std::isprint(static_cast<unsigned char>(b)) ? b : '?';
        quizSay(c, shown + (line.size() > MAX_ANSWER_BYTES ? "...\n" : "\n"));
    }
    return true;
}

} // namespace

QuizReply askQuizLine(QuizConsole &c, const std::string &prompt, const std::string &help,
                      const std::function<bool(const std::string &)> &readable)
{
    std::string line;
    for (int tries = 0; tries < QUIZ_TRIES; tries++) {
        quizSay(c, prompt);
        if (!readLine(c, line)) {
            quizSay(c, "\n");
            return QuizReply{QuizReply::ended, ""};
        }
        if (line.size() <= MAX_ANSWER_BYTES && readable(line))
            return QuizReply{QuizReply::answered, line};
        quizSay(c, "  " + help + "\n");
    }
    return QuizReply{QuizReply::unreadable, ""};
}

std::string quizScore(std::uint64_t right, std::uint64_t asked, const char *one, const char *many)
{
    return std::to_string(right) + " of " + std::to_string(asked) + " " + (asked == 1 ? one : many) + " right";
}

std::uint64_t quizClockSeed()
{
    Rng mix = makeRng(static_cast<std::uint64_t>(std::chrono::system_clock::now().time_since_epoch().count()));
    return rngNext(mix) % CLOCK_SEEDS;
}

Exercise drawExercise(const QuizSettings &q, std::uint64_t seed)
{
    Rng rng = makeRng(seed);
    Exercise e;
    e.seed = seed;
    e.frames = q.frames;
    // Seeds take the policies in turn, so that the exercises of seeds N ..
    // N+K-1 share them out evenly. The generator still makes the draws
    // among the classic policies and among a list of several, unused, so
    // that a seed's string depends on the policy alone, as it did when they
    // picked it.
    static_cast<void>(rngBelow(rng, std::size(CLASSIC_POLICIES)));
    if (q.policies.size() > 1)
        static_cast<void>(rngBelow(rng, q.policies.size()));
    if (q.policies.empty())
        e.policy = defaultChoice(*policyNamed(CLASSIC_POLICIES[seed % std::size(CLASSIC_POLICIES)]));
    else
        e.policy = q.policies[seed % q.policies.size()];
    seedUnlessGiven(e.policy, seed);
    const std::uint64_t target = q.length >= q.pages ? q.pages : q.frames + 1;
    for (int draw = 0; draw < QUIZ_DRAWS; draw++) {
        std::vector<std::uint64_t> refs = drawString(rng, q, target);
        bool enough = hitsOf(e.policy, refs, q.frames) >= QUIZ_HITS;
        if (draw == 0 || enough)
            e.refs = std::move(refs);
        if (enough)
            break;
    }
    return e;
}

namespace {

// The topic a quiz's command line asks for: --topic's value, "" without it.
std::string topicOf(int argc, const char *const *argv)
{
    std::string topic;
    for (int i = 1; i < argc; i++) {
        std::string_view arg = argv[i];
        if (arg == "--")
            break;
        if (arg == "--topic" && i + 1 < argc)
            topic = argv[++i];
        else if (arg.rfind("--topic=", 0) == 0)
            topic = std::string(arg.substr(8));
    }
    return topic;
}

} // namespace

int quizMain(int argc, const char *const *argv)
{
    if (topicOf(argc, argv) == "translate")
        return translateQuizMain(argc, argv);
    std::optional<QuizOptions> parsed = parseQuizLine(argc, argv);
    if (!parsed) {
        std::cout.flush();
        if (!std::cout)
            inputError(std::string("cannot write standard output: ") + std::strerror(errno));
        return 0;
    }
    const QuizOptions &o = *parsed;
    const bool fromClock = !o.seed;
    const std::uint64_t first = o.seed ? *o.seed : quizClockSeed();
    std::size_t width = o.width ? static_cast<std::size_t>(*o.width) : terminalColumns();
    if (width < MIN_GRID_WIDTH)
        width = DEFAULT_GRID_WIDTH;
    if (o.print || o.solution) {
        writeWholeFile("-", [&](std::FILE *out) {
            for (std::uint64_t k = 0; k < o.count; k++) {
                Exercise e = drawExercise(o.settings, first + k);
                Solved s = solve(e);
                if (k > 0)
                    static_cast<void>(std::fputs("\n\n", out));
                if (o.print)
                    writeExercise(out, e, s, o.ask, width);
                if (o.print && o.solution)
                    static_cast<void>(std::fputs("\n", out));
                if (o.solution)
                    writeSolution(out, e, s, width);
            }
        });
        return 0;
    }
    QuizConsole c = standardConsole();
    Exercise e = drawExercise(o.settings, first);
    Solved s = solve(e);
    std::string head = "Exercise (seed " + std::to_string(first) + "): " + headingOf(e) + "\n";
    if (fromClock)
        head += "(paging quiz --seed " + std::to_string(first) + " draws it again)\n";
    quizSay(c, head + "References: " + joined(e.refs) + "\n" + rulesOf(e) + "\n");
    return o.ask == Ask::total ? quizTotal(c, e, s, width) : quizSteps(c, e, s, width);
}
