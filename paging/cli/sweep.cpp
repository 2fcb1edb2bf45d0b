// paging sweep: reading a sweep file into tasks, and running one task.
//
// A task's command line is built as an argv vector and goes through
// parseCommandLine and runOptions like any other run; no text of the sweep
// file ever reaches a shell.
#include "cli/sweep.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string_view>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "cli/command_line.h"
#include "cli/options.h"
#include "cli/run.h"
#include "core/error.h"
#include "core/limits.h"
#include "core/provenance.h"
#include "core/text.h"
#include "io/input_file.h"
#include "io/output_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// How a value of the sweep file becomes an option's argument.
enum class ValueKind {
    text,  // a string
    whole, // a whole number, or a string the option parses
    real,  // a number, or a string the option parses
    on,    // true adds the flag, false leaves it out
    off,   // false adds the flag, true leaves it out
};

// A key of the sweep file that stands for one option of the command line.
struct KeyRule {
    const char *key;
    const char *flag; // the long option, without "=VALUE"
    ValueKind kind;
};

const KeyRule TRACE_KEYS[] = {
    {"format", "--format", ValueKind::text},       {"columns", "--columns", ValueKind::text},
    {"delimiter", "--delimiter", ValueKind::text}, {"header", "--header", ValueKind::text},
    {"keys", "--keys", ValueKind::text},           {"page_size", "--page-size", ValueKind::whole},
    {"addresses", "--addresses", ValueKind::on},   {"instructions", "--no-instructions", ValueKind::off},
    {"writes", "--writes", ValueKind::real},       {"max_expanded", "--max-expanded", ValueKind::whole},
};

// Keys of the "options" object, which hold for every task. readSweep puts their arguments after
// --policy and --frames, and row order matters here as it does in TRACE_KEYS.
const KeyRule OPTION_KEYS[] = {
    {"warmup", "--warmup", ValueKind::whole},
    {"sample", "--sample", ValueKind::real},
    {"sample_size", "--sample-size", ValueKind::whole},
    {"seed", "--seed", ValueKind::whole},
};

// Callers rely on this never returning: argumentOf, for one, ends with it and has no return value
// after it.
[[noreturn]] void sweepError(const std::string &file, const std::string &message)
{
    inputError("sweep " + printableName(file) + ": " + message);
}

// "paging: message" on standard error, for what a run tells without failing.
void notice(const std::string &message)
{
    // Flushing standard output first keeps the two streams in order when both go to one terminal
    // or log.
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fprintf(stderr, "paging: %s\n", message.c_str()));
}

// The sweep file's bytes, at most MAX_SWEEP_FILE_BYTES; hash receives their
// XXH3-64.
std::string readSweepText(const std::string &file, std::uint64_t *hash)
{
    InputFile in = openInputFile(file);
    std::string text = readAllText(in, MAX_SWEEP_FILE_BYTES, [&] {
        sweepError(file, "larger than " + std::to_string(MAX_SWEEP_FILE_BYTES >> 20) + " MiB");
    });
    std::optional<InputDigest> d = lastInputDigest();
    *hash = d && d->path == file ? d->contentHash : 0;
    return text;
}

// The document, refusing a key given twice in one object (the later would
// silently win).
json parseSweepJson(const std::string &file, const std::string &text)
{
    // A stack with one set of keys for each object now open. The same key in two different objects
    // is fine: {"a":{"x":1},"b":{"x":2}} passes, while {"x":1,"x":2} does not.
    std::vector<std::set<std::string>> open;
    std::string repeated;
    // The callback only records the first repeated key and lets the parse go on, so a syntax error
    // anywhere in the text is reported ahead of a repeated key.
    json::parser_callback_t watch = [&](int, json::parse_event_t event, json &parsed) {
        if (event == json::parse_event_t::object_start)
            open.emplace_back();
        else if (event == json::parse_event_t::object_end && !open.empty())
            open.pop_back();
        else if (event == json::parse_event_t::key && !open.empty() &&
                 !open.back().insert(parsed.get<std::string>()).second && repeated.empty())
            repeated = parsed.get<std::string>();
        // Returning true keeps the value; false would make the parser drop it from the document.
        return true;
    };
    json doc;
    try {
        doc = json::parse(text, watch);
    } catch (const json::exception &e) {
        sweepError(file, "not json: " + printableName(e.what()));
    }
    if (!repeated.empty())
        sweepError(file, "key " + quoteBytes(repeated) + " is given twice in one object");
    if (!doc.is_object())
        sweepError(file, "not a json object");
    return doc;
}

// Refuses any key of object that is not among known (catching typos).
void onlyKeys(const std::string &file, const json &object, const std::string &where,
              const std::vector<std::string> &known)
{
    // The first unknown key ends the read, and the message lists the keys that would have been
    // accepted.
    for (const auto &item : object.items())
        if (std::find(known.begin(), known.end(), item.key()) == known.end()) {
            std::string list;
            for (const std::string &k : known)
                list += (list.empty() ? "" : ", ") + k;
            sweepError(file, "unknown key " + quoteBytes(item.key()) + " in " + where + " (known: " + list + ")");
        }
}

// A value as a message shows it: its json text, cut past 60 bytes, every
// byte outside printable ASCII escaped.
std::string brief(const json &v)
{
    std::string text = v.dump(-1, ' ', true, json::error_handler_t::replace);
    return printableName(text.size() > 60 ? text.substr(0, 60) + "..." : text);
}

// A string value, refusing the NUL byte, which no argument can carry.
std::string stringOf(const std::string &file, const json &v, const std::string &where)
{
    if (!v.is_string())
        sweepError(file, where + " must be a string, not " + brief(v));
    std::string text = v.get<std::string>();
    // Arguments are handed on through c_str(), where a NUL would silently cut the value short.
    if (text.find('\0') != std::string::npos)
        sweepError(file, where + " holds a NUL byte");
    if (text.empty())
        sweepError(file, where + " is empty");
    return text;
}

// A number or string value as the option's argument text; the option's own
// parser then judges it.
std::string argumentOf(const std::string &file, const json &v, const std::string &where, ValueKind kind)
{
    if (v.is_string())
        return stringOf(file, v, where);
    if (kind == ValueKind::whole && (v.is_number_unsigned() || v.is_number_integer()))
        return v.dump();
    if (kind == ValueKind::real && v.is_number())
        return v.dump();
    const char *wanted = kind == ValueKind::text    ? "a string"
                         : kind == ValueKind::whole ? "a whole number or a string"
                                                    : "a number or a string";
    sweepError(file, where + " must be " + wanted + ", not " + brief(v));
}

// Appends to args the options that object's keys stand for, in the table's
// order.
void addRuled(const std::string &file, const json &object, const std::string &where, const KeyRule *rules,
              std::size_t count, std::vector<std::string> &args)
{
    // The loop walks the table, not the object, so two entries with the same keys in a different
    // order give the same arguments. A key that is absent adds nothing, which leaves the option at
    // its default.
    for (std::size_t k = 0; k < count; k++) {
        const KeyRule &r = rules[k];
        auto at = object.find(r.key);
        if (at == object.end())
            continue;
        std::string name = where + "." + r.key;
        if (r.kind == ValueKind::on || r.kind == ValueKind::off) {
            if (!at->is_boolean())
                sweepError(file, name + " must be true or false, not " + brief(*at));
            // One comparison serves both kinds: "on" adds the flag when the value is true, and
            // "off" adds it when the value is false, since false == false holds.
            if (at->get<bool>() == (r.kind == ValueKind::on))
                args.emplace_back(r.flag);
            continue;
        }
        // Flag and value travel as one argument, such as "--page-size=4096", so a value that
        // begins with '-' is not taken for another option.
        args.push_back(std::string(r.flag) + "=" + argumentOf(file, *at, name, r.kind));
    }
}

