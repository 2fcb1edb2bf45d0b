/*
 * Runs programs as child processes through fork and exec, with pipes on their standard streams,
 * and helps build their command lines and decode their output. runProgram covers a whole run in
 * one call. For a dialogue, startChild hands out a Child that sendToChild and readUntil work on,
 * and finishChild comes last because it closes the pipes and reaps the process.
 */
#include "process.h"

#include <fcntl.h>
#include <iconv.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace {

[[noreturn]] void execArgv(const std::vector<std::string> &argv)
{
    std::vector<char *> args;
    for (const std::string &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only if exec failed; _exit skips the exit handlers and stdio buffers copied from the
    // parent.
    _exit(127);
}

std::string drain(int fd)
{
    std::string text;
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero is end of file, which comes only once every copy of the pipe's write end is closed.
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

int waitStatus(int pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

namespace {

std::string envOr(const char *name, const std::string &fallback)
{
    const char *value = std::getenv(name);
    // A variable that is set but empty counts as unset.
    return value && *value ? value : fallback;
}

} // namespace

bool runsThroughRunner()
{
    return !envOr("SUITE_TEST_RUNNER", "").empty();
}

std::vector<std::string> programCommand(const std::string &name, const std::vector<std::string> &args)
{
    std::vector<std::string> command;
    std::string runner = envOr("SUITE_TEST_RUNNER", "");
    if (!runner.empty())
        command.push_back(runner);
    // With runner wine and suffix .exe, the name pagemap gives the words wine and
    // <dir>/pagemap.exe, then args.
    command.push_back(envOr("SUITE_TEST_BIN_DIR", SUITE_BIN_DIR) + "/" + name + envOr("SUITE_TEST_EXE_SUFFIX", ""));
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

std::string programShellCommand(const std::string &name)
{
    std::string line;
    for (const std::string &word : programCommand(name))
        line += (line.empty() ? "'" : " '") + word + "'";
    return line;
}

RunResult runProgram(const std::vector<std::string> &argv, const std::string &input)
{
    int in[2], out[2], err[2];
    if (pipe(in) != 0 || pipe(out) != 0 || pipe(err) != 0)
        throw std::runtime_error("pipe failed");
    // Writing to a child that has already exited then returns an error instead of killing the test
    // process.
    signal(SIGPIPE, SIG_IGN);
    int pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // A leftover copy of in[1] would keep the child from ever seeing the end of its own input.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]})
            close(fd);
        execArgv(argv);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // Input, output and errors move at the same time: a pipe holds a limited amount, so handling
    // them in turn could leave parent and child each waiting for the other.
    std::thread writer([&] {
        size_t done = 0;
        while (done < input.size()) {
            ssize_t n = write(in[1], input.data() + done, input.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        close(in[1]);
    });
    RunResult r;
    std::thread errReader([&] { r.err = drain(err[0]); });
    r.out = drain(out[0]);
    errReader.join();
    writer.join();
    close(out[0]);
    close(err[0]);
    r.status = waitStatus(pid);
    return r;
}

// Standard error is not piped, so it stays the test's own.
Child startChild(const std::vector<std::string> &argv)
{
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    signal(SIGPIPE, SIG_IGN);
    int pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        for (int fd : {in[0], in[1], out[0], out[1]})
            close(fd);
        execArgv(argv);
    }
    close(in[0]);
    close(out[1]);
    return Child{pid, in[1], out[0]};
}

std::string readUntil(Child &child, const std::string &marker, int timeoutMs)
{
    std::string text;
    char buf[65536];
    // The size test comes first because the subtraction is unsigned and would wrap on short text.
    // The timeout restarts with each wait.
    while (text.size() < marker.size() || text.compare(text.size() - marker.size(), marker.size(), marker) != 0) {
        pollfd p{child.fromChild, POLLIN, 0};
        int ready = poll(&p, 1, timeoutMs);
        if (ready == 0)
            throw std::runtime_error("timed out waiting for output; got " + std::to_string(text.size()) + " bytes");
        ssize_t n = read(child.fromChild, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<size_t>(n));
    }
    return text;
}

void sendToChild(Child &child, const std::string &text)
{
    if (write(child.toChild, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write to child failed");
}

int finishChild(Child &child)
{
    // Closing the input first lets a child that reads to the end finish, and draining frees one
    // blocked on a full pipe; only then is waiting sure not to hang on either.
    close(child.toChild);
    drain(child.fromChild);
    close(child.fromChild);
    return waitStatus(child.pid);
}

std::string gbkToUtf8(const std::string &gbk)
{
    iconv_t cd = iconv_open("UTF-8", "GBK");
    if (cd == reinterpret_cast<iconv_t>(-1))
        throw std::runtime_error("iconv has no GBK");
    // Two GBK bytes become at most three in UTF-8, so doubling suffices: 4 bytes in need up to 6,
    // and 24 are reserved.
    std::string out(gbk.size() * 2 + 16, '\0');
    char *src = const_cast<char *>(gbk.data());
    size_t srcLeft = gbk.size();
    char *dst = out.data();
    size_t dstLeft = out.size();
    size_t rc = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
    iconv_close(cd);
    if (rc == static_cast<size_t>(-1) || srcLeft != 0)
        throw std::runtime_error("not GBK at byte " + std::to_string(gbk.size() - srcLeft));
    out.resize(out.size() - dstLeft);
    return out;
}

std::vector<std::string> splitLines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // "a\n\nb\n" gives "a", "" and "b": a final newline adds no empty line.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}
