// The provenance record of a run: the build of paging, the input and its
// hash, and every setting that shapes the results, enough to run it again.
// Written as one "#" comment line at the top of csv results and as the
// "provenance" object of json results.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A trace file as it was read: its bytes and their XXH3-64 hash, and for a
// compressed file also the decompressed content's (equal for a plain file).
struct ProvenanceInput {
    std::string name; // the path as given; "-" for standard input
    bool compressed = false;
    std::uint64_t bytes = 0;
    std::uint64_t hash = 0;
    std::uint64_t contentBytes = 0;
    std::uint64_t contentHash = 0;
};

// One setting: its name as the long option spells it ("page-size"), and its
// value as the option takes it; number says that json writes it unquoted.
struct ProvenanceSetting {
    std::string name;
    std::string value;
    bool number = false;
};

// Exactly one of input, generator and arguments says where the references
// came from.
struct Provenance {
    std::string version; // of paging
    std::string commit;  // short git commit of the build, or "unknown"
    std::optional<ProvenanceInput> input;
    std::optional<std::string> generator;    // the -g spec, any seed drawn written in
    std::optional<std::uint64_t> arguments;  // the number of page arguments
    std::vector<std::string> pages;          // the page arguments, in order
    std::vector<ProvenanceSetting> settings; // in the order written
    std::vector<std::string> policies;       // labels with every parameter written out
    std::string frames;                      // as -f takes them
};

// A record with version and commit of this build filled in, the rest empty.
Provenance buildProvenance();

// The csv comment line, without its line end:
//   # paging VERSION (COMMIT) SOURCE SETTING... policies L;L;... frames F
// SOURCE is "input NAME bytes N xxh3 HEX" (for a compressed file followed by
// "content-bytes N content-xxh3 HEX"), "generate SPEC" or "arguments N pages
// P;P;..." (each page encoded, and a ";" in it written %3B); a
// SETTING is "NAME VALUE". Words are separated by one space; in a value,
// every byte outside '!'..'~', and '%', is written %XX (hex, capitals), so a
// value never holds a space. HEX is 16 lower-case hex digits. A SETTING,
// policies or frames whose value would be empty is left out, so that every
// name is followed by its value: policies for --analyze, frames for
// --analyze without -f.
std::string provenanceComment(const Provenance &p);

// The json object: {"paging":..,"commit":..,SOURCE,SETTINGS,"policies":[..],
// "frames":".."}, SOURCE one of "input":{"name","compressed","bytes","xxh3",
// "content_bytes","content_xxh3"}, "generate":SPEC or "arguments":N with
// "pages":[...], and a setting's name with '-' written '_'. What the line
// leaves out as empty the object leaves out too.
std::string provenanceJson(const Provenance &p);

// The frame counts (ascending, distinct) as -f takes them, runs of three or
// more at one step written LOW-HIGH or LOW-HIGH:STEP: "1-8", "10-100:10,200".
std::string frameListText(const std::vector<std::uint64_t> &frames);

// A 64-bit hash as 16 lower-case hex digits, the most significant first.
std::string hashHex(std::uint64_t hash);