// A list value as one comma-separated argument: a string, a number, or a
// non-empty array of them.
std::string listOf(const std::string &file, const json &v, const std::string &where, bool numbers)
{
    // Converts one item. With numbers set, only a non-negative whole json number is taken as it
    // stands; -3 or 2.5 must come as a string, or it is refused.
    auto one = [&](const json &item, const std::string &name) {
        if (numbers && item.is_number_unsigned())
            return item.dump();
        if (!item.is_string())
            sweepError(file, name +
                                 (numbers ? " must be a string or a whole number, not " : " must be a string, not ") +
                                 brief(item));
        return stringOf(file, item, name);
    };
    if (!v.is_array())
        return one(v, where);
    // An empty list would give an option with an empty value, so it is refused instead of being
    // treated like an absent key.
    if (v.empty())
        sweepError(file, where + " is an empty list");
    std::string text;
    for (std::size_t k = 0; k < v.size(); k++) {
        if (k > 0)
            text += ',';
        // With numbers set, [4, "8", 16] becomes "4,8,16". The index in the name lets an error
        // point at the exact item, as in "frames[1]".
        text += one(v[k], where + "[" + std::to_string(k) + "]");
    }
    return text;
}

// A whole number from 1 to MAX_SWEEP_RESOURCE: a json integer, a number
// with no fraction (1e3), or its decimal digits as a string.
std::uint64_t resourceWhole(const std::string &file, const json &v, const std::string &where)
{
    std::uint64_t n = 0;
    bool whole = false;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
        whole = true;
    } else if (v.is_number_float()) {
        double d = v.get<double>();
        whole = d >= 1 && d <= static_cast<double>(MAX_SWEEP_RESOURCE) && d == std::floor(d);
        n = whole ? static_cast<std::uint64_t>(d) : 0;
    } else if (v.is_string()) {
        whole = parseDecimal(v.get<std::string>(), &n);
    }
    if (!whole || n < 1 || n > MAX_SWEEP_RESOURCE)
        sweepError(file, where + " must be a whole number from 1 to " + std::to_string(MAX_SWEEP_RESOURCE) + ", not " +
                             brief(v));
    return n;
}

// Empty text is not a number. The callers rely on that: a size of just "G" and a time such as
// "-12", with nothing before the dash, are both refused by it.
bool allDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// sbatch's --time: MINUTES, MINUTES:SECONDS, HOURS:MINUTES:SECONDS, DAYS-HOURS,
// DAYS-HOURS:MINUTES or DAYS-HOURS:MINUTES:SECONDS; every field decimal
// digits, the first of any size, minutes and seconds after it below 60,
// hours after days below 24.
bool isSlurmTime(std::string_view text)
{
    std::size_t dash = text.find('-');
    bool days = dash != std::string_view::npos;
    std::uint64_t n = 0;
    if (days) {
        if (!allDigits(text.substr(0, dash)) || !parseDecimal(text.substr(0, dash), &n))
            return false;
        text = text.substr(dash + 1);
    }
    std::vector<std::string> parts = splitOn(std::string(text), ':');
    if (parts.size() > 3)
        return false;
    for (std::size_t k = 0; k < parts.size(); k++) {
        if (!allDigits(parts[k]) || !parseDecimal(parts[k], &n))
            return false;
        // The first field is of any size, but hours after days.
        std::uint64_t below = k > 0 ? 60 : days ? 24 : UINT64_MAX;
        if (n >= below)
            return false;
    }
    return true;
}

SweepResources readResources(const std::string &file, const json &v)
{
    if (!v.is_object())
        sweepError(file, "resources must be an object, not " + brief(v));
    onlyKeys(file, v, "resources", {"cpus", "mem", "time", "throttle"});
    SweepResources r;
    if (v.contains("cpus"))
        r.cpus = resourceWhole(file, v["cpus"], "resources.cpus");
    if (v.contains("throttle"))
        r.throttle = resourceWhole(file, v["throttle"], "resources.throttle");
    if (v.contains("mem")) {
        r.mem = v["mem"].is_number_unsigned() ? v["mem"].dump()
                : v["mem"].is_string()        ? v["mem"].get<std::string>()
                                              : "";
        std::string_view digits = r.mem;
        if (!digits.empty() && std::string_view("KMGTkmgt").find(digits.back()) != std::string_view::npos)
            digits.remove_suffix(1);
        if (!allDigits(digits))
            sweepError(file,
                       "resources.mem must be megabytes or a size such as \"500M\" or \"4G\", not " + brief(v["mem"]));
    }
    if (v.contains("time")) {
        r.time = v["time"].is_number_unsigned() ? v["time"].dump()
                 : v["time"].is_string()        ? v["time"].get<std::string>()
                                                : "";
        if (!isSlurmTime(r.time))
            sweepError(file, "resources.time must be Slurm's MINUTES, MINUTES:SECONDS, HOURS:MINUTES:SECONDS, "
                             "DAYS-HOURS, DAYS-HOURS:MINUTES or DAYS-HOURS:MINUTES:SECONDS, with minutes and seconds "
                             "below 60 and hours after days below 24, not " +
                                 brief(v["time"]));
    }
    return r;
}

// A leading '/' counts as absolute on every platform; the library's test adds forms such as a
// Windows drive path.
bool isAbsolute(const std::string &path)
{
    return !path.empty() && (path[0] == '/' || fs::path(path).is_absolute());
}

// rel as opened from the current folder: within folder unless absolute.
std::string within(const std::string &folder, const std::string &rel)
{
    // An empty folder means that the sweep file was named without one, so rel already works from
    // the current folder. within("exp", "a.txt") gives "exp/a.txt", and a folder of "/" gives
    // "/a.txt" without a doubled slash.
    if (isAbsolute(rel) || folder.empty())
        return rel;
    return folder.back() == '/' ? folder + rel : folder + "/" + rel;
}

// Whether byte c is in the set that opens at pattern[at] (after '['); *end
// receives the index of its ']', or npos when there is none.
bool inSet(std::string_view pattern, std::size_t at, unsigned char c, std::size_t *end)
{
    // A '!' or '^' negates only as the first byte of the set; anywhere later it is an ordinary
    // member.
    bool negate = at < pattern.size() && (pattern[at] == '!' || pattern[at] == '^');
    if (negate)
        at++;
    // A ']' in the first place is a member, not the end: "[]a]" is the set of ']' and 'a'.
    std::size_t first = at;
    bool in = false;
    while (at < pattern.size() && (pattern[at] != ']' || at == first)) {
        // Bytes are compared unsigned, so that ranges reaching above 127 keep their order where
        // char is signed.
        auto low = static_cast<unsigned char>(pattern[at]);
        unsigned char high = low;
        // A '-' makes a range only with a byte other than ']' after it. "[a-z]" uses three bytes
        // at once, while "[a-]" holds a plain 'a' and a plain '-'.
        if (at + 2 < pattern.size() && pattern[at + 1] == '-' && pattern[at + 2] != ']') {
            high = static_cast<unsigned char>(pattern[at + 2]);
            at += 3;
        } else {
            at++;
        }
        // The scan goes on after a hit, because the caller also needs the position of the closing
        // ']'.
        if (c >= low && c <= high)
            in = true;
    }
    *end = at < pattern.size() ? at : std::string_view::npos;
    // When *end is npos there was no set, and this answer has no meaning; matchName looks at *end
    // before using it.
    return in != negate;
}

