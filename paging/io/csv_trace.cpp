#include "io/csv_trace.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <string_view>

#include <xxhash.h>

#include "core/error.h"
#include "core/prefetch.h"
#include "core/text.h"
#include "io/input_file.h"
#include "io/parallel_read.h"
#include "io/read_driver.h"
#include "io/readers.h"

namespace {

constexpr std::uint64_t GOLDEN = 0x9E3779B97F4A7C15ull;      // Fibonacci hashing multiplier
constexpr std::uint64_t DISK_SPREAD = 0xC2B2AE3D27D4EB4Full; // moves each disk's pages to their own region

static_assert(EXPANDED_ALLOWANCE >= 2 * MAX_REQUEST_PAGES, "any input may hold two of the largest requests");

// One field of a record: the bytes between the delimiters, or between the
// quotes of a quoted field; escaped is set when those hold "" pairs.
struct Field {
    const char *begin;
    const char *end;
    bool escaped;
};

// The fields a record needs and what splitting it found; left uninitialised
// (it is made for every record), a field is set only where its column is
// named and count reaches it.
struct Record {
    Field fields[4];     // by Slot: fields[OFFSET] is the offset column's
    unsigned count;      // fields seen, up to the parser's fields
    std::uint64_t lines; // lines the record spans
};

enum Slot : unsigned { ID, OP, OFFSET, SIZE };

std::string_view viewOf(const Field &f)
{
    return {f.begin, static_cast<std::size_t>(f.end - f.begin)};
}

// The field's value: its bytes with each "" as one quote.
std::string unescaped(const Field &f)
{
    std::string s;
    for (const char *c = f.begin; c < f.end; c++) {
        s.push_back(*c);
        if (*c == '"')
            c++;
    }
    return s;
}

const char *columnName(unsigned slot)
{
    static const char *const names[] = {"id", "op", "offset", "size"};
    return names[slot];
}

unsigned columnOf(const CsvLayout &l, unsigned slot)
{
    const unsigned columns[] = {l.id, l.op, l.offset, l.size};
    return columns[slot];
}

[[noreturn]] void recordError(const CsvParser &p, const std::string &why)
{
    inputError(p.name + ":" + std::to_string(p.line) + ": " + why);
}

[[noreturn]] void fieldError(const CsvParser &p, unsigned slot, const std::string &why, const Field &f)
{
    std::string_view bytes = viewOf(f);
    recordError(p, "field " + std::to_string(columnOf(p.layout, slot)) + ": " + why + ": " +
                       quoteBytes(bytes.substr(0, MAX_TOKEN_SHOWN), MAX_TOKEN_SHOWN, bytes.size() > MAX_TOKEN_SHOWN));
}

// A decimal integer up to 2^64 - 1, or 0x and 1 to 16 hexadecimal digits,
// spaces and tabs around it allowed: empty when it is one (in *value), else
// why not.
inline const char *parseNumber(std::string_view s, std::uint64_t *value)
{
    s = trimmed(s, Blanks::spaceTab);
    if (s.empty())
        return "not a number";
    std::uint64_t v = 0;
    if (s.size() < 20) {
        // Up to 19 digits cannot overflow.
        std::size_t k = 0;
        for (; k < s.size() && s[k] >= '0' && s[k] <= '9'; k++)
            v = v * 10 + static_cast<std::uint64_t>(s[k] - '0');
        if (k == s.size()) {
            *value = v;
            return nullptr;
        }
        v = 0;
    }
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        if (s.size() > 18)
            return "number too large";
        for (char c : s.substr(2)) {
            int d = hexDigit(c);
            if (d < 0)
                return "not a number";
            v = v << 4 | static_cast<std::uint64_t>(d);
        }
    } else {
        for (char c : s) {
            if (c < '0' || c > '9')
                return "not a number";
            auto d = static_cast<std::uint64_t>(c - '0');
            if (v > (UINT64_MAX - d) / 10)
                return "number too large";
            v = v * 10 + d;
        }
    }
    *value = v;
    return nullptr;
}

std::uint64_t numberField(const CsvParser &p, unsigned slot, const Field &f)
{
    std::uint64_t value = 0;
    if (const char *why = parseNumber(viewOf(f), &value))
        fieldError(p, slot, why, f);
    return value;
}

bool equalsFolded(std::string_view s, const char *lower)
{
    std::size_t n = std::strlen(lower);
    if (s.size() != n)
        return false;
    for (std::size_t k = 0; k < n; k++) {
        char c = s[k] >= 'A' && s[k] <= 'Z' ? static_cast<char>(s[k] - 'A' + 'a') : s[k];
        if (c != lower[k])
            return false;
    }
    return true;
}

// 1 when s (spaces and tabs around it allowed) is W or Write in any case,
// 0 when R or Read, -1 when it names no operation.
int operationOf(std::string_view s)
{
    s = trimmed(s, Blanks::spaceTab);
    if (equalsFolded(s, "w") || equalsFolded(s, "write"))
        return 1;
    if (equalsFolded(s, "r") || equalsFolded(s, "read"))
        return 0;
    return -1;
}

// Whether the op field writes; a field that names no operation is an error.
bool opWrites(const CsvParser &p, const Field &f)
{
    const int op = operationOf(viewOf(f));
    if (op < 0)
        fieldError(p, OP, "not an operation (R, Read, W or Write)", f);
    return op == 1;
}

