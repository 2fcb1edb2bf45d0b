// Helpers for end-to-end tests: run a program with scripted standard input,
// drive one interactively through pipes, and decode GBK output.
#pragma once

#include <string>
#include <vector>

// Whether the suite is built with AddressSanitizer, whose shadow memory and
// quarantine of freed blocks make its programs' memory no measure of their
// own.
#if defined(__SANITIZE_ADDRESS__)
#define SUITE_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUITE_UNDER_ASAN 1
#endif
#endif
#ifdef SUITE_UNDER_ASAN
constexpr bool UNDER_ASAN = true;
#else
constexpr bool UNDER_ASAN = false;
#endif

struct RunResult {
    int status = -1; // exit status, or -1 when the program did not exit normally
    std::string out;
    std::string err;
};

// The command that runs one of the suite's programs with args: the program
// in the build's bin directory, or, when $SUITE_TEST_BIN_DIR is set, there
// with the file suffix $SUITE_TEST_EXE_SUFFIX, run through the command in
// $SUITE_TEST_RUNNER (such as wine) when that is set.
std::vector<std::string> programCommand(const std::string &name, const std::vector<std::string> &args = {});

// Whether the programs run through $SUITE_TEST_RUNNER (a build for another
// platform, such as Windows under wine): tests that need this platform's
// own programs or terminal skip themselves then.
bool runsThroughRunner();

// The same as one line for sh -c.
std::string programShellCommand(const std::string &name);

// Runs argv[0] with the other arguments, feeding input to its standard input.
RunResult runProgram(const std::vector<std::string> &argv, const std::string &input = "");

// A child process whose standard input and output are pipes held by the test.
struct Child {
    int pid = -1;
    int toChild = -1;
    int fromChild = -1;
};

Child startChild(const std::vector<std::string> &argv);

// Reads from the child until the output read so far ends with marker, or
// until the child closes its output. Returns everything read. A child that
// waits for input before printing the marker makes this fail after timeoutMs.
std::string readUntil(Child &child, const std::string &marker, int timeoutMs = 5000);

void sendToChild(Child &child, const std::string &text);

// Closes the pipes and returns the exit status (-1 unless it exited normally).
int finishChild(Child &child);

// GBK bytes to UTF-8; throws std::runtime_error on bytes that are not GBK.
std::string gbkToUtf8(const std::string &gbk);

std::vector<std::string> splitLines(const std::string &text);