// Whether name matches pattern: * any run of bytes, ? any one byte, [abc],
// [a-z] one of the set, [!a-z] or [^a-z] one byte not in it; a [ without
// its ] stands for itself.
bool matchName(std::string_view pattern, std::string_view name)
{
    // Matching is greedy with one point to return to: starP is the pattern position just after the
    // latest '*', and starN is where in the name the text after that star is being tried. This
    // needs no recursion, and an earlier star never has to be revisited.
    std::size_t p = 0, n = 0;
    std::size_t starP = std::string_view::npos, starN = 0;
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            // The star first stands for no bytes at all; the fallback at the end of the loop
            // lengthens its run.
            starP = ++p;
            starN = n;
            continue;
        }
        if (p < pattern.size()) {
            bool isSet = false;
            if (pattern[p] == '[') {
                std::size_t end = std::string_view::npos;
                bool in = inSet(pattern, p + 1, static_cast<unsigned char>(name[n]), &end);
                isSet = end != std::string_view::npos;
                if (isSet && in) {
                    p = end + 1;
                    n++;
                    continue;
                }
            }
            // An unclosed '[' gets here and is compared as a plain byte. A closed set that did not
            // match must not, or "[a]" would begin to match a name starting with '['.
            if (!isSet && (pattern[p] == '?' || pattern[p] == name[n])) {
                p++;
                n++;
                continue;
            }
        }
        // Without an earlier star there is nothing to lengthen, so the mismatch is final.
        if (starP == std::string_view::npos)
            return false;
        // Gives the latest star one byte more and tries again. For "*.txt" and "a.b.txt", the
        // first '.' matches but 'b' is not 't', so the star grows until it covers "a.b" and ".txt"
        // fits the rest.
        p = starP;
        n = ++starN;
    }
    // The name is used up, so whatever is left of the pattern must be stars, which can match
    // nothing.
    while (p < pattern.size() && pattern[p] == '*')
        p++;
    return p == pattern.size();
}

// A '[' counts even when its ']' is missing. Such a component is then looked up by listing the
// folder, where matchName takes the bracket literally.
bool hasWildcard(std::string_view text)
{
    return text.find_first_of("*?[") != std::string_view::npos;
}

// Whether path is the sweep's own: the sweep file, or a task's result or
// failure in the results folder (which a glob over that folder would
// otherwise take for traces, shifting every later task).
bool ownFile(const std::string &path, const fs::path &sweepAt, const fs::path &outputAt)
{
    // The name is tested first, so that the lookup in the file system below is made only for paths
    // that could be the sweep's own.
    bool failed = false;
    std::string name = fs::path(path).filename().string();
    if (name != sweepAt.filename().string() && !taskOfName(name, &failed))
        return false;
    std::error_code ec;
    // Canonical paths make different spellings of one file compare equal, such as "out/../a.json"
    // and "a.json".
    fs::path at = fs::weakly_canonical(path, ec);
    if (ec)
        return false;
    // The name is tested once more on the canonical path, since following a link can lead to a
    // file with another name.
    return at == sweepAt || (at.parent_path() == outputAt && taskOfName(at.filename().string(), &failed));
}

// The files pattern matches, relative to folder unless absolute, in byte
// order, leaving out the sweep's own files (ownFile). Wildcards match within
// one path component and match no name starting with '.' unless the
// component does. A pattern without wildcards names one file, which must
// exist. Fails with an input error naming where.
std::vector<std::string> expandGlob(const Sweep &s, const std::string &pattern, const std::string &where)
{
    const std::string &file = s.file, &folder = s.folder;
    std::error_code ec;
    const fs::path sweepAt = fs::weakly_canonical(s.file, ec);
    const fs::path outputAt = fs::weakly_canonical(s.output, ec);
    std::vector<std::string> matches = {pattern[0] == '/' ? "/" : ""};
    for (const std::string &part : splitOn(pattern, '/')) {
        // Leading and doubled slashes give empty components. The leading one is already kept as
        // the "/" that matches starts with.
        if (part.empty())
            continue;
        auto join = [](const std::string &prefix, const std::string &name) {
            return prefix.empty() ? name : prefix.back() == '/' ? prefix + name : prefix + "/" + name;
        };
        std::vector<std::string> next;
        for (const std::string &prefix : matches) {
            // A plain component is appended without a look at the disk; whether the path exists is
            // settled by the status check after the loop.
            if (!hasWildcard(part)) {
                next.push_back(join(prefix, part));
                continue;
            }
            std::string dir = prefix.empty() ? (folder.empty() ? "." : folder) : within(folder, prefix);
            fs::directory_iterator it(dir, ec);
            if (ec) {
                if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory)
                    continue;
                sweepError(file, where + ": cannot read the folder " + printableName(dir) + ": " + ec.message());
            }
            for (const fs::directory_entry &entry : it) {
                std::string name = entry.path().filename().string();
                if (name[0] == '.' && part[0] != '.')
                    continue;
                if (matchName(part, name))
                    next.push_back(join(prefix, name));
            }
        }
        matches = std::move(next);
        // Tested after each component, so the limit also applies to folders matched halfway
        // through the pattern.
        if (matches.size() > MAX_SWEEP_TASKS)
            sweepError(file, where + ": " + quoteBytes(pattern) + " matches more than " +
                                 std::to_string(MAX_SWEEP_TASKS) + " files");
    }
    std::vector<std::string> files;
    for (const std::string &m : matches) {
        // The status follows links, so a link to a trace counts as a trace, while a dangling link
        // does not exist.
        fs::file_status st = fs::status(within(folder, m), ec);
        bool own = ownFile(within(folder, m), sweepAt, outputAt);
        // Under a wildcard, folders, vanished files and the sweep's own files are quietly left
        // out. A pattern without one names a particular file, so there the same findings are
        // errors.
        if (fs::exists(st) && !fs::is_directory(st) && !own)
            files.push_back(m);
        else if (!hasWildcard(pattern))
            sweepError(file, where + ": " + printableName(within(folder, m)) +
                                 (own                    ? " is a file of the sweep itself, not a trace"
                                  : fs::is_directory(st) ? " is a folder, not a trace"
                                                         : ": no such file"));
    }
    if (files.empty())
        sweepError(file, where + ": " + quoteBytes(pattern) + " matches no file (relative to " +
                             printableName(folder.empty() ? "." : folder) + ")");
    // Folders are listed in no fixed order, but a file's place here decides its task index, and
    // every invocation expands the pattern anew. Sorting makes them agree as long as the set of
    // files stays the same.
    std::sort(files.begin(), files.end());
    return files;
}

// Parses args as the command line would.
Options parseArgs(const std::vector<std::string> &args)
{
    // argv borrows the strings' own storage, so args must stay alive and unchanged until
    // parseCommandLine returns.
    std::vector<const char *> argv;
    argv.reserve(args.size());
    for (const std::string &a : args)
        argv.push_back(a.c_str());
    std::optional<Options> o = parseCommandLine(static_cast<int>(argv.size()), argv.data());
    if (!o)
        inputError("not a run: it asks for --help or --version");
    return *o;
}

// parseArgs, naming where in the sweep file a refusal came from.
Options checkArgs(const std::string &file, const std::vector<std::string> &args, const std::string &where)
{
    try {
        return parseArgs(args);
    } catch (const PagingError &e) {
        sweepError(file, where + ": " + e.what());
    }
}

// "0-3,7,9-10": the indices, ascending, as a Slurm array takes them.
std::string indexList(const std::vector<std::size_t> &indices)
{
    std::string out;
    // Each turn takes the longest run of consecutive indices from k to j. For 0,1,2,3,7,9,10 the
    // turns start at k = 0, 4 and 5 and give "0-3", "7" and "9-10". The input must ascend without
    // repeats; an empty one gives "".
    for (std::size_t k = 0; k < indices.size();) {
        std::size_t j = k;
        while (j + 1 < indices.size() && indices[j + 1] == indices[j] + 1)
            j++;
        if (!out.empty())
            out += ',';
        out += std::to_string(indices[k]);
        if (j > k) {
            out += '-';
            out += std::to_string(indices[j]);
        }
        k = j + 1;
    }
    return out;
}

// The tasks without a whole, current result of their own in the results
// folder.
std::vector<std::size_t> pendingTasks(const Sweep &s)
{
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < s.tasks.size(); i++) {
        std::vector<std::string> id;
        std::string why;
        if (!readTaskResult(resultPath(s.output, i), taskCheck(s, i, &id), nullptr, nullptr, &why))
            pending.push_back(i);
    }
    return pending;
}

