// The command line of paging.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "policy.h"

enum class OutputFormat { text, csv, json };

struct Options {
    std::vector<std::string> pageArgs;
    std::string tracePath;     // empty: none
    std::string generateSpec;  // empty: none
    bool oracle = false;
    std::vector<Policy> policies;
    std::vector<std::uint64_t> frames;  // ascending, distinct, each >= 1
    bool addresses = false;
    std::uint64_t pageSize = 10;
    bool steps = false;
    OutputFormat output = OutputFormat::text;
    std::string plotPath;
    std::string writeTracePath;
    std::uint64_t seed = 1;
    bool quiet = false;
};

// Parses argv. Returns nothing when --help or --version was answered (on
// standard output); fails with a usage error on anything else amiss.
std::optional<Options> parseCommandLine(int argc, const char *const *argv);

// "4", "1-8", "1,2,4,8", "1000-100000:1000", "1-4,8,16": the frame counts,
// ascending and without repeats. Fails with a usage error.
std::vector<std::uint64_t> parseFrameList(const std::string &text);

// "fifo,lru", "all": the policies in the order given, without repeats.
std::vector<Policy> parsePolicyList(const std::string &text);