// The first byte in [s, e) that is a, b or c, or e: eight bytes at a time,
// the bytes equal to one of them found as the zero bytes of the word xor
// that byte. The lowest flagged byte is exact (a false flag lies only above a
// true one of the same byte), so on a little-endian machine it is the
// answer; elsewhere the byte loop below decides.
inline const char *findAny(const char *s, const char *e, char a, char b, char c)
{
    constexpr std::uint64_t ONES = 0x0101010101010101ull, HIGHS = 0x8080808080808080ull;
    const std::uint64_t pa = ONES * static_cast<unsigned char>(a), pb = ONES * static_cast<unsigned char>(b),
                        pc = ONES * static_cast<unsigned char>(c);
    auto zeros = [](std::uint64_t w) { return (w - ONES) & ~w & HIGHS; };
    for (; e - s >= 8; s += 8) {
        std::uint64_t w;
        std::memcpy(&w, s, 8);
        std::uint64_t found = zeros(w ^ pa) | zeros(w ^ pb) | zeros(w ^ pc);
        if (found) {
            if constexpr (std::endian::native == std::endian::little)
                return s + (std::countr_zero(found) >> 3);
            break;
        }
    }
    while (s < e && *s != a && *s != b && *s != c)
        s++;
    return s;
}

// The common record: one line without quotes, split at the delimiters into
// the fields the layout names; a CR before the LF is not part of the last
// field. Returns the byte after the LF; null where the record holds a quote
// or no LF ends it before end, which splitRecord then takes.
const char *splitLine(const CsvParser &p, const char *s, const char *end, Record &r)
{
    r.count = 0;
    r.lines = 1;
    for (unsigned column = 1;; column++) {
        const char *d = findAny(s, end, p.layout.delimiter, '\n', '"');
        if (d == end || *d == '"')
            return nullptr;
        if (column <= p.fields) {
            Field f{s, *d == '\n' && d > s && d[-1] == '\r' ? d - 1 : d, false};
            r.count = column;
            if (column == p.layout.id)
                r.fields[ID] = f;
            if (column == p.layout.op)
                r.fields[OP] = f;
            if (column == p.layout.offset)
                r.fields[OFFSET] = f;
            if (column == p.layout.size)
                r.fields[SIZE] = f;
        }
        if (*d == '\n')
            return d + 1;
        s = d + 1;
    }
}
// Splits the record at s into the fields the layout names. Returns the byte
// after its line end, or end where the input ends without one; null when
// the record runs past end and more input may follow (final false). Fails
// on a quote left open at the end of the input and on bytes after a closing
// quote.
const char *splitRecord(const CsvParser &p, const char *s, const char *end, bool final, Record &r)
{
    const char delimiter = p.layout.delimiter;
    const unsigned columns[] = {p.layout.id, p.layout.op, p.layout.offset, p.layout.size};
    unsigned column = 1;
    r.count = 0;
    r.lines = 1;
    for (;;) {
        Field f{s, s, false};
        const char *after; // the delimiter or line end that ends the field, or end
        if (s < end && *s == '"') {
            const char *q = s + 1;
            for (;;) {
                const void *found = std::memchr(q, '"', static_cast<std::size_t>(end - q));
                if (!found) {
                    if (!final)
                        return nullptr;
                    recordError(p, "field " + std::to_string(column) + ": the quote that opens it is never closed");
                }
                q = static_cast<const char *>(found);
                if (q + 1 == end && !final)
                    return nullptr;
                if (q + 1 < end && q[1] == '"') {
                    f.escaped = true;
                    q += 2;
                    continue;
                }
                break;
            }
            f = Field{s + 1, q, f.escaped};
            for (const char *c = f.begin; c < f.end; c++)
                r.lines += *c == '\n';
            after = q + 1;
            if (after < end && *after == '\r') {
                if (after + 1 < end && after[1] == '\n')
                    after++;
                else if (after + 1 == end && !final)
                    return nullptr;
                else if (after + 1 == end)
                    after = end;
            }
            if (after < end && *after != delimiter && *after != '\n')
                recordError(p, "field " + std::to_string(column) + ": bytes after its closing quote");
        } else {
            const char *q = s;
            while (q < end && *q != delimiter && *q != '\n')
                q++;
            if (q == end && !final)
                return nullptr;
            f.end = q;
            after = q;
            if ((after == end || *after == '\n') && f.end > f.begin && f.end[-1] == '\r')
                f.end--;
        }
        if (column <= p.fields) {
            r.count = column;
            for (unsigned k = 0; k < 4; k++)
                if (columns[k] == column)
                    r.fields[k] = f;
        }
        if (after == end)
            return end;
        if (*after == '\n')
            return after + 1;
        s = after + 1;
        column++;
        // Past the last field needed, the record's end is its line end unless
        // a quote may hide one.
        if (column > p.fields) {
            const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
            if (!nl && !final)
                return nullptr;
            const char *stop = nl ? static_cast<const char *>(nl) : end;
            if (!std::memchr(s, '"', static_cast<std::size_t>(stop - s)))
                return nl ? stop + 1 : end;
        }
    }
}