// The rows of a run's results: one a frame count for each policy of fixed
// allocation, one for each of variable allocation.
std::uint64_t rowsOf(const Options &o)
{
    std::uint64_t rows = 0;
    for (const PolicyChoice &c : o.policies)
        rows += c.def->variable ? 1 : o.frames.size();
    return rows;
}

// The most bytes that a result of the run o of this command line can be,
// apart from its trace's and sweep file's names: each row and its anomaly,
// each policy's label in the provenance, each frame count in its frame
// list, each argument written as json.
std::uint64_t resultBytesOf(const Options &o, const std::vector<std::string> &args)
{
    std::uint64_t bytes = SWEEP_RESULT_BASE + o.frames.size() * SWEEP_FRAME_BYTES;
    for (const std::string &a : args)
        bytes += SWEEP_STRING_COPIES * JSON_BYTES_PER_BYTE * a.size();
    for (const PolicyChoice &c : o.policies) {
        const std::uint64_t rows = c.def->variable ? 1 : o.frames.size();
        bytes += (rows + 1) * (SWEEP_ROW_BYTES + JSON_BYTES_PER_BYTE * c.label.size());
    }
    return bytes;
}

// The bytes a result spends on names that it writes at most
// SWEEP_STRING_COPIES times each.
std::uint64_t namesBytes(std::initializer_list<std::size_t> sizes)
{
    std::uint64_t bytes = 0;
    for (std::size_t n : sizes)
        bytes += SWEEP_STRING_COPIES * JSON_BYTES_PER_BYTE * n;
    return bytes;
}

// Whether args is a command line that a sweep writes: "paging", then only
// the options a sweep file's keys stand for, each as a sweep writes it.
// Such a line asks for no --help or --version and reads no file.
bool isSweepCommand(const std::vector<std::string> &args)
{
    if (args.empty() || args[0] != "paging")
        return false;
    std::vector<std::string> forms = {"--trace=", "--generate=", "--policy=", "--frames=", "--output=json"};
    auto addForms = [&](const KeyRule *rules, std::size_t count) {
        for (std::size_t k = 0; k < count; k++) {
            bool flag = rules[k].kind == ValueKind::on || rules[k].kind == ValueKind::off;
            forms.push_back(std::string(rules[k].flag) + (flag ? "" : "="));
        }
    };
    addForms(TRACE_KEYS, std::size(TRACE_KEYS));
    addForms(OPTION_KEYS, std::size(OPTION_KEYS));
    for (std::size_t a = 1; a < args.size(); a++) {
        const std::string &arg = args[a];
        bool known = std::any_of(forms.begin(), forms.end(), [&](const std::string &f) {
            return f.back() == '=' ? arg.compare(0, f.size(), f) == 0 : arg == f;
        });
        if (!known)
            return false;
    }
    return true;
}

// The shape of a task's result, judged as it streams in, before any tree
// is built: one json object, containers nested SWEEP_RESULT_DEPTH deep at
// most; its result rows counted, its sweep record's args kept and the
// bytes of that record's strings summed. Stops at the first fault.
struct ResultShape : nlohmann::json_sax<json> {
    std::size_t depth = 0;
    std::string keys[SWEEP_RESULT_DEPTH + 1]; // keys[d]: the key last read in the object at depth d
    bool begun = false;
    bool hasArgs = false;          // sweep.args is an array
    std::uint64_t rows = 0;        // objects in results
    std::vector<std::string> args; // the strings of sweep.args
    std::uint64_t recordBytes = 0; // bytes of the sweep record's strings
    std::string fault;             // why it stopped; "" for a parse error

    bool stop(const std::string &why)
    {
        fault = why;
        return false;
    }
    bool scalar() { return depth > 0 || stop("is not a json object"); }
    bool open(bool object)
    {
        if (depth == 0 && (begun || !object))
            return stop("is not a json object");
        begun = true;
        if (++depth > SWEEP_RESULT_DEPTH)
            return stop("is not paging's result: it nests deeper than a result does");
        keys[depth].clear();
        if (depth == 3 && object && keys[1] == "results")
            rows++;
        if (depth == 3 && !object && keys[1] == "sweep" && keys[2] == "args")
            hasArgs = true;
        return true;
    }
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t &) override { return scalar(); }
    bool binary(binary_t &) override { return stop("is not a json object"); }
    bool string(string_t &v) override
    {
        if (depth >= 2 && keys[1] == "sweep") {
            recordBytes += v.size();
            if (recordBytes > MAX_SWEEP_FILE_BYTES)
                return stop("is not paging's result: its sweep record is larger than a sweep file can make it");
            if (depth == 3 && keys[2] == "args")
                args.push_back(v);
        }
        return scalar();
    }
    bool start_object(std::size_t) override { return open(true); }
    bool key(string_t &v) override
    {
        keys[depth] = v.size() <= 64 ? v : std::string();
        return true;
    }
    bool end_object() override { return --depth, true; }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return --depth, true; }
    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) override { return false; }
};

// A file's bytes for the shape's streaming parse, read a block at a time,
// ending early (as if the file did) at a run of more than
// MAX_RESULT_TOKEN_RUN bytes without json punctuation: longer than any token
// of a result, and so never held whole by the parser.
struct ShapeFeed {
    std::FILE *file = nullptr;
    std::vector<char> block = std::vector<char>(OUTPUT_BLOCK);
    std::size_t at = 0, end = 0;
    std::uint64_t run = 0;
    bool cut = false; // ended at such a run

    // Moves to the next byte; false at the end.
    bool advance()
    {
        if (++at >= end) {
            end = std::fread(block.data(), 1, block.size(), file);
            at = 0;
            if (end == 0)
                return false;
        }
        const char c = block[at];
        run = c == ',' || c == ':' || c == '{' || c == '}' || c == '[' || c == ']' ? 0 : run + 1;
        if (run > MAX_RESULT_TOKEN_RUN) {
            cut = true;
            return false;
        }
        return true;
    }
};

// An input iterator over a ShapeFeed; the default one is its end.
class ShapeBytes {
public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char *;
    using reference = const char &;

    ShapeBytes() = default;
    explicit ShapeBytes(ShapeFeed *feed) : feed_(feed)
    {
        feed_->at = feed_->end = 0;
        if (!feed_->advance())
            feed_ = nullptr;
    }
    const char &operator*() const { return feed_->block[feed_->at]; }
    ShapeBytes &operator++()
    {
        if (!feed_->advance())
            feed_ = nullptr;
        return *this;
    }
    ShapeBytes operator++(int)
    {
        ShapeBytes was = *this;
        ++*this;
        return was;
    }
    bool operator==(const ShapeBytes &other) const { return feed_ == other.feed_; }
    bool operator!=(const ShapeBytes &other) const { return feed_ != other.feed_; }

private:
    ShapeFeed *feed_ = nullptr;
};

// Whether v is a json whole number from low to high.
bool wholeIn(const json &v, std::uint64_t low, std::uint64_t high)
{
    return v.is_number_unsigned() && v.get<std::uint64_t>() >= low && v.get<std::uint64_t>() <= high;
}

