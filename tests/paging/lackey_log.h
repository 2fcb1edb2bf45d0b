// A lackey log counted without paging's parser: what the tests that trace
// a real program check paging's reading of it against.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "program_run.h"

struct LackeyAccess {
    std::uint64_t page;
    bool write;
};

// The accesses of a lackey log: each line " S addr,size" and the like, every
// page of 4096 bytes the access covers, M as a read of those pages and then
// a write of them.
inline std::vector<LackeyAccess> countAccesses(const std::string &log, bool instructions)
{
    std::vector<LackeyAccess> accesses;
    std::istringstream in(log);
    std::string line;
    while (std::getline(in, line)) {
        char kind = 0;
        unsigned long long address = 0, size = 0;
        if (std::sscanf(line.c_str(), "I %llx,%llu", &address, &size) == 2 && line.rfind("I  ", 0) == 0)
            kind = 'I';
        else if (line.size() > 3 && line[0] == ' ' && std::sscanf(line.c_str() + 2, " %llx,%llu", &address, &size) == 2)
            kind = line[1];
        if (kind == 0 || (kind == 'I' && !instructions))
            continue;
        unsigned long long last = size == 0 ? address : address + size - 1;
        for (int pass = 0; pass < (kind == 'M' ? 2 : 1); pass++)
            for (unsigned long long page = address / 4096; page <= last / 4096; page++)
                accesses.push_back({page, kind == 'S' || (kind == 'M' && pass == 1)});
    }
    return accesses;
}

inline std::string valgrindPath()
{
    for (const char *dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"}) {
        std::string path = std::string(dir) + "valgrind";
        if (access(path.c_str(), X_OK) == 0)
            return path;
    }
    return "";
}

// The subject's lackey log, traced once a test program: its path, or empty
// where valgrind is not installed or failed (*why says which).
inline const std::string &subjectLog(std::string *why)
{
    static std::string failure;
    static const std::string log = [] {
        std::string valgrind = valgrindPath();
        if (valgrind.empty()) {
            failure = "valgrind is not installed (Debian package valgrind)";
            return std::string();
        }
        std::string path = temp("lackey.log");
        RunResult traced =
            runProgram({valgrind, "--tool=lackey", "--trace-mem=yes", "--log-file=" + path, LACKEY_SUBJECT});
        if (traced.status != 0) {
            failure = "valgrind failed: " + traced.err;
            return std::string();
        }
        return path;
    }();
    *why = failure;
    return log;
}