// Whether the first record is a header, by the rule of CsvHeader.
bool isHeader(const CsvParser &p, const Record &r)
{
    if (p.layout.header != CsvHeader::automatic)
        return p.layout.header == CsvHeader::yes;
    if (p.layout.op && r.count >= p.layout.op && operationOf(viewOf(r.fields[OP])) < 0)
        return true;
    if (!p.layout.offset && p.layout.stringKeys)
        return false;
    unsigned slot = p.layout.offset ? OFFSET : ID;
    if (r.count < columnOf(p.layout, slot))
        return false;
    std::string_view value = viewOf(r.fields[slot]);
    return std::none_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; });
}

inline std::uint64_t pairSlot(const PairMap &map, std::uint32_t disk, std::uint64_t page)
{
    return ((page + disk * DISK_SPREAD) * GOLDEN) >> map.shift;
}

// Makes room for `more` new pairs: doubles the table while it would pass
// half full.
void reservePairs(PairMap &map, std::size_t pairs, std::size_t more)
{
    std::size_t capacity = map.slots.size();
    if ((pairs + more) * 2 <= capacity)
        return;
    if (capacity == 0)
        capacity = 1024;
    while ((pairs + more) * 2 > capacity)
        capacity *= 2;
    BigVector<PairMap::Slot> old(capacity, PairMap::Slot{0, 0, NO_ID});
    old.swap(map.slots);
    map.mask = capacity - 1;
    map.shift = 64;
    for (std::size_t c = capacity; c > 1; c >>= 1)
        map.shift--;
    for (const PairMap::Slot &s : old) {
        if (s.id == NO_ID)
            continue;
        std::uint64_t at = pairSlot(map, s.disk, s.page);
        while (map.slots[at].id != NO_ID)
            at = (at + 1) & map.mask;
        map.slots[at] = s;
    }
}

// The pending (disk, page) pairs into the trace, each a new id on its first
// reference; the builder's own page map is not used.
void appendPairs(CsvParser &p)
{
    Trace &trace = p.builder.trace;
    PairMap &map = p.pairs;
    std::size_t count = p.pending.pages.size();
    if (count > MAX_REFERENCES - trace.refs.size())
        inputError("trace too long: more than " + std::to_string(MAX_REFERENCES) + " references");
    reservePairs(map, trace.pages.size(), count);
    std::size_t first = trace.refs.size();
    // Slots fetched this many pairs ahead: a whole sequential run over an
    // msr trace of 3M requests took 365 ms with it against 395.
    constexpr std::size_t AHEAD = 16;
    const std::uint64_t *pages = p.pending.pages.data();
    const std::uint32_t *disks = p.pendingDisks.data();
    for (std::size_t j = 0; j < count && j < AHEAD; j++)
        prefetch(&map.slots[pairSlot(map, disks[j], pages[j])]);
    for (std::size_t j = 0; j < count; j++) {
        if (j + AHEAD < count)
            prefetch(&map.slots[pairSlot(map, disks[j + AHEAD], pages[j + AHEAD])]);
        for (std::uint64_t at = pairSlot(map, disks[j], pages[j]);; at = (at + 1) & map.mask) {
            PairMap::Slot &s = map.slots[at];
            if (s.id == NO_ID) {
                s = PairMap::Slot{pages[j], disks[j], static_cast<std::uint32_t>(trace.pages.size())};
                trace.pages.push_back(pages[j]);
                trace.refs.push_back(s.id);
                break;
            }
            if (s.page == pages[j] && s.disk == disks[j]) {
                trace.refs.push_back(s.id);
                break;
            }
        }
    }
    if (p.builder.consumer.take)
        p.builder.consumer.take(p.builder.consumer.context, trace.refs.data() + first, count);
}

void flushPending(CsvParser &p)
{
    if (p.layout.offset && p.layout.id) {
        std::size_t first = p.builder.trace.refs.size();
        appendPairs(p);
        for (std::uint32_t k : p.pending.writes)
            markWrite(p.builder.trace, first + k);
        p.pending.pages.clear();
        p.pending.writes.clear();
    } else {
        flushPending(p.builder, p.pending);
    }
    p.pendingDisks.clear();
}

inline void emit(CsvParser &p, std::uint64_t page, std::uint32_t disk, bool write)
{
    if (p.layout.offset && p.layout.id)
        p.pendingDisks.push_back(disk);
    if (addPending(p.pending, page, write))
        flushPending(p);
}

// The index of the disk the record's id field names: a number, or with
// string keys its bytes. The field last resolved is answered at once.
std::uint32_t diskOf(CsvParser &p, const Field &f)
{
    std::string_view bytes = viewOf(f);
    if (p.lastDisk != NO_ID && !f.escaped && bytes == p.lastDiskField)
        return p.lastDisk;
    std::string name;
    if (p.layout.stringKeys)
        name = f.escaped ? unescaped(f) : std::string(bytes);
    else
        name = std::to_string(numberField(p, ID, f));
    auto [it, added] = p.disks.try_emplace(name, static_cast<std::uint32_t>(p.diskNames.size()));
    if (added) {
        if (p.diskNames.size() >= NO_ID - 1)
            recordError(p, "more than " + std::to_string(NO_ID - 1) + " disks");
        p.diskNames.push_back(name);
    }
    p.lastDisk = it->second;
    p.lastDiskField.assign(bytes);
    if (f.escaped)
        p.lastDisk = NO_ID;
    return it->second;
}