// What is out of range or inconsistent among a result's numbers, named
// with the row it is in; "" when nothing is.
std::string badNumbers(const json &doc, std::uint64_t rows)
{
    auto field = [&](const json &object, const char *key) -> const json & {
        static const json absent;
        auto at = object.find(key);
        return at == object.end() ? absent : *at;
    };
    auto wrong = [](const std::string &name, const json &v, const std::string &rule) {
        return "its " + name + " " + brief(v) + " is not " + rule;
    };
    const json &references = field(doc, "references");
    if (!wholeIn(references, 1, UINT64_MAX))
        return wrong("references", references, "a whole number from 1");
    const std::uint64_t refs = references.get<std::uint64_t>();
    const json &warmup = field(doc, "warmup"), &counted = field(doc, "counted");
    if (!wholeIn(warmup, 0, refs - 1))
        return wrong("warmup", warmup, "a whole number below its references");
    if (!wholeIn(counted, refs - warmup.get<std::uint64_t>(), refs - warmup.get<std::uint64_t>()))
        return wrong("counted", counted, "its references less its warmup");
    const std::uint64_t count = counted.get<std::uint64_t>();
    const json &writes = field(doc, "writes"), &distinct = field(doc, "distinct_pages");
    if (!wholeIn(writes, 0, refs))
        return wrong("writes", writes, "a whole number at most its references");
    if (!wholeIn(distinct, 0, UINT64_MAX))
        return wrong("distinct_pages", distinct, "a whole number");
    const json &rate = field(doc, "sample_rate");
    if (!rate.is_null() && !(rate.is_number() && rate.get<double>() > 0 && rate.get<double>() <= 1))
        return wrong("sample_rate", rate, "null or a rate above 0 and at most 1");
    const json &results = field(doc, "results"), &anomalies = field(doc, "anomalies");
    if (!results.is_array() || results.size() != rows)
        return "its results are not the " + std::to_string(rows) + " rows of its task";
    for (std::size_t k = 0; k < results.size(); k++) {
        const json &r = results[k];
        const std::string row = "row " + std::to_string(k) + "'s ";
        if (!r.is_object() || !field(r, "policy").is_string())
            return "its " + row.substr(0, row.size() - 3) + " is no policy's result";
        const json &frames = field(r, "frames"), &faults = field(r, "faults"), &faultRate = field(r, "fault_rate");
        const json &writebacks = field(r, "writebacks");
        if (!frames.is_null() && !wholeIn(frames, 1, MAX_FRAMES))
            return wrong(row + "frames", frames, "null or a whole number from 1 to " + std::to_string(MAX_FRAMES));
        if (!wholeIn(faults, 0, count))
            return wrong(row + "faults", faults, "a whole number at most the references counted");
        double want = static_cast<double>(faults.get<std::uint64_t>()) / static_cast<double>(count);
        if (!faultRate.is_number() || faultRate.get<double>() != want)
            return wrong(row + "fault_rate", faultRate, "its faults / the references counted");
        if (!writebacks.is_null() && !wholeIn(writebacks, 0, writes.get<std::uint64_t>()))
            return wrong(row + "writebacks", writebacks, "null or a whole number at most its writes");
        if (frames.is_null()) {
            const json &peak = field(r, "peak_resident"), &mean = field(r, "mean_resident");
            if (!wholeIn(peak, 0, UINT64_MAX))
                return wrong(row + "peak_resident", peak, "a whole number");
            if (!mean.is_number() || !(mean.get<double>() >= 0) ||
                mean.get<double>() > static_cast<double>(peak.get<std::uint64_t>()))
                return wrong(row + "mean_resident", mean, "a number from 0 to its peak_resident");
        }
    }
    if (!anomalies.is_array())
        return "its anomalies are not a list";
    for (std::size_t k = 0; k < anomalies.size(); k++) {
        const json &a = anomalies[k];
        const std::string name = "anomaly " + std::to_string(k) + "'s ";
        if (!a.is_object() || !field(a, "policy").is_string())
            return "its anomaly " + std::to_string(k) + " is no policy's";
        for (const char *key : {"frames", "frames_next"})
            if (!wholeIn(field(a, key), 1, MAX_FRAMES))
                return wrong(name + key, field(a, key), "a whole number from 1 to " + std::to_string(MAX_FRAMES));
        for (const char *key : {"faults", "faults_next"})
            if (!wholeIn(field(a, key), 0, count))
                return wrong(name + key, field(a, key), "a whole number at most the references counted");
    }
    return "";
}

// The sweep record's faults of range or shape, or "".
std::string badRecord(const json &record)
{
    const json &task = record.value("task", json()), &tasks = record.value("tasks", json());
    if (!wholeIn(tasks, 1, MAX_SWEEP_TASKS))
        return "its sweep's tasks " + brief(tasks) + " are not from 1 to " + std::to_string(MAX_SWEEP_TASKS);
    if (!wholeIn(task, 0, tasks.get<std::uint64_t>() - 1))
        return "its task " + brief(task) + " is not one of its sweep's " + tasks.dump();
    if (!record.value("trace", json()).is_string())
        return "its sweep record names no trace";
    for (const json &a : record["args"])
        if (!a.is_string())
            return "its command line holds " + brief(a);
    auto input = record.find("input");
    if (input != record.end() &&
        !(input->is_object() && input->value("path", json()).is_string() &&
          input->value("bytes", json()).is_number_unsigned() && input->value("modified", json()).is_number_integer() &&
          input->value("xxh3", json()).is_string()))
        return "its record of its trace is not path, bytes, modified and xxh3";
    return "";
}

// The size and modification time (nanoseconds, as the system keeps it) of
// the regular file at path, symlinks followed; nothing for any other file.
struct FileStamp {
    std::uint64_t bytes = 0;
    std::int64_t modified = 0;
};

std::optional<FileStamp> stampOf(const std::string &path)
{
#ifdef _WIN32
    std::error_code ec;
    if (!fs::is_regular_file(fs::status(path, ec)))
        return std::nullopt;
    std::uint64_t bytes = fs::file_size(path, ec);
    auto modified = fs::last_write_time(path, ec);
    if (ec)
        return std::nullopt;
    return FileStamp{bytes, static_cast<std::int64_t>(modified.time_since_epoch().count())};
#else
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return FileStamp{static_cast<std::uint64_t>(st.st_size),
                     static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
#endif
}

// The XXH3-64 hash of the bytes of the file at path, read as a trace is;
// nothing when it cannot be read.
std::optional<std::uint64_t> fileHash(const std::string &path)
{
    try {
        InputFile in = openInputFile(path);
        readAll(in, nullptr, [](const char *, std::size_t) {});
    } catch (const PagingError &) {
        return std::nullopt;
    }
    std::optional<InputDigest> d = lastInputDigest();
    return d && d->path == path ? std::optional<std::uint64_t>(d->hash) : std::nullopt;
}

// Why the trace no longer holds what the result was run on, or "". The
// trace is opened, else the path the result records; what it held is the
// result's record of it, else (a result of an earlier paging) its
// provenance's size and hash. Its size tells first, then its modification
// time, then its hash. A generated trace, or one that is no regular file
// (a FIFO), has nothing to compare: unchecked is set where the result
// alone names the trace and none is there to compare (or it names none).
std::string changedInput(const json &doc, const std::string &opened, bool *unchecked)
{
    const json &record = doc["sweep"];
    json was;
    std::string path = opened;
    if (record.contains("input")) {
        was = record["input"];
        if (path.empty())
            path = was["path"].get<std::string>();
    } else {
        auto provenance = doc.find("provenance");
        if (provenance == doc.end() || !provenance->is_object() || !provenance->contains("input"))
            return "";
        was = (*provenance)["input"];
        if (!was.is_object() || !was.value("bytes", json()).is_number_unsigned() ||
            !was.value("xxh3", json()).is_string())
            return "";
    }
    std::optional<FileStamp> now = path.empty() ? std::nullopt : stampOf(path);
    if (!now) {
        if (opened.empty() && unchecked)
            *unchecked = true;
        return "";
    }
    const std::string stale = "is stale: its trace " + printableName(path) + " has changed since the task ran";
    if (now->bytes != was["bytes"].get<std::uint64_t>())
        return stale + " (" + was["bytes"].dump() + " bytes then, " + std::to_string(now->bytes) + " now)";
    if (was.contains("modified") && was["modified"].get<std::int64_t>() == now->modified)
        return "";
    std::optional<std::uint64_t> hash = fileHash(path);
    if (!hash)
        return "is stale: its trace " + printableName(path) + " cannot be read to compare";
    return hashHex(*hash) == was["xxh3"].get<std::string>() ? "" : stale;
}

// The record of the trace that task i read: its absolute path, its size
// and hash as read, and its modification time before the read (so that a
// change while it was read shows); "" for a generated trace, one that is
// no regular file, or a read that left no digest of it.
std::string inputRecord(const SweepTask &t, const std::optional<FileStamp> &before)
{
    std::optional<InputDigest> d = lastInputDigest();
    if (t.path.empty() || !before || !d || d->path != t.path)
        return "";
    std::error_code ec;
    fs::path at = fs::absolute(t.path, ec);
    if (ec)
        return "";
    return ",\"input\":{\"path\":" + jsonString(at.lexically_normal().string()) +
           ",\"bytes\":" + std::to_string(d->bytes) + ",\"modified\":" + std::to_string(before->modified) +
           ",\"xxh3\":\"" + hashHex(d->hash) + "\"}";
}

// The "sweep" record that a task's result ends with.
std::string sweepRecord(const Sweep &s, std::size_t i, const std::vector<std::string> &id, const std::string &input)
{
    std::string out = ",\"sweep\":{\"task\":" + std::to_string(i) + ",\"tasks\":" + std::to_string(s.tasks.size()) +
                      ",\"trace\":" + jsonString(s.tasks[i].trace) + ",\"args\":[";
    for (std::size_t k = 0; k < id.size(); k++) {
        if (k > 0)
            out += ',';
        out += jsonString(id[k]);
    }
    out += "],\"file\":" + jsonString(s.file) + ",\"xxh3\":\"" + hashHex(s.hash) + "\"" + input + "}";
    return out;
}

// The results that runOptions wrote to part, with the sweep record added
// as the last field, written to result whole or not at all, as a file of
// the results folder (never through a link planted at its name).
void finishResult(const std::string &part, const std::string &result, const std::string &record)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(part.c_str(), "rb"), &std::fclose);
    std::error_code ec;
    std::uintmax_t size = fs::file_size(part, ec);
    if (!in || ec || size < 2)
        inputError("cannot read the results of the run in " + printableName(part));
    replaceWholeFile(result, [&](std::FILE *out) {
        std::vector<char> block(OUTPUT_BLOCK);
        std::uintmax_t left = size - 2;
        while (left > 0) {
            std::size_t want = static_cast<std::size_t>(std::min<std::uintmax_t>(left, block.size()));
            if (std::fread(block.data(), 1, want, in.get()) != want)
                inputError("cannot read the results of the run in " + printableName(part));
            if (std::fwrite(block.data(), 1, want, out) != want)
                return;
            left -= want;
        }
        char tail[2];
        if (std::fread(tail, 1, 2, in.get()) != 2 || tail[0] != '}' || tail[1] != '\n')
            inputError("the results of the run in " + printableName(part) + " are not a json object");
        static_cast<void>(std::fputs(record.c_str(), out));
        static_cast<void>(std::fputs("}\n", out));
    });
}

