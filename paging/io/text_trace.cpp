#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

#include "core/error.h"
#include "core/text.h"
#include "io/input_file.h"
#include "io/parallel_read.h"
#include "io/read_driver.h"
#include "io/readers.h"

namespace {

// Fewest cores on which a text trace is parsed in chunks: a whole run over
// z.txt (69 MB) took 195 ms in chunks against 152 sequentially on 2 cores,
// about the same on 3, 133 against 154 on 4.
constexpr unsigned TEXT_CHUNK_CORES = 4;
// Smallest text file parsed in chunks: over 8 MB of z.txt a whole run took
// 32 ms in chunks against 26 sequentially, over 16 MB 45 against 48, over
// 32 MB 73 against 91 (8 cores).
constexpr std::uint64_t TEXT_CHUNK_FROM = std::uint64_t{16} << 20;
// Bytes of a text chunk: smaller than a csv one, as text holds more
// references a byte, and a worker's page map grows with them.
constexpr std::size_t TEXT_CHUNK = std::size_t{2} << 20;

// The values pending, divided a batch at a time, into the trace.
void flushValues(TextTraceParser &p)
{
    if (p.divisor != 1)
        for (std::uint64_t &v : p.pending.pages)
            v /= p.divisor;
    flushPending(p.builder, p.pending);
}

inline void emitValue(TextTraceParser &p, std::uint64_t value, bool write)
{
    if (addPending(p.pending, value, write))
        flushValues(p);
}

inline bool isSuffix(char c)
{
    return c == 'w' || c == 'W' || c == 'r' || c == 'R';
}

inline bool isWriteSuffix(char c)
{
    return c == 'w' || c == 'W';
}

inline bool endsToken(char c)
{
    return isSpace(c) || c == '#';
}

// The digits that lead the 8 bytes at s, read as one little-endian word:
// how many there are (8 when all are), and in value the number they make.
// Each byte less '0' is a digit when below 10; a byte's high bit then marks
// every other (a carry out of one only reaches the bytes after it).
inline unsigned leadingDigits(const char *s, std::uint64_t &value)
{
    std::uint64_t word;
    std::memcpy(&word, s, 8);
    const std::uint64_t t = word - 0x3030303030303030u;
    const std::uint64_t other = (t | (t + 0x7676767676767676u)) & 0x8080808080808080u;
    const unsigned n = other ? static_cast<unsigned>(std::countr_zero(other)) / 8 : 8;
    if (n == 0) {
        value = 0;
        return 0;
    }
    // The n digits moved to the top bytes, zeros before them; then pairs,
    // fours and the eight combined.
    std::uint64_t d = (t & 0x0F0F0F0F0F0F0F0Fu) << (8 * (8 - n));
    d = (d * 10 + (d >> 8)) & 0x00FF00FF00FF00FFu;
    d = (d * 100 + (d >> 16)) & 0x0000FFFF0000FFFFu;
    d = (d * 10000 + (d >> 32)) & 0xFFFFFFFFu;
    value = d;
    return n;
}

constexpr std::uint64_t POWERS_OF_TEN[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

[[noreturn]] void throwFailure(const TextTraceParser &p, bool cut)
{
    inputError(p.name + ":" + std::to_string(p.line) + ": " + p.failure + ": " +
               quoteBytes(p.token, MAX_TOKEN_SHOWN, cut));
}

// Goes on with a token that has failed: its bytes are gathered for the
// message, up to MAX_TOKEN_SHOWN, but not parsed. Throws once the token ends
// or is long enough, whichever piece it ends in; returns when the piece ran
// out first.
void gatherFailure(TextTraceParser &p, const char *s, const char *end)
{
    for (; s < end; s++) {
        if (endsToken(*s))
            throwFailure(p, false);
        if (p.token.size() == MAX_TOKEN_SHOWN)
            throwFailure(p, true);
        p.token.push_back(*s);
    }
}

// The byte at s (s < end) through the general state machine: tokens that
// span pieces, comments. A byte that cannot belong to a page number fails
// the parse; what follows in the piece is only gathered for the message.
void slowChar(TextTraceParser &p, const char *s, const char *end)
{
    char c = *s;
    if (p.inComment) {
        if (c == '\n') {
            p.inComment = false;
            p.line++;
        }
        return;
    }
    if (endsToken(c)) {
        if (p.inToken) {
            emitValue(p, p.value, isWriteSuffix(p.suffix));
            p.inToken = false;
        }
        if (c == '\n')
            p.line++;
        else if (c == '#')
            p.inComment = true;
        return;
    }
    bool first = !p.inToken;
    if (first) {
        p.inToken = true;
        p.value = 0;
        p.suffix = 0;
        p.token.clear();
    }
    if (p.token.size() < MAX_TOKEN_SHOWN)
        p.token.push_back(c);
    if (!first && p.suffix == 0 && isSuffix(c)) {
        p.suffix = c;
        return;
    }
    if (c < '0' || c > '9' || p.suffix != 0) {
        p.failure = "not a page number";
        return gatherFailure(p, s + 1, end);
    }
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (p.value > (UINT64_MAX - digit) / 10) {
        p.failure = "page number too large";
        return gatherFailure(p, s + 1, end);
    }
    p.value = p.value * 10 + digit;
}

// Takes the token at s through the state machine together with the byte
// that ends it; what that leaves open (a token running to the end of the
// piece, a comment) the state machine goes on with.
const char *slowToken(TextTraceParser &p, const char *s, const char *end)
{
    for (; s < end && !endsToken(*s); s++) {
        slowChar(p, s, end);
        if (!p.failure.empty())
            return end;
    }
    if (s < end)
        slowChar(p, s++, end);
    return s;
}

} // namespace

TextTraceParser makeTextParser(const std::string &name, std::uint64_t divisor, RefConsumer consumer)
{
    TextTraceParser p;
    p.name = name;
    p.divisor = divisor;
    p.builder.consumer = consumer;
    p.pending.pages.reserve(PENDING_REFS);
    return p;
}

void feedText(TextTraceParser &p, const char *data, std::size_t size)
{
    const char *s = data;
    const char *end = data + size;
    if (!p.failure.empty())
        return gatherFailure(p, s, end);
    while (s < end) {
        // A token or comment left open (by the previous piece, or by the
        // state machine below) is finished by the state machine.
        if (p.inToken || p.inComment) {
            slowChar(p, s++, end);
            if (!p.failure.empty())
                return;
            continue;
        }
        char c = *s;
        if (c >= '0' && c <= '9') {
            // Up to 19 digits cannot overflow; anything unusual about the
            // token goes back through the state machine from its start.
            const char *start = s;
            std::uint64_t value = 0;
            unsigned n = 16, m = 0;
            if constexpr (std::endian::native == std::endian::little) {
                if (end - s >= 16 && (n = leadingDigits(s, value)) == 8) {
                    std::uint64_t low = 0;
                    if ((m = leadingDigits(s + 8, low)) < 8)
                        value = value * POWERS_OF_TEN[m] + low;
                }
            }
            if (n + m < 16) {
                s += n + m;
            } else {
                value = 0;
                const char *limit = end - s > 19 ? s + 19 : end;
                while (s < limit && *s >= '0' && *s <= '9')
                    value = value * 10 + static_cast<std::uint64_t>(*s++ - '0');
            }
            if (s < end && endsToken(*s)) {
                emitValue(p, value, false);
                continue;
            }
            if (s + 1 < end && isSuffix(*s) && endsToken(s[1]) && s > start) {
                emitValue(p, value, isWriteSuffix(*s));
                s++;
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

namespace {

// Ends the input: fails on a token that failed, takes the token left open,
// and remaps what is pending; the trace may still be empty.
void endText(TextTraceParser &p)
{
    if (!p.failure.empty())
        throwFailure(p, false);
    if (p.inToken) {
        emitValue(p, p.value, isWriteSuffix(p.suffix));
        p.inToken = false;
    }
    flushValues(p);
    if (!p.builder.trace.writes.empty())
        p.builder.trace.writes.resize((p.builder.trace.refs.size() + 63) / 64, 0);
}

// The page items of one page argument, as a textbook writes its string:
// "7", "7,0,1", "7, 0, 1" (quoted), or "7," (an unquoted list cut at its
// spaces). Commas and white space separate; nothing before the first comma
// or after the last is no item, but nothing between two commas is an empty
// item, for the caller to refuse. Empty when the argument holds no item.
std::vector<std::string> pagesOfArgument(const std::string &arg)
{
    std::vector<std::string> items;
    std::vector<std::string> pieces = splitOn(arg, ',');
    for (std::size_t k = 0; k < pieces.size(); k++) {
        const std::string &piece = pieces[k];
        std::size_t before = items.size();
        for (std::size_t at = 0; at < piece.size();) {
            std::size_t start = at;
            while (start < piece.size() && isSpace(piece[start]))
                start++;
            std::size_t end = start;
            while (end < piece.size() && !isSpace(piece[end]))
                end++;
            if (end > start)
                items.push_back(piece.substr(start, end - start));
            at = end;
        }
        if (items.size() == before && k > 0 && k + 1 < pieces.size())
            items.emplace_back();
    }
    return items;
}

} // namespace

Trace finishText(TextTraceParser &p)
{
    endText(p);
    return finishTrace(p.builder, p.name);
}

namespace {

TextTraceParser makeWholeText(const std::uint64_t &divisor, const std::string &name, const BuildHooks &hooks)
{
    TextTraceParser p = makeTextParser(name, divisor, hooks.consumer);
    p.builder.sample = hooks.sample;
    return p;
}

TextTraceParser makeChunkText(const std::uint64_t &divisor, const std::string &name, const ChunkStart &start)
{
    TextTraceParser p = makeTextParser(name, divisor);
    p.builder.sample = start.sample;
    return p;
}

std::uint64_t endChunkText(TextTraceParser &p)
{
    endText(p);
    return p.line - 1;
}

void resumeText(TextTraceParser &p, std::uint64_t linesBefore)
{
    p.line = linesBefore + 1;
}

TraceBuilder &textBuilder(TextTraceParser &p)
{
    return p.builder;
}

// Room for the references, reserved once the first piece shows how densely
// the file holds them, not from its size alone. The estimate is only a
// guess (a dense start may be followed by comments), so a reservation that
// does not fit leaves the trace to grow as it reads.
void textRoom(TextTraceParser &p, const InputFile &in, std::size_t size)
{
    if (in.compressed || in.size <= size)
        return;
    double perByte =
        static_cast<double>(p.builder.trace.refs.size() + p.pending.pages.size()) / static_cast<double>(size);
    double expected = perByte * static_cast<double>(in.size) * 1.05;
    try {
        p.builder.trace.refs.reserve(static_cast<std::size_t>(std::min(expected, static_cast<double>(MAX_REFERENCES))));
    } catch (const std::bad_alloc &) {
    }
}

// Text parses fast enough that on fewer cores than TEXT_CHUNK_CORES the
// merge of the chunks costs more than the threads gain; work fed while the
// trace is read (LRU's curve) overlaps a sequential read, which then costs
// less than a faster read followed by the work (chunks hand their ids over
// only at the end).
const ReadFormat<std::uint64_t, TextTraceParser> TEXT_FORMAT{
    .shape = FormatShape{.cut = ChunkCut::newline,
                         .chunks = true,
                         .groups = true,
                         .threshold = TEXT_CHUNK_FROM,
                         .chunkBytes = TEXT_CHUNK,
                         .chunkCores = TEXT_CHUNK_CORES,
                         .consumerKeepsSequential = true},
    .make = makeWholeText,
    .feed = feedText,
    .finish = finishText,
    .room = textRoom,
    .builder = textBuilder,
    .makeChunk = makeChunkText,
    .endChunk = endChunkText,
    .resume = resumeText,
};

} // namespace

const FormatShape &textFormatShape()
{
    return TEXT_FORMAT.shape;
}

Trace readTextTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks)
{
    return readTrace(TEXT_FORMAT, divisor, path, hooks);
}

Trace readTextTrace(const std::string &path, std::uint64_t divisor, const BuildHooks &hooks, const ChunkPlan &plan)
{
    return readTrace(TEXT_FORMAT, divisor, path, hooks, plan);
}

Trace tracePageArguments(const std::vector<std::string> &args, std::uint64_t divisor)
{
    TraceBuilder b;
    for (std::size_t i = 0; i < args.size(); i++) {
        std::string where = "argument " + std::to_string(i + 1);
        std::vector<std::string> items = pagesOfArgument(args[i]);
        if (items.empty())
            usageError(where + ": no page in " + quoteBytes(args[i]));
        for (std::string digits : items) {
            if (digits.empty())
                usageError(where + ": no page between two commas in " + quoteBytes(args[i]));
            std::string item = digits;
            char suffix = digits.size() > 1 && isSuffix(digits.back()) ? digits.back() : 0;
            if (suffix)
                digits.pop_back();
            std::uint64_t value = 0;
            if (!parseDecimal(digits, &value))
                usageError(where + ": not a page number: " + quoteBytes(item) +
                           (items.size() > 1 ? " (in " + quoteBytes(args[i]) + ")" : ""));
            appendPage(b, value / divisor);
            if (isWriteSuffix(suffix))
                markWrite(b.trace, b.trace.refs.size() - 1);
        }
    }
    return finishTrace(b, "the page arguments");
}