// value / divisor; a shift where divisor is a power of two, as page sizes
// are, since a division costs tens of cycles.
inline std::uint64_t pageOf(std::uint64_t value, std::uint64_t divisor)
{
    if (std::has_single_bit(divisor))
        return value >> std::countr_zero(divisor);
    return value / divisor;
}

// Every page of divisor bytes the request [offset, offset + size) covers,
// in order; a size of 0 the page of its offset. end is the input's byte
// after the record, where the count of the references made so far stands.
void emitRequest(CsvParser &p, const Record &r, bool write, std::uint64_t end)
{
    std::uint64_t offset = numberField(p, OFFSET, r.fields[OFFSET]);
    std::uint64_t size = numberField(p, SIZE, r.fields[SIZE]);
    std::uint32_t disk = p.layout.id ? diskOf(p, r.fields[ID]) : 0;
    if (size > 0 && size - 1 > UINT64_MAX - offset)
        fieldError(p, SIZE, "the request runs past byte 2^64", r.fields[SIZE]);
    std::uint64_t last = size == 0 ? offset : offset + (size - 1);
    std::uint64_t firstPage = pageOf(offset, p.layout.divisor), lastPage = pageOf(last, p.layout.divisor);
    if (lastPage - firstPage >= MAX_REQUEST_PAGES)
        fieldError(p, SIZE, "the request covers more than " + std::to_string(MAX_REQUEST_PAGES) + " pages",
                   r.fields[SIZE]);
    countExpanded(p.expanded, lastPage - firstPage + 1, end, p.name, p.line);
    for (std::uint64_t page = firstPage;; page++) {
        emit(p, page, disk, write);
        if (page == lastPage)
            break;
    }
}

// The error of the record at s, which runs past MAX_CSV_RECORD bytes. The
// hint looks at its first MAX_CSV_RECORD bytes only: whether the record's
// end has been read yet depends on how the input was cut into pieces, and
// the message must not.
[[noreturn]] void recordTooLong(const CsvParser &p, const char *s)
{
    recordError(p, "a record longer than " + std::to_string(MAX_CSV_RECORD) + " bytes" +
                       (std::memchr(s, '"', MAX_CSV_RECORD) ? " (is a quote left open?)" : ""));
}

// Takes the record at s, the input's byte p.offset: skips it when blank or
// the header, else appends its references. Returns what splitRecord
// returns; the caller moves p.offset past the record.
const char *takeRecord(CsvParser &p, const char *s, const char *end, bool final)
{
    const char *start = s;
    if (s < end && (*s == '\n' || (*s == '\r' && s + 1 < end && s[1] == '\n'))) {
        p.line++;
        return s + (*s == '\n' ? 1 : 2);
    }
    if (s < end && *s == '\r' && s + 1 == end) {
        if (!final)
            return nullptr;
        return end;
    }
    // A byte-order mark before the first record is no part of it.
    if (!p.started && p.line == 1 && end - s >= 3 && std::memcmp(s, "\xEF\xBB\xBF", 3) == 0)
        s += 3;
    Record r;
    const char *next = splitLine(p, s, end, r);
    if (!next)
        next = splitRecord(p, s, end, final, r);
    if (!next) {
        if (static_cast<std::size_t>(end - s) > MAX_CSV_RECORD)
            recordTooLong(p, s);
        return nullptr;
    }
    if (static_cast<std::size_t>(next - s) > MAX_CSV_RECORD)
        recordTooLong(p, s);
    bool first = !p.started;
    p.started = true;
    if (first && isHeader(p, r)) {
        p.line += r.lines;
        return next;
    }
    if (r.count < p.fields) {
        unsigned slot = 0, missing = p.fields + 1; // the first named column the record lacks
        for (unsigned k = 0; k < 4; k++)
            if (columnOf(p.layout, k) > r.count && columnOf(p.layout, k) < missing) {
                missing = columnOf(p.layout, k);
                slot = k;
            }
        recordError(p, "field " + std::to_string(columnOf(p.layout, slot)) + " (" + columnName(slot) +
                           "): the line has only " + std::to_string(r.count) + (r.count == 1 ? " field" : " fields"));
    }
    bool write = p.layout.op && opWrites(p, r.fields[OP]);
    if (p.layout.offset) {
        emitRequest(p, r, write, p.offset + static_cast<std::uint64_t>(next - start));
    } else if (p.layout.stringKeys) {
        const Field &f = r.fields[ID];
        if (f.begin == f.end)
            fieldError(p, ID, "an empty key", f);
        std::uint32_t id = f.escaped ? keyId(p.keys, p.builder.trace.keys, unescaped(f))
                                     : keyId(p.keys, p.builder.trace.keys, viewOf(f));
        emit(p, id, 0, write);
    } else {
        emit(p, pageOf(numberField(p, ID, r.fields[ID]), p.layout.divisor), 0, write);
    }
    p.line += r.lines;
    return next;
}

} // namespace