// A file removed when this goes out of scope, whatever happened, or when
// a signal ends the run first.
struct Scratch {
    std::string path;
    explicit Scratch(std::string at) : path(std::move(at)) { removeOnSignal(path); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    ~Scratch()
    {
        std::error_code ec;
        fs::remove(path, ec);
        removeOnSignal("");
    }
};

// A name no other process picks at the same time: 16 random hex digits.
std::string uniqueSuffix()
{
    std::random_device device;
    // The cast must come before the shift, since shifting a 32-bit value by 32 places is
    // undefined.
    std::uint64_t bits = (std::uint64_t{device()} << 32) ^ device();
    return hashHex(bits);
}

// Runs task i into the results folder: skipped when its whole, current
// result is there; else its result written whole, or its error in
// task-I.failed and the error thrown again, naming the task. Both files
// replace whatever has their names (a link, a FIFO), never written through
// it.
int runTask(const Sweep &s, std::size_t i, bool quiet)
{
    const SweepTask &t = s.tasks[i];
    const std::string label = "task " + std::to_string(i) + " (" + printableName(t.trace) + ")";
    std::error_code ec;
    fs::create_directories(s.output, ec);
    if (ec || !fs::is_directory(s.output))
        inputError("cannot make the results folder " + printableName(s.output) +
                   (ec ? ": " + ec.message() : ": another file has its name"));
    const std::string result = resultPath(s.output, i);
    const std::string failed = failedPath(s.output, i);
    std::vector<std::string> id;
    const ResultCheck check = taskCheck(s, i, &id);
    std::string why;
    bool present = fs::exists(fs::symlink_status(result, ec));
    if (present) {
        if (readTaskResult(result, check, nullptr, nullptr, &why)) {
            notice(label + " has its result in " + printableName(result) + ": skipped");
            return 0;
        }
        notice(label + ": " + printableName(result) + " " + why + ": running the task again");
    }
    try {
        Options o = parseArgs(taskArgs(s, i, true));
        o.quiet = o.quiet || quiet;
        Scratch part(s.output + "/.task-" + std::to_string(i) + "-" + uniqueSuffix() + ".part");
        o.resultsPath = part.path;
        std::optional<FileStamp> before = t.path.empty() ? std::nullopt : stampOf(t.path);
        int status = runOptions(o);
        if (status != 0)
            throw PagingError(status, "the run ended with status " + std::to_string(status));
        finishResult(part.path, result, sweepRecord(s, i, id, inputRecord(t, before)));
    } catch (const std::exception &e) {
        const auto *paging = dynamic_cast<const PagingError *>(&e);
        std::string message = dynamic_cast<const std::bad_alloc *>(&e) ? "out of memory" : e.what();
        try {
            replaceWholeFile(failed,
                             [&](std::FILE *f) { static_cast<void>(std::fprintf(f, "%s\n", message.c_str())); });
        } catch (const PagingError &second) {
            message += " (and " + std::string(second.what()) + ")";
        }
        // A result of other settings left in place would pass for this task's.
        if (present && fs::is_regular_file(fs::symlink_status(result, ec)) &&
            !readTaskResult(result, check, nullptr, nullptr, &why))
            fs::remove(result, ec);
        throw PagingError(paging ? paging->status : EXIT_INPUT, label + ": " + message);
    }
    fs::remove(failed, ec);
    return 0;
}

// The task index that SLURM_ARRAY_TASK_ID names, for a run without --task.
std::string slurmTaskIndex()
{
    // The variable is returned as text, so it goes through the same number and range checks as
    // --task.
    const char *id = std::getenv("SLURM_ARRAY_TASK_ID");
    if (!id || !*id)
        usageError("sweep: give --task I, --count, --list, --pending or --sbatch-args, or run it as a Slurm "
                   "array task (SLURM_ARRAY_TASK_ID)");
    return id;
}

} // namespace

