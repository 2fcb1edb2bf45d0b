// paging sweep: reading a sweep file into tasks, and running one task.
//
// A task's command line is built as an argv vector and goes through
// parseCommandLine and runOptions like any other run; no text of the sweep
// file ever reaches a shell.
#include "cli/sweep.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <random>
#include <set>
#include <string_view>

#include "cli/options.h"
#include "cli/run.h"
#include "core/error.h"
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

// Keys an entry of "traces" may hold besides "path" and "generate". Row order is part of a task's
// identity: addRuled emits arguments in this order and readTaskResult compares the whole list, so
// reordering rows can make finished results count as those of other settings. "instructions":
// false adds --no-instructions, while true adds nothing.
const KeyRule TRACE_KEYS[] = {
    {"format", "--format", ValueKind::text},       {"columns", "--columns", ValueKind::text},
    {"delimiter", "--delimiter", ValueKind::text}, {"header", "--header", ValueKind::text},
    {"keys", "--keys", ValueKind::text},           {"page_size", "--page-size", ValueKind::whole},
    {"addresses", "--addresses", ValueKind::on},   {"instructions", "--no-instructions", ValueKind::off},
    {"writes", "--writes", ValueKind::real},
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
    // The text arrives in blocks, and the limit is tested before each one is appended, so text
    // itself never grows past MAX_SWEEP_FILE_BYTES.
    InputFile in = openInputFile(file);
    std::string text;
    readAll(in, nullptr, [&](const char *data, std::size_t size) {
        if (text.size() + size > MAX_SWEEP_FILE_BYTES)
            sweepError(file, "larger than " + std::to_string(MAX_SWEEP_FILE_BYTES >> 20) + " MiB");
        text.append(data, size);
    });
    // The digest is that of the input read last, so its path is compared before its hash is
    // believed. With no digest, or one of another file, the hash is 0.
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
    // A string is accepted for every kind that reaches this point, and its content is left to the
    // option's parser.
    if (v.is_string())
        return stringOf(file, v, where);
    // Negative integers pass here and are left to the option's parser. A number written as 4.0 is
    // a floating-point value in json, so it is refused for a whole option.
    if (kind == ValueKind::whole && (v.is_number_unsigned() || v.is_number_integer()))
        return v.dump();
    if (kind == ValueKind::real && v.is_number())
        return v.dump();
    sweepError(file, where + " must be " + (kind == ValueKind::text ? "a string" : "a number or a string") + ", not " +
                         brief(v));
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

// Takes 4 and "4" alike and refuses anything outside 1 to 1000000. The is_string test must stay
// ahead of get<std::string>, which throws on a value of another type.
std::uint64_t resourceWhole(const std::string &file, const json &v, const std::string &where)
{
    std::uint64_t n = 0;
    if (v.is_number_unsigned())
        n = v.get<std::uint64_t>();
    else if (!v.is_string() || !parseDecimal(v.get<std::string>(), &n))
        sweepError(file, where + " must be a whole number, not " + brief(v));
    if (n < 1 || n > 1000000)
        sweepError(file, where + " must be from 1 to 1000000, not " + std::to_string(n));
    return n;
}

// Empty text is not a number. The callers rely on that: a size of just "G" and a time such as
// "-12", with nothing before the dash, are both refused by it.
bool allDigits(std::string_view text)
{
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

// sbatch's --time: MINUTES, MINUTES:SECONDS, HOURS:MINUTES:SECONDS, DAYS-HOURS,
// DAYS-HOURS:MINUTES or DAYS-HOURS:MINUTES:SECONDS.
bool isSlurmTime(std::string_view text)
{
    // Only the first dash splits off the days. "2-00:00:00" leaves "2" and "00:00:00"; a second
    // dash would stay inside one of the parts and fail the digit test.
    std::size_t dash = text.find('-');
    if (dash != std::string_view::npos) {
        if (!allDigits(text.substr(0, dash)))
            return false;
        text = text.substr(dash + 1);
    }
    std::vector<std::string> parts = splitOn(std::string(text), ':');
    return parts.size() <= 3 &&
           std::all_of(parts.begin(), parts.end(), [](const std::string &p) { return allDigits(p); });
}

// Checks each request and keeps it for --sbatch-args. A key that is absent leaves its member as
// SweepResources sets it. None of this enters a task's arguments, so changing resources never
// makes a finished result stale.
SweepResources readResources(const std::string &file, const json &v)
{
    if (!v.is_object())
        sweepError(file, "resources must be an object, not " + brief(v));
    onlyKeys(file, v, "resources", {"cpus", "mem", "time", "throttle"});
    SweepResources r;
    // The contains test must come first, because operator[] on a const json object needs a key
    // that exists.
    if (v.contains("cpus"))
        r.cpus = resourceWhole(file, v["cpus"], "resources.cpus");
    if (v.contains("throttle"))
        r.throttle = resourceWhole(file, v["throttle"], "resources.throttle");
    if (v.contains("mem")) {
        // A value that is neither a string nor a non-negative whole number becomes "", which
        // allDigits refuses below, so one message covers every wrong form.
        r.mem = v["mem"].is_number_unsigned() ? v["mem"].dump()
                : v["mem"].is_string()        ? v["mem"].get<std::string>()
                                              : "";
        // The unit is removed only from this view, for the check: "500M" is tested as "500", while
        // r.mem keeps "500M" for sbatch.
        std::string_view digits = r.mem;
        if (!digits.empty() && std::string_view("KMGTkmgt").find(digits.back()) != std::string_view::npos)
            digits.remove_suffix(1);
        if (!allDigits(digits))
            sweepError(file,
                       "resources.mem must be megabytes or a size such as \"500M\" or \"4G\", not " + brief(v["mem"]));
    }
    if (v.contains("time")) {
        // A plain number such as 90 is kept as the text "90", which has the form of minutes.
        r.time = v["time"].is_number_unsigned() ? v["time"].dump()
                 : v["time"].is_string()        ? v["time"].get<std::string>()
                                                : "";
        if (!isSlurmTime(r.time))
            sweepError(file, "resources.time must be minutes or a time such as \"1:30:00\" or \"2-00:00:00\", not " +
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
void checkArgs(const std::string &file, const std::vector<std::string> &args, const std::string &where)
{
    // The parsed options are thrown away; only a refusal matters here. It is raised again with the
    // place in the sweep file, so that a bad setting shows up when the file is read and not in the
    // middle of a job.
    try {
        static_cast<void>(parseArgs(args));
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

// The tasks without a whole result of their own in the results folder.
std::vector<std::size_t> pendingTasks(const Sweep &s)
{
    std::vector<std::size_t> pending;
    for (std::size_t i = 0; i < s.tasks.size(); i++) {
        std::vector<std::string> id = taskArgs(s, i, false);
        std::string why;
        // A result that is missing, damaged or made with other settings leaves the task pending. A
        // .failed file is not consulted: failed tasks are pending because they have no result that
        // fits.
        if (!readTaskResult(resultPath(s.output, i), &id, nullptr, nullptr, &why))
            pending.push_back(i);
    }
    return pending;
}

// The "sweep" record that a task's result ends with.
std::string sweepRecord(const Sweep &s, std::size_t i, const std::vector<std::string> &id)
{
    // The text starts with a comma because finishResult inserts it after the last field of an
    // object that is already complete. Of this record, readTaskResult compares only "args", so an
    // edit to the sweep file that leaves a task's arguments alone keeps its result valid.
    std::string out = ",\"sweep\":{\"task\":" + std::to_string(i) + ",\"tasks\":" + std::to_string(s.tasks.size()) +
                      ",\"trace\":" + jsonString(s.tasks[i].trace) + ",\"args\":[";
    for (std::size_t k = 0; k < id.size(); k++) {
        if (k > 0)
            out += ',';
        out += jsonString(id[k]);
    }
    out += "],\"file\":" + jsonString(s.file) + ",\"xxh3\":\"" + hashHex(s.hash) + "\"}";
    return out;
}

// The results that runOptions wrote to part, with the sweep record added
// as the last field, written to result whole or not at all.
void finishResult(const std::string &part, const std::string &result, const std::string &record)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(part.c_str(), "rb"), &std::fclose);
    std::error_code ec;
    // The size fixes where the copy stops. Below 2 bytes there is no room for the closing brace
    // and newline that the record must go in front of.
    std::uintmax_t size = fs::file_size(part, ec);
    if (!in || ec || size < 2)
        inputError("cannot read the results of the run in " + printableName(part));
    writeWholeFile(result, [&](std::FILE *out) {
        std::vector<char> block(OUTPUT_BLOCK);
        // Everything but the last two bytes is copied as it is. A part of {"results":[]} with its
        // newline has 15 bytes: 13 are copied, then come the record and a new closing brace and
        // newline.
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
        // Only an object closed in this exact way can take one more field; after any other ending,
        // the appended record would give broken json.
        if (std::fread(tail, 1, 2, in.get()) != 2 || tail[0] != '}' || tail[1] != '\n')
            inputError("the results of the run in " + printableName(part) + " are not a json object");
        static_cast<void>(std::fputs(record.c_str(), out));
        static_cast<void>(std::fputs("}\n", out));
    });
}

// A file removed when this goes out of scope, whatever happened.
struct Scratch {
    // The object owns the file at this path, so it must not be copied: the first copy destroyed
    // would remove the file for the others.
    std::string path;
    ~Scratch()
    {
        // The error_code form keeps the destructor from throwing while another exception is
        // passing through. A file that was never made is not an error either.
        std::error_code ec;
        fs::remove(path, ec);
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

// Runs task i into the results folder: skipped when its whole result is
// there; else its result written whole, or its error in task-I.failed and
// the error thrown again, naming the task.
int runTask(const Sweep &s, std::size_t i, bool quiet)
{
    const SweepTask &t = s.tasks[i];
    const std::string label = "task " + std::to_string(i) + " (" + printableName(t.trace) + ")";
    std::error_code ec;
    fs::create_directories(s.output, ec);
    // The folder is checked as well as the error code, so that another kind of file with that name
    // gets a message of its own.
    if (ec || !fs::is_directory(s.output))
        inputError("cannot make the results folder " + printableName(s.output) +
                   (ec ? ": " + ec.message() : ": another file has its name"));
    const std::string result = resultPath(s.output, i);
    const std::string failed = failedPath(s.output, i);
    // The identity uses the trace as the sweep file writes it, while the run below uses the path
    // that can be opened from the current folder.
    const std::vector<std::string> id = taskArgs(s, i, false);
    std::string why;
    // Looks at the entry itself and does not follow it, so a dangling link also counts as present
    // and gets the notice about running again.
    bool present = fs::exists(fs::symlink_status(result, ec));
    if (present) {
        // This check makes it cheap to submit a whole sweep twice: a finished task returns 0
        // without running anything.
        if (readTaskResult(result, &id, nullptr, nullptr, &why)) {
            notice(label + " has its result in " + printableName(result) + ": skipped");
            return 0;
        }
        notice(label + ": " + printableName(result) + " " + why + ": running the task again");
    }
    try {
        Options o = parseArgs(taskArgs(s, i, true));
        o.quiet = o.quiet || quiet;
        // The leading dot keeps an unfinished part out of globs such as "*", and the random suffix
        // keeps two runs of one task out of each other's file. Scratch removes it on success and
        // on failure alike, before the handler below starts.
        Scratch part{s.output + "/.task-" + std::to_string(i) + "-" + uniqueSuffix() + ".part"};
        o.resultsPath = part.path;
        int status = runOptions(o);
        if (status != 0)
            throw PagingError(status, "the run ended with status " + std::to_string(status));
        // Reached only after a run with status 0, so the name that marks a task as done never
        // appears for a failed one.
        finishResult(part.path, result, sweepRecord(s, i, id));
    } catch (const std::exception &e) {
        // A PagingError keeps its own exit status; any other exception ends as EXIT_INPUT.
        const auto *paging = dynamic_cast<const PagingError *>(&e);
        std::string message = dynamic_cast<const std::bad_alloc *>(&e) ? "out of memory" : e.what();
        try {
            // Failing to write the note must not hide the first error, so the second message is
            // added to it.
            writeWholeFile(failed, [&](std::FILE *f) { static_cast<void>(std::fprintf(f, "%s\n", message.c_str())); });
        } catch (const PagingError &second) {
            message += " (and " + std::string(second.what()) + ")";
        }
        // A result of other settings left in place would pass for this task's.
        if (present && fs::is_regular_file(fs::symlink_status(result, ec)) &&
            !readTaskResult(result, &id, nullptr, nullptr, &why))
            fs::remove(result, ec);
        throw PagingError(paging ? paging->status : EXIT_INPUT, label + ": " + message);
    }
    // Clears the note of an earlier failed attempt. It comes after the result is in place, and
    // having no such file is fine.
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
    // Standard input can be read only once, whereas each task's process needs the whole file.
    if (file == "-")
        usageError("sweep reads its sweep file again in every task: give a file, not -");
    Sweep s;
    s.file = file;
    std::size_t slash = file.find_last_of('/');
#ifdef _WIN32
    slash = file.find_last_of("/\\");
#endif
    // "a/b.json" gives "a", "/b.json" gives "/" and "b.json" gives "". The root keeps its slash,
    // because an empty folder already means the current one.
    s.folder = slash == std::string::npos ? "" : slash == 0 ? "/" : file.substr(0, slash);
    json doc = parseSweepJson(file, readSweepText(file, &s.hash));
    onlyKeys(file, doc, "the sweep", {"traces", "policies", "frames", "options", "output", "resources"});

    if (!doc.contains("output"))
        sweepError(file, "no \"output\": the results folder, relative to the sweep file");
    s.output = within(s.folder, stringOf(file, doc["output"], "output"));
    // The "./" makes a folder named "-" plainly a path.
    if (s.output == "-")
        s.output = "./-";

    // Arguments shared by all tasks, in a fixed order that is part of each task's identity. A key
    // that is absent adds nothing, so the command line's own default holds.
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
    // The output must be json: finishResult reopens its closing brace and readTaskResult parses
    // it. None of the sweep file's keys sets it.
    common.emplace_back("--output=json");
    if (doc.contains("resources"))
        s.resources = readResources(file, doc["resources"]);
    {
        // The settings every task shares, judged once, apart from any trace.
        std::vector<std::string> args = {"paging"};
        args.insert(args.end(), common.begin(), common.end());
        // A single page argument serves as the trace, which completes the command line. A bad
        // shared setting is thus blamed on these keys and not on the first entry of "traces".
        args.emplace_back("1");
        checkArgs(file, args, "policies, frames, options");
    }

    if (!doc.contains("traces"))
        sweepError(file, "no \"traces\": a list of trace files or globs, as in [{\"path\": \"traces/*.txt\"}]");
    const json &traces = doc["traces"];
    if (!traces.is_array() || traces.empty())
        sweepError(file, "traces must be a non-empty list, not " + brief(traces));
    std::vector<std::string> known = {"path", "generate"};
    for (const KeyRule &r : TRACE_KEYS)
        known.emplace_back(r.key);
    // Argument lists already judged, so that many entries with the same options cost one parse.
    std::set<std::vector<std::string>> checked;
    for (std::size_t k = 0; k < traces.size(); k++) {
        std::string where = "traces[" + std::to_string(k) + "]";
        // A plain string is shorthand for an object with only "path", so the rest of the loop
        // handles a single form.
        json entry = traces[k].is_string() ? json{{"path", traces[k]}} : traces[k];
        if (!entry.is_object())
            sweepError(file, where + " must be a path or an object, not " + brief(traces[k]));
        onlyKeys(file, entry, where, known);
        // The two are equal when both are given or neither is; each is a mistake.
        if (entry.contains("path") == entry.contains("generate"))
            sweepError(file, where + " needs one of \"path\" (a file or glob) and \"generate\" (a -g spec)");
        std::vector<std::string> args;
        addRuled(file, entry, where, TRACE_KEYS, std::size(TRACE_KEYS), args);
        args.insert(args.end(), common.begin(), common.end());
        // entryArgs and generated each gain one element per entry and must grow together, since
        // taskArgs finds both through the entry number stored in a task.
        s.entryArgs.push_back(std::move(args));
        bool generated = entry.contains("generate");
        s.generated.push_back(generated);
        // The index of this entry's first task. It is valid by the check below, because a
        // generator adds one task and expandGlob fails rather than return no files.
        std::size_t first = s.tasks.size();
        if (generated) {
            s.tasks.push_back({k, stringOf(file, entry["generate"], where + ".generate"), ""});
        } else {
            std::string pattern = stringOf(file, entry["path"], where + ".path");
            for (std::string &m : expandGlob(s, pattern, where)) {
                // The path is worked out before m is moved into the task, which leaves m unusable.
                std::string path = within(s.folder, m);
                s.tasks.push_back({k, std::move(m), path == "-" ? "./-" : path});
            }
        }
        if (s.tasks.size() > MAX_SWEEP_TASKS)
            sweepError(file, "more than " + std::to_string(MAX_SWEEP_TASKS) + " tasks");
        // The tasks of one entry differ only in their file, which the
        // command line does not judge: the first stands for all, and each
        // set of options is judged once.
        if (checked.insert(s.entryArgs.back()).second)
            checkArgs(file, taskArgs(s, first, true), where);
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

// Tells whether path holds a complete result of a sweep task, and of exactly the settings in args
// unless that is null. On true, text and doc are filled where given; on false, only *why is set,
// to words that follow the file's name in a message.
bool readTaskResult(const std::string &path, const std::vector<std::string> *args, std::string *text, json *doc,
                    std::string *why)
{
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> in(std::fopen(path.c_str(), "rb"), &std::fclose);
    if (!in) {
        *why = "cannot be read";
        return false;
    }
    std::string bytes;
    std::vector<char> block(OUTPUT_BLOCK);
    for (;;) {
        std::size_t got = std::fread(block.data(), 1, block.size(), in.get());
        bytes.append(block.data(), got);
        // Tested after every block, so an oversized file is given up early instead of being read
        // to its end.
        if (bytes.size() > MAX_SWEEP_RESULT_BYTES) {
            *why = "is larger than " + std::to_string(MAX_SWEEP_RESULT_BYTES >> 20) + " MiB";
            return false;
        }
        if (got < block.size())
            break;
    }
    // A short block means either the end of the file or a read error, and only ferror tells them
    // apart.
    if (std::ferror(in.get())) {
        *why = "cannot be read";
        return false;
    }
    // Parsing without exceptions turns broken text, such as a file cut off halfway, into a
    // discarded value.
    json parsed = json::parse(bytes, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *why = "is not a whole json result";
        return false;
    }
    auto sweep = parsed.find("sweep");
    auto results = parsed.find("results");
    // The order of the tests matters: each iterator is compared with end() before it is used, and
    // "args" is looked up only in an object that has it.
    if (results == parsed.end() || !results->is_array() || sweep == parsed.end() || !sweep->is_object() ||
        !sweep->contains("args") || !(*sweep)["args"].is_array()) {
        *why = "is not the result of a sweep task";
        return false;
    }
    // The comparison covers order as well as content, which is why the argument lists must be
    // built the same way every time.
    if (args && (*sweep)["args"] != json(*args)) {
        *why = "is of other settings (its trace or options differ)";
        return false;
    }
    // The bytes and the document are moved out only now, after the last check that can fail.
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
    app.add_option("file", file, "the sweep file (json; see paging(1), SWEEPS)")->required()->type_name("FILE");
    app.add_flag("--count", count, "print the number of tasks");
    app.add_flag("--list", list, "print each task's index and trace, one a line");
    app.add_flag("--pending", pending, "print the tasks without a result, as 0-3,7 (empty when none)");
    app.add_flag("--sbatch-args", sbatchArgs, "print the sbatch options of the pending tasks' job array, one a line");
    CLI::Option *task =
        app.add_option("--task", taskText, "run task I (default: $SLURM_ARRAY_TASK_ID)")->type_name("I");
    app.add_flag("-q,--quiet", quiet, "no progress display");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // The library reports a request for help as an exception with exit code 0; it is printed
        // and counts as success.
        if (e.get_exit_code() == 0) {
            app.exit(e, std::cout, std::cerr);
            return 0;
        }
        // Only the first line of the library's message is kept, so the error stays on one line.
        usageError("sweep: " + std::string(e.what()).substr(0, std::string(e.what()).find('\n')));
    }
    // Counts the ways of use that were asked for. More than one is refused, and none means that
    // the Slurm variable names the task.
    int modes = int{count} + int{list} + int{pending} + int{sbatchArgs} + (task->count() ? 1 : 0);
    if (modes > 1)
        usageError("sweep: give one of --count, --list, --pending, --sbatch-args and --task");
    // The library's required() is satisfied by an argument that is present but empty.
    if (file.empty())
        usageError("sweep needs a non-empty FILE");
    if (modes == 0)
        taskText = slurmTaskIndex();
    Sweep s = readSweep(file);
    if (count) {
        std::printf("%zu\n", s.tasks.size());
    } else if (list) {
        // Names are printed through printableName, so that one with odd bytes does not upset the
        // layout of a line per task.
        for (std::size_t i = 0; i < s.tasks.size(); i++)
            std::printf("%zu\t%s\n", i, printableName(s.tasks[i].trace).c_str());
    } else if (pending) {
        std::printf("%s\n", indexList(pendingTasks(s)).c_str());
    } else if (sbatchArgs) {
        std::vector<std::size_t> todo = pendingTasks(s);
        // With nothing pending, the array option would have no indices, so this ends in an error
        // that a submitting script can notice.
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
        // Slurm reads the number after '%' as the most array tasks to run at once:
        // "--array=0-3,7%2" runs five tasks, two at a time.
        if (s.resources.throttle)
            array += "%" + std::to_string(*s.resources.throttle);
        std::printf("%s\n", array.c_str());
    } else {
        std::uint64_t i = 0;
        if (!parseDecimal(taskText, &i))
            usageError("sweep: the task index must be a whole number, not " + quoteBytes(taskText));
        // There is at least one task, since "traces" is not empty and each entry adds one or more,
        // so size() - 1 in the message cannot wrap around.
        if (i >= s.tasks.size())
            usageError("sweep: there is no task " + taskText + ": " + printableName(file) + " has " +
                       std::to_string(s.tasks.size()) + " (0 to " + std::to_string(s.tasks.size() - 1) + ")");
        return runTask(s, static_cast<std::size_t>(i), quiet);
    }
    // Printed text may still sit in the buffer, so a full disk or closed output can come to light
    // only at the flush. ferror also catches a write that failed earlier.
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        inputError(std::string("cannot write standard output: ") + std::strerror(errno));
    return 0;
}