CsvLayout msrLayout()
{
    CsvLayout l;
    l.id = 3;
    l.op = 4;
    l.offset = 5;
    l.size = 6;
    l.divisor = BLOCK_PAGE_SIZE;
    return l;
}

void parseCsvColumns(const std::string &text, CsvLayout &layout)
{
    auto bad = [&](const std::string &why) -> void { usageError("bad --columns " + quoteBytes(text) + ": " + why); };
    unsigned columns[4] = {0, 0, 0, 0};
    for (const std::string &item : splitOn(text, ',')) {
        std::size_t eq = item.find('=');
        std::string name = item.substr(0, eq);
        unsigned slot = 0;
        while (slot < 4 && name != columnName(slot))
            slot++;
        if (eq == std::string::npos || slot == 4)
            bad(quoteBytes(item) + " is not NAME=COLUMN with NAME one of id, op, offset, size");
        std::uint64_t column = 0;
        if (!parseDecimal(item.substr(eq + 1), &column) || column < 1 || column > MAX_CSV_COLUMN)
            bad("the column of " + name + " must be a whole number from 1 to " + std::to_string(MAX_CSV_COLUMN) +
                " (columns count from 1)");
        if (columns[slot])
            bad(name + " is given twice");
        for (unsigned k = 0; k < 4; k++)
            if (columns[k] == column)
                bad(std::string(columnName(k)) + " and " + name + " are both column " + std::to_string(column));
        columns[slot] = static_cast<unsigned>(column);
    }
    if ((columns[OFFSET] == 0) != (columns[SIZE] == 0))
        bad("offset and size come together");
    if (columns[ID] == 0 && columns[OFFSET] == 0)
        bad("name the id column, or the offset and size columns of block requests");
    layout.id = columns[ID];
    layout.op = columns[OP];
    layout.offset = columns[OFFSET];
    layout.size = columns[SIZE];
}

char parseCsvDelimiter(const std::string &text)
{
    if (text == "\\t" || text == "tab")
        return '\t';
    if (text.size() != 1)
        usageError("--delimiter takes one byte (or \\t or tab for a tab), not " + quoteBytes(text));
    if (text[0] == '"' || text[0] == '\n' || text[0] == '\r')
        usageError("--delimiter cannot be a double quote, CR or LF");
    return text[0];
}

CsvParser makeCsvParser(const std::string &name, const CsvLayout &layout, RefConsumer consumer)
{
    CsvParser p;
    p.name = name;
    p.layout = layout;
    for (unsigned k = 0; k < 4; k++)
        p.fields = std::max(p.fields, columnOf(layout, k));
    p.builder.consumer = consumer;
    p.expanded = makeExpansionCount(layout.expansion);
    p.pending.pages.reserve(PENDING_REFS);
    return p;
}

void feedCsv(CsvParser &p, const char *data, std::size_t size)
{
    const char *s = data, *end = data + size;
    // A record carried from the pieces before is completed a line at a
    // time: it ends at the first line end outside quotes.
    while (!p.carry.empty() && s < end) {
        const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
        const char *stop = nl ? static_cast<const char *>(nl) + 1 : end;
        p.carry.append(s, stop);
        s = stop;
        if (!nl && p.carry.size() <= MAX_CSV_RECORD)
            return;
        const char *from = p.carry.data(), *to = from + p.carry.size();
        if (const char *next = takeRecord(p, from, to, false)) {
            p.offset += static_cast<std::uint64_t>(next - from);
            p.carry.clear();
        }
    }
    while (s < end) {
        const char *next = takeRecord(p, s, end, false);
        if (!next) {
            p.carry.assign(s, end);
            return;
        }
        p.offset += static_cast<std::uint64_t>(next - s);
        s = next;
    }
}

