#include "sources.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "error.h"
#include "paging_limits.h"
#include "generators.h"
#include "lab_address.h"
#include "input_file.h"
#include "output_file.h"
#include "progress.h"
#include "words.h"

namespace {

std::string quoted(const std::string &token, bool cut)
{
    return "\"" + token + (cut ? "...\"" : "\"");
}

constexpr std::size_t PENDING = 4096;  // values parsed before they are remapped as a batch

void flushPending(TextTraceParser &p)
{
    if (p.map.divisor != 1)
        for (std::uint64_t &v : p.pending)
            v /= p.map.divisor;
    addReferences(p.trace, p.pages, p.pending.data(), p.pending.size());
    p.pending.clear();
}

inline void emitValue(TextTraceParser &p, std::uint64_t value)
{
    p.pending.push_back(value);
    if (p.pending.size() == PENDING)
        flushPending(p);
}

void endToken(TextTraceParser &p)
{
    bool cut = p.token.size() >= MAX_TOKEN_SHOWN;
    std::string where = p.name + ":" + std::to_string(p.tokenLine) + ": ";
    if (p.bad)
        inputError(where + "not a page number: " + quoted(p.token, cut));
    if (p.overflow)
        inputError(where + "page number too large: " + quoted(p.token, cut));
    emitValue(p, p.value);
    p.inToken = false;
}

inline bool isSpace(char c)
{
    return c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// One character through the general state machine: tokens that span pieces,
// long or malformed tokens, comments.
void slowChar(TextTraceParser &p, char c)
{
    if (p.inComment) {
        if (c == '\n') {
            p.inComment = false;
            p.line++;
        }
        return;
    }
    if (isSpace(c) || c == '#') {
        if (p.inToken)
            endToken(p);
        if (c == '\n')
            p.line++;
        else if (c == '#')
            p.inComment = true;
        return;
    }
    if (!p.inToken) {
        p.inToken = true;
        p.tokenLine = p.line;
        p.value = 0;
        p.bad = p.overflow = false;
        p.token.clear();
    }
    if (p.token.size() < MAX_TOKEN_SHOWN)
        p.token.push_back(c);
    if (c < '0' || c > '9') {
        p.bad = true;
        return;
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (p.value > (UINT64_MAX - digit) / 10)
        p.overflow = true;
    else
        p.value = p.value * 10 + digit;
}

}  // namespace

TextTraceParser makeTextParser(const std::string &name, ValueMap map)
{
    TextTraceParser p;
    p.name = name;
    p.map = map;
    p.pending.reserve(PENDING);
    return p;
}

namespace {

// Takes the token at s through the state machine together with the
// character that ends it; what that leaves open (a token running to the end
// of the piece, a comment) the state machine goes on with.
const char *slowToken(TextTraceParser &p, const char *s, const char *end)
{
    while (s < end && !(isSpace(*s) || *s == '#'))
        slowChar(p, *s++);
    if (s < end)
        slowChar(p, *s++);
    return s;
}

}  // namespace

void feedText(TextTraceParser &p, const char *data, std::size_t size)
{
    const char *s = data;
    const char *end = data + size;
    while (s < end) {
        // A token or comment left open (by the previous piece, or by the
        // state machine below) is finished by the state machine.
        if (p.inToken || p.inComment) {
            slowChar(p, *s++);
            continue;
        }
        char c = *s;
        if (c >= '0' && c <= '9') {
            // Up to 19 digits cannot overflow; anything unusual about the
            // token goes back through the state machine from its start.
            const char *start = s;
            std::uint64_t value = 0;
            const char *limit = end - s > 19 ? s + 19 : end;
            while (s < limit && *s >= '0' && *s <= '9')
                value = value * 10 + static_cast<std::uint64_t>(*s++ - '0');
            if (s < end && (isSpace(*s) || *s == '#')) {
                emitValue(p, value);
                continue;
            }
            s = slowToken(p, start, end);
            continue;
        }
        if (c == '\n') {
            p.line++;
            s++;
        } else if (isSpace(c)) {
            s++;
        } else if (c == '#') {
            const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
            if (!nl) {
                p.inComment = true;
                return;
            }
            s = static_cast<const char *>(nl);
        } else {
            s = slowToken(p, s, end);
        }
    }
}

Trace finishText(TextTraceParser &p)
{
    if (p.inToken)
        endToken(p);
    flushPending(p);
    return nonEmptyTrace(p.trace, p.name);
}

Trace nonEmptyTrace(Trace &trace, const std::string &name)
{
    if (trace.refs.empty())
        inputError(name + ": no references");
    return std::move(trace);
}

Trace readTextTrace(const std::string &path, ValueMap map, TraceObserver observer)
{
    InputFile in = openInputFile(path);
    TextTraceParser p = makeTextParser(in.name, map);
    // Every reference takes at least two bytes; capacity not touched costs
    // no memory.
    p.trace.refs.reserve(std::min<std::uint64_t>(in.size / 2 + 1, MAX_REFERENCES));
    p.trace.observer = observer;
    readAll(in, [&](const char *data, std::size_t size) { feedText(p, data, size); });
    return finishText(p);
}

Trace tracePageArguments(const std::vector<std::string> &args, ValueMap map)
{
    Trace trace;
    PageMap pages;
    for (std::size_t i = 0; i < args.size(); i++) {
        const std::string &a = args[i];
        std::uint64_t value = 0;
        if (!parseDecimal(a, &value))
            usageError("page " + std::to_string(i + 1) + ": not a page number: \"" + a + "\"");
        addReference(trace, pages, value / map.divisor);
    }
    return trace;
}

void writeTextTrace(const std::string &path, const Trace &trace)
{
    writeWholeFile(path, [&](std::FILE *out) {
        char line[24];
        for (std::uint32_t id : trace.refs) {
            int len = std::snprintf(line, sizeof line, "%llu\n", static_cast<unsigned long long>(trace.pages[id]));
            std::fwrite(line, 1, static_cast<std::size_t>(len), out);
        }
    });
}

namespace {

std::uint64_t specNumber(const std::string &spec, const std::string &part, const char *what, std::uint64_t least)
{
    std::uint64_t value = 0;
    if (!parseDecimal(part, &value) || value < least)
        usageError("bad generator \"" + spec + "\": " + what + " must be a whole number of at least " +
                   std::to_string(least) + ", not \"" + part + "\"");
    return value;
}

}  // namespace

Trace generateTrace(const std::string &spec, std::optional<std::uint64_t> *seedUsed)
{
    std::vector<std::string> parts = splitOn(spec, ':');
    const std::string &kind = parts[0];
    const std::string usage = "bad generator \"" + spec + "\": expected lab[:SEED], uniform:N:PAGES[:SEED] or zipf:N:PAGES:ALPHA[:SEED]";
    if (kind == "lab" && parts.size() <= 2) {
        std::uint64_t seed = 0;
        if (parts.size() == 2) {
            seed = specNumber(spec, parts[1], "SEED", 0);
        } else {
            seed = static_cast<std::uint64_t>(std::time(nullptr));
            *seedUsed = seed;
        }
        return labTrace(seed);
    }
    if (kind == "uniform" && (parts.size() == 3 || parts.size() == 4)) {
        std::uint64_t n = specNumber(spec, parts[1], "N", 1);
        std::uint64_t pages = specNumber(spec, parts[2], "PAGES", 1);
        std::uint64_t seed = parts.size() == 4 ? specNumber(spec, parts[3], "SEED", 0) : 1;
        if (n > MAX_REFERENCES)
            usageError("bad generator \"" + spec + "\": N is above " + std::to_string(MAX_REFERENCES));
        return uniformTrace(n, pages, seed);
    }
    if (kind == "zipf" && (parts.size() == 4 || parts.size() == 5)) {
        std::uint64_t n = specNumber(spec, parts[1], "N", 1);
        std::uint64_t pages = specNumber(spec, parts[2], "PAGES", 1);
        char *end = nullptr;
        const std::string &a = parts[3];
        double alpha = a.empty() ? 0 : std::strtod(a.c_str(), &end);
        if (a.empty() || *end != '\0' || !(alpha > 0) || !std::isfinite(alpha))
            usageError("bad generator \"" + spec + "\": ALPHA must be a number above 0, not \"" + a + "\"");
        std::uint64_t seed = parts.size() == 5 ? specNumber(spec, parts[4], "SEED", 0) : 1;
        if (n > MAX_REFERENCES)
            usageError("bad generator \"" + spec + "\": N is above " + std::to_string(MAX_REFERENCES));
        if (pages > MAX_REFERENCES)
            usageError("bad generator \"" + spec + "\": PAGES is above " + std::to_string(MAX_REFERENCES));
        return zipfTrace(n, pages, alpha, seed);
    }
    usageError(usage);
}
