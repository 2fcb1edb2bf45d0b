// What the targets that compare several reads of the same bytes share: the
// bytes that choose a csv layout, and one read's outcome (the trace, or the
// error's message), checked for the promises every trace keeps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/error.h"
#include "core/trace.h"
#include "io/csv_trace.h"

// The fuzz input not yet taken: the choices come off its front.
struct FuzzBytes {
    const std::uint8_t *data;
    std::size_t size;
};

// The next byte of in, taken; 0 once in is empty.
inline std::uint8_t takeByte(FuzzBytes &in)
{
    if (in.size == 0)
        return 0;
    in.size--;
    return *in.data++;
}

// A csv layout as --format csv or msr with --columns, --delimiter,
// --header, --keys, --page-size and --max-expanded give, from the five
// bytes it takes off in: the columns named (id; id and op; a block request
// with or without op and disk; the MSR form), where they lie among columns
// 1 to 6, the delimiter (any byte but a double quote, CR or LF), the header
// mode, number or string keys, the divisor (of string keys without
// offsets, 1) and the expansion limit of block requests.
inline CsvLayout fuzzCsvLayout(FuzzBytes &in)
{
    const std::uint8_t form = takeByte(in), delimiter = takeByte(in), high = takeByte(in), low = takeByte(in),
                       scale = takeByte(in);
    CsvLayout l;
    // The slots named: bit 0 id, 1 op, 2 offset and size.
    static const unsigned named[8] = {1, 3, 4, 6, 5, 7, 0, 0};
    const unsigned slots = named[form & 7];
    if (slots == 0) {
        l = msrLayout();
    } else {
        unsigned free[6] = {1, 2, 3, 4, 5, 6}, left = 6, choice = unsigned{high} << 8 | low;
        auto column = [&] {
            const unsigned k = choice % left;
            choice /= left;
            const unsigned c = free[k];
            free[k] = free[--left];
            return c;
        };
        if (slots & 1)
            l.id = column();
        if (slots & 2)
            l.op = column();
        if (slots & 4) {
            l.offset = column();
            l.size = column();
        }
        static const char delimiters[3] = {',', '\t', ';'};
        const auto picked = static_cast<char>(delimiter);
        if ((form >> 6) < 3)
            l.delimiter = delimiters[form >> 6];
        else if (picked != '"' && picked != '\n' && picked != '\r')
            l.delimiter = picked;
    }
    static const CsvHeader headers[4] = {CsvHeader::automatic, CsvHeader::yes, CsvHeader::no, CsvHeader::automatic};
    l.header = headers[(form >> 3) & 3];
    l.stringKeys = (form >> 5) & 1;
    static const std::uint64_t divisors[8] = {1, 2, 3, 7, 512, 4096, std::uint64_t{1} << 20, std::uint64_t{1} << 40};
    l.divisor = l.stringKeys && !l.offset ? 1 : divisors[scale & 7];
    // The default, --max-expanded N, and limits per byte small enough that
    // inputs of a few bytes reach them (the default's 2^21 references make
    // an input slow to read).
    static const ExpansionLimit limits[8] = {{}, {1, 0}, {3, 0}, {100, 0}, {4096, 0}, {0, 1}, {7, 2}, {64, 16}};
    if (l.offset)
        l.expansion = limits[(scale >> 3) & 7];
    return l;
}

// What one read gave: the trace's ids, pages, keys and write bits, or the
// message of its error.
struct ReadOutcome {
    bool failed = false;
    std::string message;
    std::vector<std::uint32_t> refs;
    std::vector<std::uint64_t> pages;
    std::vector<std::string> keys;
    std::vector<std::uint64_t> writes;
    bool operator==(const ReadOutcome &) const = default;
};

// Aborts unless t keeps a trace's promises: every id below the distinct
// count, numbered in order of first reference, each page (or key) once, the
// keys' pages their ids, the write bits one word per 64 references with
// none past the last.
inline void checkTrace(const Trace &t)
{
    std::size_t distinct = 0;
    for (std::uint32_t id : t.refs) {
        if (id > distinct || id >= t.pages.size())
            std::abort();
        distinct += id == distinct;
    }
    if (distinct != t.pages.size())
        std::abort();
    if (t.keys.empty()) {
        if (std::unordered_set<std::uint64_t>(t.pages.begin(), t.pages.end()).size() != t.pages.size())
            std::abort();
    } else {
        if (t.keys.size() != t.pages.size() ||
            std::unordered_set<std::string>(t.keys.begin(), t.keys.end()).size() != t.keys.size())
            std::abort();
        for (std::size_t id = 0; id < t.pages.size(); id++)
            if (t.pages[id] != id)
                std::abort();
    }
    const std::size_t n = t.refs.size();
    if (hasWrites(t) && (t.writes.size() != (n + 63) / 64 || (n % 64 != 0 && t.writes.back() >> (n % 64) != 0)))
        std::abort();
}

// The ids a read hands its consumer, in order.
struct ConsumedIds {
    std::vector<std::uint32_t> ids;
};

// A consumer that appends every batch it is told of to into.
inline RefConsumer consumerInto(ConsumedIds &into)
{
    return RefConsumer{[](void *context, const std::uint32_t *ids, std::size_t count) {
                           auto &to = static_cast<ConsumedIds *>(context)->ids;
                           to.insert(to.end(), ids, ids + count);
                       },
                       &into};
}

// The outcome of read(consumer), which is handed a consumer: a trace that
// keeps its promises (checkTrace) and whose every id the consumer was told,
// in order, or an input error, or (where a read expands block requests,
// expands set) the usage error of --max-expanded. Any other failure aborts.
template <class Read> ReadOutcome outcomeOf(Read read, bool expands)
{
    ReadOutcome o;
    ConsumedIds consumed;
    try {
        Trace t = read(consumerInto(consumed));
        checkTrace(t);
        o.refs.assign(t.refs.begin(), t.refs.end());
        if (consumed.ids != o.refs)
            std::abort();
        o.pages = t.pages;
        o.keys = t.keys;
        o.writes.assign(t.writes.begin(), t.writes.end());
    } catch (const PagingError &e) {
        o.failed = true;
        o.message = e.what();
        const bool limit = expands && e.status == EXIT_USAGE && o.message.find("--max-expanded") != std::string::npos;
        if (e.status != EXIT_INPUT && !limit)
            std::abort();
    } catch (...) {
        std::abort();
    }
    return o;
}