namespace {

// Ends the input: takes the record left open, and remaps what is pending.
void endCsv(CsvParser &p)
{
    if (!p.carry.empty()) {
        const char *from = p.carry.data();
        if (const char *next = takeRecord(p, from, from + p.carry.size(), true))
            p.offset += static_cast<std::uint64_t>(next - from);
        p.carry.clear();
    }
    flushPending(p);
    if (!p.builder.trace.writes.empty())
        p.builder.trace.writes.resize((p.builder.trace.refs.size() + 63) / 64, 0);
}

// The disk of every id of a block trace with a disk column.
std::vector<std::uint32_t> disksOfIds(const PairMap &pairs, std::size_t ids)
{
    std::vector<std::uint32_t> diskOfId(ids);
    for (const PairMap::Slot &s : pairs.slots)
        if (s.id != NO_ID)
            diskOfId[s.id] = s.disk;
    return diskOfId;
}

// A trace of several disks gets keys "DISK:PAGE" and pages[id] == id; of
// one disk, it keeps the disk's pages. Works on threads threads.
void nameByDisk(Trace &trace, const std::vector<std::uint32_t> &diskOfId, const std::vector<std::string> &diskNames,
                unsigned threads)
{
    if (diskNames.size() <= 1)
        return;
    constexpr std::size_t SPAN = std::size_t{1} << 16; // ids named by one task
    const std::size_t ids = trace.pages.size();
    trace.keys.resize(ids);
    parallelFor((ids + SPAN - 1) / SPAN, threads, [&](std::size_t task) {
        for (std::size_t id = task * SPAN; id < std::min(ids, (task + 1) * SPAN); id++) {
            char digits[24];
            auto end = std::to_chars(digits, digits + sizeof digits, trace.pages[id]).ptr;
            std::string &key = trace.keys[id];
            key.reserve(diskNames[diskOfId[id]].size() + 1 + static_cast<std::size_t>(end - digits));
            key.assign(diskNames[diskOfId[id]]);
            key.push_back(':');
            key.append(digits, end);
            trace.pages[id] = id;
        }
    });
}

// A chunk's share of a csv trace: its references as chunk-local ids (with
// string keys, trace.keys[trace.pages[id]] is the key of local id id), and
// for a block trace with a disk column the chunk's disks, in order of first
// reference, and the disk of every local id.
struct CsvChunk {
    Trace trace;
    std::vector<std::string> diskNames;
    std::vector<std::uint32_t> diskOfId;
    BuildSample sample;      // where the read keeps a sample
    ExpansionCount expanded; // of its block requests, up to its end or its failure
    std::uint64_t bytes = 0; // the chunk's
};

// Whether a read of this layout keeps a sample it is asked for: one of page
// numbers does; keys and (disk, page) pairs are read whole.
bool samplesPages(const CsvLayout &layout)
{
    return !(layout.offset && layout.id) && !layout.stringKeys;
}

// The csv chunks as one trace: their distinct keys merged in file order
// (pages, (disk, page) pairs with the disks renumbered in order of first
// reference, or byte strings), then joinChunkRefs.
Trace joinCsvChunks(std::deque<ChunkResult<CsvChunk>> &results, const CsvLayout &layout, const std::string &name,
                    unsigned threads, const RefConsumer &consumer)
{
    if (samplesPages(layout)) {
        std::vector<Trace *> parts;
        parts.reserve(results.size());
        for (ChunkResult<CsvChunk> &r : results)
            parts.push_back(&r.part.trace);
        return joinPageChunks(parts, name, threads, consumer);
    }
    std::vector<std::size_t> base(results.size() + 1, 0);
    for (std::size_t c = 0; c < results.size(); c++)
        base[c + 1] = base[c] + results[c].part.trace.pages.size();
    const std::size_t count = base.back();
    RawVector<std::uint64_t> hashes(count);
    RawVector<std::uint32_t> toGlobal;
    std::vector<std::uint32_t> firstEntry;
    TraceBuilder b;
    if (layout.stringKeys && !layout.offset) {
        std::vector<std::string_view> keys(count);
        parallelFor(results.size(), threads, [&](std::size_t c) {
            const Trace &t = results[c].part.trace;
            for (std::size_t l = 0; l < t.pages.size(); l++) {
                std::string_view key = t.keys[t.pages[l]];
                keys[base[c] + l] = key;
                hashes[base[c] + l] = XXH3_64bits(key.data(), key.size());
            }
        });
        mergeDistinct(
            hashes, [&](std::size_t j, std::size_t k) { return keys[j] == keys[k]; }, threads, toGlobal, firstEntry);
        b.trace.keys.reserve(firstEntry.size());
        for (std::uint32_t j : firstEntry)
            b.trace.keys.emplace_back(keys[j]);
        b.trace.pages.resize(firstEntry.size());
        for (std::size_t id = 0; id < b.trace.pages.size(); id++)
            b.trace.pages[id] = id;
    } else {
        // Disks renumbered in order of first reference over the whole file.
        std::vector<std::string> diskNames;
        std::unordered_map<std::string, std::uint32_t> disks;
        std::vector<std::vector<std::uint32_t>> globalDisk(results.size());
        for (std::size_t c = 0; c < results.size(); c++)
            for (const std::string &disk : results[c].part.diskNames) {
                auto [it, added] = disks.try_emplace(disk, static_cast<std::uint32_t>(diskNames.size()));
                if (added)
                    diskNames.push_back(disk);
                globalDisk[c].push_back(it->second);
            }
        // Entry j is local id j - base[c] of the chunk c holding it.
        auto chunkOf = [&](std::size_t j) {
            return static_cast<std::size_t>(std::upper_bound(base.begin(), base.end(), j) - base.begin()) - 1;
        };
        auto pageOfEntry = [&](std::size_t c, std::size_t j) { return results[c].part.trace.pages[j - base[c]]; };
        auto diskOfEntry = [&](std::size_t c, std::size_t j) {
            return globalDisk[c][results[c].part.diskOfId[j - base[c]]];
        };
        std::vector<std::uint64_t> highest(results.size(), 0);
        parallelFor(results.size(), threads, [&](std::size_t c) {
            for (std::uint64_t page : results[c].part.trace.pages)
                highest[c] |= page;
        });
        // Where page and disk fit in 64 bits together, the hash of the pair
        // packed is a bijection and decides equality alone.
        const auto pageBits = std::bit_width(*std::max_element(highest.begin(), highest.end()));
        const bool packs = pageBits + std::bit_width(diskNames.size()) <= 64;
        parallelFor(results.size(), threads, [&](std::size_t c) {
            for (std::size_t j = base[c]; j < base[c + 1]; j++) {
                std::uint64_t page = pageOfEntry(c, j), disk = diskOfEntry(c, j);
                hashes[j] =
                    packs ? mixBits(page | (pageBits == 64 ? 0 : disk << pageBits)) : mixBits(page ^ mixBits(disk));
            }
        });
        std::function<bool(std::size_t, std::size_t)> same;
        if (!packs)
            same = [&](std::size_t j, std::size_t k) {
                std::size_t cj = chunkOf(j), ck = chunkOf(k);
                return pageOfEntry(cj, j) == pageOfEntry(ck, k) && diskOfEntry(cj, j) == diskOfEntry(ck, k);
            };
        mergeDistinct(hashes, same, threads, toGlobal, firstEntry);
        std::vector<std::uint32_t> diskOfId;
        diskOfId.reserve(firstEntry.size());
        b.trace.pages.reserve(firstEntry.size());
        std::size_t c = 0;
        for (std::uint32_t j : firstEntry) {
            while (j >= base[c + 1])
                c++;
            b.trace.pages.push_back(pageOfEntry(c, j));
            diskOfId.push_back(diskOfEntry(c, j));
        }
        for (ChunkResult<CsvChunk> &r : results) {
            std::vector<std::uint64_t>().swap(r.part.trace.pages);
            std::vector<std::uint32_t>().swap(r.part.diskOfId);
        }
        nameByDisk(b.trace, diskOfId, diskNames, threads);
    }
    RawVector<std::uint64_t>().swap(hashes);
    std::vector<ChunkRefs> chunks;
    for (std::size_t c = 0; c < results.size(); c++)
        chunks.push_back(
            ChunkRefs{&results[c].part.trace.refs, &results[c].part.trace.writes, toGlobal.data() + base[c]});
    joinChunkRefs(b.trace, chunks, threads, consumer);
    results.clear();
    return finishTrace(b, name);
}

// Whether the block requests of the chunks, in file order up to the first
// that failed, split into more references than the limit allows.
bool chunksPassLimit(const std::deque<ChunkResult<CsvChunk>> &results)
{
    std::uint64_t references = 0, bytes = 0;
    for (const ChunkResult<CsvChunk> &r : results) {
        if (passesInChunk(r.part.expanded, references, bytes))
            return true;
        if (r.failure)
            break;
        references += r.part.expanded.references;
        bytes += r.part.bytes;
    }
    return false;
}

// A csv chunk, parsed into part; nothing gives the chunked read up: a
// double quote anywhere (a quoted field may hold a line end, so a cut is
// safe only in a file without quotes), a first chunk that holds no record
// (the header may lie in a later one), or block requests that split into
// more references than the limit allows, at a line only the sequential read
// can name.
std::optional<std::uint64_t> parseCsvChunk(CsvChunk &part, const CsvLayout &layout, const ChunkRead &read)
{
    const ChunkJob &job = read.job;
    for (const ChunkPiece &piece : *job.pieces)
        if (std::memchr(piece.data, '"', piece.size))
            return std::nullopt;
    const bool pairs = layout.offset && layout.id;
    // The worker's maps, kept from chunk to chunk.
    thread_local PageMap pageScratch;
    thread_local PairMap pairScratch;
    std::fill(pageScratch.slots.begin(), pageScratch.slots.end(), PageMap::Slot{0, NO_ID});
    std::fill(pairScratch.slots.begin(), pairScratch.slots.end(), PairMap::Slot{0, 0, NO_ID});
    CsvParser p = makeCsvParser(*read.name, layout);
    p.expanded = makeExpansionCount(layout.expansion, read.expansion, job.index);
    p.started = job.index > 0;
    p.builder.map = std::move(pageScratch);
    p.pairs = std::move(pairScratch);
    if (read.sample) {
        part.sample = chunkSampleOf(*read.sample);
        p.builder.sample = &part.sample;
    }
    try {
        for (const ChunkPiece &piece : *job.pieces)
            feedCsv(p, piece.data, piece.size);
        endCsv(p);
    } catch (const ExpansionGiveUp &) {
        return std::nullopt;
    } catch (...) {
        chunkFailed(*read.expansion, job.index);
        part.expanded = p.expanded;
        throw;
    }
    part.expanded = p.expanded;
    part.bytes = p.offset;
    if (!p.started && !job.last)
        return std::nullopt;
    if (pairs) {
        part.diskOfId = disksOfIds(p.pairs, p.builder.trace.pages.size());
        part.diskNames = std::move(p.diskNames);
    }
    pageScratch = std::move(p.builder.map);
    pairScratch = std::move(p.pairs);
    part.trace = std::move(p.builder.trace);
    settleChunkSample(part.sample);
    return p.line - 1;
}

void startCsvChunks(const CsvLayout &layout, const InputFile &in, ExpansionShared &expansion)
{
    expansion.cap = expansionCap(layout.expansion, in.size);
}

CsvParser makeWholeCsv(const CsvLayout &layout, const std::string &name, const BuildHooks &hooks)
{
    CsvParser p = makeCsvParser(name, layout, hooks.consumer);
    p.builder.sample = hooks.sample;
    return p;
}

TraceBuilder &csvBuilder(CsvParser &p)
{
    return p.builder;
}

// A csv read is cut at line ends, and gives its chunks up where a cut may
// not be one (parseCsvChunk). A read longer than the chunks hold is
// sequential: a group cannot give up once it is appended.
const ReadFormat<CsvLayout, CsvParser, CsvChunk> CSV_FORMAT{
    .shape = FormatShape{.cut = ChunkCut::newline, .chunks = true},
    .make = makeWholeCsv,
    .feed = feedCsv,
    .finish = finishCsv,
    .builder = csvBuilder,
    .parseChunk = parseCsvChunk,
    .startChunks = startCsvChunks,
    .givesUp = chunksPassLimit,
    .joinChunks = joinCsvChunks,
};

} // namespace

