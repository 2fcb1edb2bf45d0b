// The one error type of the workbench: a message for "paging: ..." and the
// exit status it ends the program with.
#pragma once

#include <stdexcept>
#include <string>

constexpr int EXIT_INPUT = 1; // unreadable or malformed input, unwritable output
constexpr int EXIT_USAGE = 2; // bad command line

struct PagingError : std::runtime_error {
    int status;
    PagingError(int exitStatus, const std::string &message) : std::runtime_error(message), status(exitStatus) {}
};

[[noreturn]] inline void usageError(const std::string &message)
{
    throw PagingError(EXIT_USAGE, message);
}

[[noreturn]] inline void inputError(const std::string &message)
{
    throw PagingError(EXIT_INPUT, message);
}