Sweep readSweep(const std::string &file)
{
    if (file == "-")
        usageError("sweep reads its sweep file again in every task: give a file, not -");
    Sweep s;
    s.file = file;
    std::size_t slash = file.find_last_of('/');
#ifdef _WIN32
    slash = file.find_last_of("/\\");
#endif
    s.folder = slash == std::string::npos ? "" : slash == 0 ? "/" : file.substr(0, slash);
    json doc = parseSweepJson(file, readSweepText(file, &s.hash));
    onlyKeys(file, doc, "the sweep", {"traces", "policies", "frames", "options", "output", "resources"});

    if (!doc.contains("output"))
        sweepError(file, "no \"output\": the results folder, relative to the sweep file");
    s.output = within(s.folder, stringOf(file, doc["output"], "output"));
    if (s.output == "-")
        s.output = "./-";

    std::vector<std::string> common;
    if (doc.contains("policies"))
        common.push_back("--policy=" + listOf(file, doc["policies"], "policies", false));
    if (doc.contains("frames"))
        common.push_back("--frames=" + listOf(file, doc["frames"], "frames", true));
    if (doc.contains("options")) {
        const json &options = doc["options"];
        if (!options.is_object())
            sweepError(file, "options must be an object, not " + brief(options));
        std::vector<std::string> known;
        for (const KeyRule &r : OPTION_KEYS)
            known.emplace_back(r.key);
        onlyKeys(file, options, "options", known);
        addRuled(file, options, "options", OPTION_KEYS, std::size(OPTION_KEYS), common);
    }
    common.emplace_back("--output=json");
    if (doc.contains("resources"))
        s.resources = readResources(file, doc["resources"]);
    {
        // The settings every task shares, judged once, apart from any trace.
        std::vector<std::string> args = {"paging"};
        args.insert(args.end(), common.begin(), common.end());
        args.emplace_back("1");
        static_cast<void>(checkArgs(file, args, "policies, frames, options"));
    }

    if (!doc.contains("traces"))
        sweepError(file, "no \"traces\": a list of trace files or globs, as in [{\"path\": \"traces/*.txt\"}]");
    const json &traces = doc["traces"];
    if (!traces.is_array() || traces.empty())
        sweepError(file, "traces must be a non-empty list, not " + brief(traces));
    std::vector<std::string> known = {"path", "generate"};
    for (const KeyRule &r : TRACE_KEYS)
        known.emplace_back(r.key);
    // Per set of options judged: its result rows and bytes.
    std::map<std::vector<std::string>, std::pair<std::uint64_t, std::uint64_t>> checked;
    for (std::size_t k = 0; k < traces.size(); k++) {
        std::string where = "traces[" + std::to_string(k) + "]";
        json entry = traces[k].is_string() ? json{{"path", traces[k]}} : traces[k];
        if (!entry.is_object())
            sweepError(file, where + " must be a path or an object, not " + brief(traces[k]));
        onlyKeys(file, entry, where, known);
        if (entry.contains("path") == entry.contains("generate"))
            sweepError(file, where + " needs one of \"path\" (a file or glob) and \"generate\" (a -g spec)");
        std::vector<std::string> args;
        addRuled(file, entry, where, TRACE_KEYS, std::size(TRACE_KEYS), args);
        args.insert(args.end(), common.begin(), common.end());
        s.entryArgs.push_back(std::move(args));
        bool generated = entry.contains("generate");
        s.generated.push_back(generated);
        std::size_t first = s.tasks.size();
        if (generated) {
            s.tasks.push_back({k, stringOf(file, entry["generate"], where + ".generate"), ""});
        } else {
            std::string pattern = stringOf(file, entry["path"], where + ".path");
            for (std::string &m : expandGlob(s, pattern, where)) {
                std::string path = within(s.folder, m);
                s.tasks.push_back({k, std::move(m), path == "-" ? "./-" : path});
            }
        }
        if (s.tasks.size() > MAX_SWEEP_TASKS)
            sweepError(file, "more than " + std::to_string(MAX_SWEEP_TASKS) + " tasks");
        // The tasks of one entry differ only in their file, which the
        // command line does not judge: the first stands for all, and each
        // set of options is judged once.
        auto judged = checked.find(s.entryArgs.back());
        if (judged == checked.end()) {
            Options o = checkArgs(file, taskArgs(s, first, true), where);
            std::vector<std::string> line = {"paging"};
            line.insert(line.end(), s.entryArgs.back().begin(), s.entryArgs.back().end());
            judged = checked.emplace(s.entryArgs.back(), std::make_pair(rowsOf(o), resultBytesOf(o, line))).first;
        }
        s.resultRows.push_back(judged->second.first);
        s.resultBytes.push_back(judged->second.second);
    }
    return s;
}

// Builds a task's argument list: program name, trace, the entry's own options, then the shared
// ones. With run set, the trace can be opened from the current folder. Without it, the trace stays
// as the sweep file has it, so a result is still recognized when the sweep is started from another
// folder. The index must be below the number of tasks.
std::vector<std::string> taskArgs(const Sweep &s, std::size_t i, bool run)
{
    const SweepTask &t = s.tasks[i];
    std::vector<std::string> args = {"paging"};
    if (s.generated[t.entry])
        args.push_back("--generate=" + t.trace);
    else
        args.push_back("--trace=" + (run ? t.path : t.trace));
    const std::vector<std::string> &rest = s.entryArgs[t.entry];
    args.insert(args.end(), rest.begin(), rest.end());
    return args;
}

// taskOfName reads these names back, so a change to this form or to failedPath's must be made
// there too.
std::string resultPath(const std::string &output, std::size_t i)
{
    return output + "/task-" + std::to_string(i) + ".json";
}

std::string failedPath(const std::string &output, std::size_t i)
{
    return output + "/task-" + std::to_string(i) + ".failed";
}

// Accepts just the names that resultPath and failedPath produce for an index below
// MAX_SWEEP_TASKS. *failed is set only when an index is returned.
std::optional<std::size_t> taskOfName(const std::string &name, bool *failed)
{
    const std::string_view prefix = "task-";
    std::string_view rest = name;
    if (rest.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    rest.remove_prefix(prefix.size());
    // Splitting at the first dot makes everything after it the kind, so "task-3.json.bak" is
    // refused.
    std::size_t dot = rest.find('.');
    if (dot == std::string_view::npos)
        return std::nullopt;
    std::string_view digits = rest.substr(0, dot), kind = rest.substr(dot);
    std::uint64_t i = 0;
    // "task-0.json" is accepted but "task-07.json" is not: indices are written without leading
    // zeros, so each task has one name.
    if ((kind != ".json" && kind != ".failed") || !allDigits(digits) || (digits.size() > 1 && digits[0] == '0') ||
        !parseDecimal(digits, &i) || i >= MAX_SWEEP_TASKS)
        return std::nullopt;
    *failed = kind == ".failed";
    return static_cast<std::size_t>(i);
}

ResultCheck taskCheck(const Sweep &s, std::size_t i, std::vector<std::string> *id)
{
    const SweepTask &t = s.tasks[i];
    *id = taskArgs(s, i, false);
    ResultCheck check;
    check.args = id;
    check.rows = s.resultRows[t.entry];
    check.maxBytes = s.resultBytes[t.entry] + namesBytes({t.trace.size(), t.path.size(), s.file.size()});
    check.input = t.path;
    return check;
}

namespace {

using FileHandle = std::unique_ptr<std::FILE, int (*)(std::FILE *)>;

// Opens the regular file at path for reading into in, its size in size:
// never a symlink, FIFO or device, each refused without being opened (so
// none can block), looked at again once open in case it was swapped. False
// with why set to what is wrong.
bool openRegularFile(const std::string &path, FileHandle *in, std::uint64_t *size, std::string *why)
{
    auto kindOf = [](bool link, bool fifo, bool folder) {
        return link ? "a symbolic link" : fifo ? "a FIFO" : folder ? "a folder" : "a device or socket";
    };
#ifdef _WIN32
    std::error_code ec;
    fs::file_status st = fs::symlink_status(path, ec);
    if (!ec && !fs::is_regular_file(st)) {
        *why = std::string("is ") + kindOf(fs::is_symlink(st), fs::is_fifo(st), fs::is_directory(st)) +
               ", not a regular file";
        return false;
    }
    in->reset(std::fopen(path.c_str(), "rb"));
    *size = ec ? 0 : fs::file_size(path, ec);
#else
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    int fd = S_ISREG(st.st_mode) ? open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC) : -1;
    bool link = S_ISLNK(st.st_mode) || (fd < 0 && errno == ELOOP);
    if (fd >= 0 && fstat(fd, &st) != 0) {
        close(fd);
        fd = -1;
    }
    if (!S_ISREG(st.st_mode) || link) {
        if (fd >= 0)
            close(fd);
        *why = std::string("is ") + kindOf(link, S_ISFIFO(st.st_mode), S_ISDIR(st.st_mode)) + ", not a regular file";
        return false;
    }
    in->reset(fd < 0 ? nullptr : fdopen(fd, "rb"));
    if (fd >= 0 && !*in)
        close(fd);
    *size = static_cast<std::uint64_t>(st.st_size);
#endif
    if (!*in) {
        *why = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

std::string tooLarge(std::uint64_t size, std::uint64_t limit)
{
    return "is larger than a result of its task can be (" + std::to_string(size) + " bytes, at most " +
           std::to_string(limit) + ")";
}

// Reads the rest of in into bytes: at most limit bytes, refused when there
// are more unless cut is set. False with why set.
bool readOpen(std::FILE *in, std::uint64_t limit, bool cut, std::string *bytes, std::string *why)
{
    bytes->clear();
    std::vector<char> block(OUTPUT_BLOCK);
    // One byte past limit tells a file that grew since it was looked at.
    const std::uint64_t want = cut ? limit : limit + 1;
    while (bytes->size() < want) {
        std::size_t ask = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), want - bytes->size()));
        std::size_t got = std::fread(block.data(), 1, ask, in);
        bytes->append(block.data(), got);
        if (got == 0)
            break;
    }
    if (std::ferror(in)) {
        *why = "cannot be read";
        return false;
    }
    if (bytes->size() > limit) {
        *why = tooLarge(bytes->size(), limit);
        return false;
    }
    return true;
}

} // namespace