Trace finishCsv(CsvParser &p)
{
    endCsv(p);
    Trace &trace = p.builder.trace;
    if (p.diskNames.size() > 1)
        nameByDisk(trace, disksOfIds(p.pairs, trace.pages.size()), p.diskNames, 1);
    return finishTrace(p.builder, p.name);
}

const FormatShape &csvFormatShape()
{
    return CSV_FORMAT.shape;
}

Trace readCsvTrace(const std::string &path, const CsvLayout &layout, const BuildHooks &hooks)
{
    return readCsvTrace(path, layout, hooks, defaultPlanOf(CSV_FORMAT.shape));
}

Trace readCsvTrace(const std::string &path, const CsvLayout &layout, const BuildHooks &hooks, const ChunkPlan &plan)
{
    BuildHooks kept = hooks;
    if (!samplesPages(layout))
        kept.sample = nullptr;
    return readTrace(CSV_FORMAT, layout, path, kept, plan);
}

namespace {

void emitKey(KeyTextParser &p, std::string_view key)
{
    if (key.size() > MAX_KEY_BYTES)
        inputError(p.name + ":" + std::to_string(p.line) + ": a key longer than " + std::to_string(MAX_KEY_BYTES) +
                   " bytes: " + quoteBytes(key.substr(0, MAX_TOKEN_SHOWN), MAX_TOKEN_SHOWN, true));
    if (addPending(p.pending, keyId(p.keys, p.builder.trace.keys, key), false))
        flushPending(p.builder, p.pending);
}

} // namespace

