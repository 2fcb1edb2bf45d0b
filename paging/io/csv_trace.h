// Delimited traces (csv, and the MSR Cambridge block traces), block requests
// split into pages, and traces of string keys. Every reader takes files,
// standard input ("-") and ".zst" files alike, and names the file, the line
// and the field in its errors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/trace.h"
#include "io/expansion.h"

struct ChunkPlan;
struct FormatShape;

constexpr unsigned MAX_CSV_COLUMN = 4096;                           // highest column --columns may name
constexpr std::size_t MAX_CSV_RECORD = std::size_t{1} << 16;        // bytes of one csv record, ends included
constexpr std::uint64_t MAX_REQUEST_PAGES = std::uint64_t{1} << 20; // pages one block request may cover
constexpr std::size_t MAX_KEY_BYTES = std::size_t{1} << 16;         // of one key of a text trace
constexpr std::uint64_t BLOCK_PAGE_SIZE = 4096;                     // --page-size of block traces unless given

// Whether a csv trace's first record is a header: auto takes it for one when
// its op field names no operation, or when its key field (the offset column
// of a block trace, else the id column of numeric keys) holds no digit at all;
// a key with digits that is no number (a sign, too large) is an error on its
// line, as on any other. String keys without an offset column have no key
// field to tell by, so there only the op field decides.
enum class CsvHeader { automatic, yes, no };

// Where a csv record keeps what: 1-based column numbers, 0 for a column not
// named. Either id or offset is named; offset and size are named together.
struct CsvLayout {
    unsigned id = 0;     // the page (or key); with offset, the disk
    unsigned op = 0;     // R, Read, W or Write, in any case
    unsigned offset = 0; // byte offset of a block request
    unsigned size = 0;   // its length in bytes
    char delimiter = ',';
    CsvHeader header = CsvHeader::automatic;
    bool stringKeys = false;   // the id field is a byte string, not a number
    std::uint64_t divisor = 1; // page = id / divisor; of a block trace, the page size
    ExpansionLimit expansion;  // of a block trace: the references its requests may split into
};

// The MSR Cambridge block traces: Timestamp,Hostname,DiskNumber,Type,Offset,
// Size,ResponseTime, the disk number part of every page's key.
CsvLayout msrLayout();

// "id=1,op=2", "offset=5,size=6,id=3": the columns into layout. Fails with a
// usage error on an unknown name, a column outside 1..MAX_CSV_COLUMN, a name or
// column given twice, offset without size (or size without offset), or
// neither id nor offset.
void parseCsvColumns(const std::string &text, CsvLayout &layout);

// The delimiter byte of --delimiter: one byte, or \t or tab for a tab; not a
// double quote, CR or LF. Fails with a usage error.
char parseCsvDelimiter(const std::string &text);

// (disk, page) to dense id, exactly: a slot holds both halves of the pair, so
// two disks never share a page. At most half full; a slot is empty when its
// id is NO_ID.
struct PairMap {
    struct Slot {
        std::uint64_t page;
        std::uint32_t disk;
        std::uint32_t id;
    };
    BigVector<Slot> slots;
    std::uint64_t mask = 0;
    int shift = 63;
};

// Incremental reader of a csv trace, fed the input in pieces of any size. A
// record is RFC 4180's: fields between delimiters, a field that starts with a
// double quote runs to the closing quote ("" inside is one quote, delimiters
// and line ends inside are data), records end at LF or CRLF; a quote inside an
// unquoted field is data. Blank lines are skipped.
struct CsvParser {
    std::string name; // file name for messages
    CsvLayout layout;
    unsigned fields = 0; // the highest named column: the fields a record needs
    TraceBuilder builder;
    KeyMap keys;                                          // string keys, without offset
    PairMap pairs;                                        // block traces with a disk column
    std::vector<std::string> diskNames;                   // of disk index d, as keys show it
    std::unordered_map<std::string, std::uint32_t> disks; // diskNames[d] -> d
    std::string lastDiskField;                            // the disk field last resolved, as written,
    std::uint32_t lastDisk = NO_ID;                       // and its index (NO_ID: none yet)
    PendingRefs pending;                                  // pages (or key ids) not yet in the trace
    std::vector<std::uint32_t> pendingDisks;              // disk of each, for block traces with a disk
    std::uint64_t line = 1;                               // where the next record starts
    std::uint64_t offset = 0;                             // and its first byte, in the input
    ExpansionCount expanded;                              // of the block requests
    bool started = false;                                 // a non-blank record has been read
    std::string carry;                                    // a record split between pieces
};

CsvParser makeCsvParser(const std::string &name, const CsvLayout &layout, RefConsumer consumer = {});

// Consumes size bytes. Fails with an input error "NAME:LINE: field K: why",
// and with the usage error of expansionError where the block requests split
// into more references than layout.expansion allows.
void feedCsv(CsvParser &p, const char *data, std::size_t size);

// Ends the input and returns the trace; an empty one is an error. A trace of
// several disks gets keys "DISK:PAGE" (pages[id] == id); of one disk, pages
// are the disk's pages.
Trace finishCsv(CsvParser &p);

// How a csv read may be cut (io/read_driver.h).
const FormatShape &csvFormatShape();

Trace readCsvTrace(const std::string &path, const CsvLayout &layout, const BuildHooks &hooks = {});

// The same, a large regular file without double quotes parsed in chunks as
// plan (io/parallel_read.h) allows; the trace and any error are those of the
// sequential read.
Trace readCsvTrace(const std::string &path, const CsvLayout &layout, const BuildHooks &hooks, const ChunkPlan &plan);

// Incremental reader of a text trace of string keys: every maximal run of
// bytes other than white space is a key, whole (no suffix: "7w" is the key
// 7w, every reference a read); a run that starts with '#' starts a comment
// to the end of the line.
struct KeyTextParser {
    std::string name;
    TraceBuilder builder;
    KeyMap keys;
    std::uint64_t line = 1;
    std::string token; // the key open across pieces
    bool inToken = false;
    bool inComment = false;
    PendingRefs pending; // key ids not yet in the trace
};

KeyTextParser makeKeyTextParser(const std::string &name, RefConsumer consumer = {});

// Consumes size bytes. Fails with an input error on a key longer than
// MAX_KEY_BYTES.
void feedKeyText(KeyTextParser &p, const char *data, std::size_t size);

Trace finishKeyText(KeyTextParser &p);

Trace readKeyTextTrace(const std::string &path, const BuildHooks &hooks = {});

// The page arguments as string keys, each argument whole; a usage error
// names the first that is empty.
Trace keyPageArguments(const std::vector<std::string> &args);