bool readRegularFile(const std::string &path, std::uint64_t limit, bool cut, std::string *bytes, std::string *why)
{
    FileHandle in(nullptr, &std::fclose);
    std::uint64_t size = 0;
    if (!openRegularFile(path, &in, &size, why))
        return false;
    if (!cut && size > limit) {
        *why = tooLarge(size, limit);
        return false;
    }
    return readOpen(in.get(), limit, cut, bytes, why);
}

bool readTaskResult(const std::string &path, const ResultCheck &check, std::string *text, json *doc, std::string *why)
{
    std::uint64_t limit =
        std::min<std::uint64_t>(check.maxBytes.value_or(MAX_SWEEP_RESULT_BYTES), MAX_SWEEP_RESULT_BYTES);
    FileHandle in(nullptr, &std::fclose);
    std::uint64_t size = 0;
    if (!openRegularFile(path, &in, &size, why))
        return false;
    if (size > limit) {
        *why = tooLarge(size, limit);
        return false;
    }
    // The shape streams from the file, in constant memory: junk is refused
    // before it is held, let alone built into a tree.
    ResultShape shape;
    ShapeFeed feed;
    feed.file = in.get();
    if (!json::sax_parse(ShapeBytes(&feed), ShapeBytes(), &shape)) {
        *why = feed.cut              ? "is not paging's result: it holds a token longer than a result's"
               : shape.fault.empty() ? "is not a whole json result"
                                     : shape.fault;
        return false;
    }
    if (!shape.hasArgs) {
        *why = "is not the result of a sweep task";
        return false;
    }
    if (check.args && shape.args != *check.args) {
        *why = "is of other settings (its trace or options differ)";
        return false;
    }
    std::uint64_t rows = 0;
    if (check.rows) {
        rows = *check.rows;
    } else {
        // The task's shape is found from its own command line, judged first
        // to be one a sweep writes.
        std::optional<Options> o;
        if (isSweepCommand(shape.args)) {
            try {
                o = parseArgs(shape.args);
            } catch (const PagingError &) {
            }
        }
        if (!o) {
            *why = "is not the result of a sweep task (its command line is no sweep's)";
            return false;
        }
        rows = rowsOf(*o);
        limit = std::min<std::uint64_t>(resultBytesOf(*o, shape.args) + namesBytes({shape.recordBytes}), limit);
        if (size > limit) {
            *why = tooLarge(size, limit);
            return false;
        }
    }
    if (shape.rows != rows) {
        *why = "is not paging's result: it holds " + std::to_string(shape.rows) + " result rows, its task " +
               std::to_string(rows);
        return false;
    }
    std::string bytes;
    if (std::fseek(in.get(), 0, SEEK_SET) != 0) {
        *why = "cannot be read";
        return false;
    }
    if (!readOpen(in.get(), limit, false, &bytes, why))
        return false;
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *why = "is not a whole json result";
        return false;
    }
    auto sweep = parsed.find("sweep");
    auto results = parsed.find("results");
    if (results == parsed.end() || !results->is_array() || sweep == parsed.end() || !sweep->is_object() ||
        !sweep->contains("args") || !(*sweep)["args"].is_array()) {
        *why = "is not the result of a sweep task";
        return false;
    }
    // A key given twice keeps its last value in the tree, all of them in
    // the shape.
    if ((*sweep)["args"] != json(shape.args)) {
        *why = "is not paging's result: it gives its sweep record twice";
        return false;
    }
    std::string fault = badRecord(*sweep);
    if (fault.empty())
        fault = badNumbers(parsed, rows);
    if (!fault.empty()) {
        *why = "is not paging's result: " + fault;
        return false;
    }
    std::string changed = changedInput(parsed, check.input, check.unchecked);
    if (!changed.empty()) {
        *why = changed;
        return false;
    }
    if (text)
        *text = std::move(bytes);
    if (doc)
        *doc = std::move(parsed);
    return true;
}

int sweepMain(int argc, const char *const *argv)
{
    CLI::App app{"Runs one task of a sweep: a trace with every policy and frame count of the sweep file; or "
                 "tells of the sweep's tasks.",
                 "paging sweep"};
    std::string file, taskText;
    bool count = false, list = false, pending = false, sbatchArgs = false, quiet = false;
    app.add_option("file", file, "the sweep file (json; see paging(1), SWEEPS)")
        ->required()
        ->type_name("FILE")
        ->group("Arguments");
    app.add_flag("--count", count, "print the number of tasks");
    app.add_flag("--list", list, "print each task's index and trace, one a line");
    app.add_flag("--pending", pending, "print the tasks without a result, as 0-3,7 (empty when none)");
    app.add_flag("--sbatch-args", sbatchArgs, "print the sbatch options of the pending tasks' job array, one a line");
    CLI::Option *task = app.add_option("--task", taskText, "run task I (default $SLURM_ARRAY_TASK_ID)")->type_name("I");
    app.add_flag("-q,--quiet", quiet, "no progress display");
    setUpHelp(app, "Options");
    if (!parseCommand(app, argc, argv, "sweep: "))
        return 0;
    int modes = int{count} + int{list} + int{pending} + int{sbatchArgs} + (task->count() ? 1 : 0);
    if (modes > 1)
        usageError("sweep: give one of --count, --list, --pending, --sbatch-args and --task");
    if (file.empty())
        usageError("sweep needs a non-empty FILE");
    if (modes == 0)
        taskText = slurmTaskIndex();
    Sweep s = readSweep(file);
    if (count) {
        std::printf("%zu\n", s.tasks.size());
    } else if (list) {
        for (std::size_t i = 0; i < s.tasks.size(); i++)
            std::printf("%zu\t%s\n", i, printableName(s.tasks[i].trace).c_str());
    } else if (pending) {
        std::printf("%s\n", indexList(pendingTasks(s)).c_str());
    } else if (sbatchArgs) {
        std::vector<std::size_t> todo = pendingTasks(s);
        if (todo.empty())
            inputError("every task of " + printableName(file) + " has its result in " + printableName(s.output) +
                       ": nothing to submit");
        if (s.resources.cpus)
            std::printf("--cpus-per-task=%llu\n", static_cast<unsigned long long>(*s.resources.cpus));
        if (!s.resources.mem.empty())
            std::printf("--mem=%s\n", s.resources.mem.c_str());
        if (!s.resources.time.empty())
            std::printf("--time=%s\n", s.resources.time.c_str());
        std::string array = "--array=" + indexList(todo);
        if (s.resources.throttle)
            array += "%" + std::to_string(*s.resources.throttle);
        std::printf("%s\n", array.c_str());
    } else {
        std::uint64_t i = 0;
        if (!parseDecimal(taskText, &i))
            usageError("sweep: the task index must be a whole number, not " + quoteBytes(taskText));
        if (i >= s.tasks.size())
            usageError("sweep: there is no task " + taskText + ": " + printableName(file) + " has " +
                       std::to_string(s.tasks.size()) + " (0 to " + std::to_string(s.tasks.size() - 1) + ")");
        return runTask(s, static_cast<std::size_t>(i), quiet);
    }
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        inputError(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}