KeyTextParser makeKeyTextParser(const std::string &name, RefConsumer consumer)
{
    KeyTextParser p;
    p.name = name;
    p.builder.consumer = consumer;
    p.pending.pages.reserve(PENDING_REFS);
    return p;
}

void feedKeyText(KeyTextParser &p, const char *data, std::size_t size)
{
    const char *s = data, *end = data + size;
    while (s < end) {
        if (p.inComment) {
            const void *nl = std::memchr(s, '\n', static_cast<std::size_t>(end - s));
            if (!nl)
                return;
            p.inComment = false;
            s = static_cast<const char *>(nl);
        }
        if (!p.inToken) {
            while (s < end && isSpace(*s))
                p.line += *s++ == '\n';
            if (s == end)
                return;
            if (*s == '#') {
                p.inComment = true;
                continue;
            }
        }
        // As in a numeric trace, '#' ends a key and starts a comment.
        const char *start = s;
        while (s < end && !isSpace(*s) && *s != '#')
            s++;
        if (s == end) {
            p.token.append(start, s);
            p.inToken = true;
            if (p.token.size() > MAX_KEY_BYTES)
                emitKey(p, p.token);
            return;
        }
        if (p.inToken) {
            p.token.append(start, s);
            emitKey(p, p.token);
            p.token.clear();
            p.inToken = false;
        } else {
            emitKey(p, std::string_view(start, static_cast<std::size_t>(s - start)));
        }
    }
}

Trace finishKeyText(KeyTextParser &p)
{
    if (p.inToken) {
        emitKey(p, p.token);
        p.inToken = false;
    }
    flushPending(p.builder, p.pending);
    return finishTrace(p.builder, p.name);
}

namespace {

// What a read of string keys is given: nothing.
struct KeyTextConfig {};

KeyTextParser makeWholeKeyText(const KeyTextConfig &, const std::string &name, const BuildHooks &hooks)
{
    return makeKeyTextParser(name, hooks.consumer);
}

TraceBuilder &keyTextBuilder(KeyTextParser &p)
{
    return p.builder;
}

// Keys are read sequentially: its chunks could be cut at line ends, but
// joining them takes a merge of byte strings that pays only for csv's.
const ReadFormat<KeyTextConfig, KeyTextParser> KEY_TEXT_FORMAT{
    .shape = FormatShape{.cut = ChunkCut::newline},
    .make = makeWholeKeyText,
    .feed = feedKeyText,
    .finish = finishKeyText,
    .builder = keyTextBuilder,
};

} // namespace

const FormatShape &keyTextFormatShape()
{
    return KEY_TEXT_FORMAT.shape;
}

Trace readKeyTextTrace(const std::string &path, const BuildHooks &hooks)
{
    return readTrace(KEY_TEXT_FORMAT, KeyTextConfig{}, path, hooks);
}

Trace keyPageArguments(const std::vector<std::string> &args)
{
    TraceBuilder b;
    KeyMap keys;
    for (std::size_t i = 0; i < args.size(); i++) {
        if (args[i].empty())
            usageError("argument " + std::to_string(i + 1) + ": an empty key");
        appendPage(b, keyId(keys, b.trace.keys, args[i]));
    }
    return finishTrace(b, "the page arguments");
}
