// Running the built paging program from a test, and the files it reads and
// writes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

inline RunResult paging(const std::vector<std::string> &args, const std::string &input = "")
{
    return runProgram(programCommand("paging", args), input);
}

// word quoted for sh -c.
inline std::string shellWord(const std::string &word)
{
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out.append("'\\''");
        else
            out.push_back(c);
    }
    out.push_back('\'');
    return out;
}

// paging's command line for sh -c, with args quoted.
inline std::string pagingLine(const std::vector<std::string> &args)
{
    std::string line = programShellCommand("paging");
    for (const std::string &a : args) {
        line.push_back(' ');
        line.append(shellWord(a));
    }
    return line;
}

// line run by /bin/sh -c, input its standard input.
inline RunResult sh(const std::string &line, const std::string &input = "")
{
    return runProgram({"/bin/sh", "-c", line}, input);
}

// text with each "\r\n" as "\n": a Windows program's standard error is in
// text mode.
inline std::string unixLines(std::string text)
{
    for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at))
        text.erase(at, 1);
    return text;
}

// A path for a test's file, apart from every other process's: two test runs
// at once never share one.
inline std::string temp(const std::string &name)
{
    return testing::TempDir() + "paging_" + std::to_string(getpid()) + "_" + name;
}

inline bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

inline std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void spit(const std::string &path, const std::string &text)
{
    std::ofstream(path) << text;
}

// args followed by more.
inline std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}
