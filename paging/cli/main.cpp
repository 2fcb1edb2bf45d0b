// paging: replays a reference string through page-replacement policies.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string_view>

#ifndef _WIN32
#include <poll.h>
#include <sys/stat.h>
#endif

#include "cli/format_hint.h"
#include "cli/options.h"
#include "cli/quiz.h"
#include "cli/run.h"
#include "cli/sweep.h"
#include "cli/translate.h"
#include "core/error.h"
#include "platform/console.h"

namespace {

// status, once what was printed on standard output has reached it: an
// input error where it has not (a help written to a full disk).
int flushed(int status)
{
    std::cout.flush();
    if (!std::cout || std::fflush(stdout) != 0 || std::ferror(stdout))
        inputError(std::string("cannot write standard output: ") + std::strerror(errno));
    return status;
}

int run(int argc, char **argv)
{
    // Sweeps and their merge, the quiz and translation have command lines of
    // their own.
    if (argc >= 2 && std::strcmp(argv[1], "sweep") == 0)
        return flushed(sweepMain(argc - 1, argv + 1));
    if (argc >= 2 && std::strcmp(argv[1], "merge") == 0)
        return flushed(mergeMain(argc - 1, argv + 1));
    if (argc >= 2 && std::strcmp(argv[1], "quiz") == 0)
        return flushed(quizMain(argc - 1, argv + 1));
    if (argc >= 2 && std::strcmp(argv[1], "translate") == 0)
        return flushed(translateMain(argc - 1, argv + 1));
    std::optional<Options> options = parseCommandLine(argc, argv);
    if (!options)
        return flushed(0);
    const Options &o = *options;
    try {
        return runOptions(o);
    } catch (const PagingError &e) {
        std::string hint = e.status == EXIT_INPUT ? formatHint(o, e.what()) : "";
        if (hint.empty())
            throw;
        throw PagingError(e.status, std::string(e.what()) + "; " + hint);
    }
}

// Prints "paging: message" on standard error; a standard error that cannot
// be written leaves the status as it is.
void report(const char *message)
{
    static_cast<void>(std::fflush(stdout));
    static_cast<void>(std::fputs("paging: ", stderr));
    static_cast<void>(std::fputs(message, stderr));
    static_cast<void>(std::fputc('\n', stderr));
    static_cast<void>(std::fflush(stderr));
}

#if defined(SIGPIPE) && !defined(_WIN32)
// Whether standard output is a pipe whose reader has gone (paging ... |
// head): a run that fails for that ends as other tools do, by SIGPIPE and
// without a word.
bool readerLeft(const PagingError &e)
{
    if (e.status != EXIT_INPUT || std::string_view(e.what()).rfind("cannot write standard output", 0) != 0)
        return false;
    struct stat st {};
    if (fstat(STDOUT_FILENO, &st) != 0 || !S_ISFIFO(st.st_mode))
        return false;
    pollfd out{STDOUT_FILENO, POLLOUT, 0};
    return poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    binaryStdout();
    binaryStdin();
#ifdef SIGPIPE
    // A reader that goes away (a pipe, a FIFO) makes the write fail with
    // EPIPE: files being written are then left as they were, and the run
    // reports it, or, where the pipe is standard output, ends by SIGPIPE.
    static_cast<void>(std::signal(SIGPIPE, SIG_IGN));
#endif
#ifdef SIGXFSZ
    // Past a file size limit (ulimit -f) a write fails with EFBIG and is
    // reported, instead of the signal ending the run mid-file.
    static_cast<void>(std::signal(SIGXFSZ, SIG_IGN));
#endif
    try {
        applyEnvironment();
        return run(argc, argv);
    } catch (const PagingError &e) {
#if defined(SIGPIPE) && !defined(_WIN32)
        if (readerLeft(e)) {
            static_cast<void>(std::signal(SIGPIPE, SIG_DFL));
            static_cast<void>(std::raise(SIGPIPE));
        }
#endif
        report(e.what());
        return e.status;
    } catch (const std::bad_alloc &) {
        report("out of memory");
        return EXIT_INPUT;
    } catch (const std::exception &e) {
        report(e.what());
        return EXIT_INPUT;
    }
}
