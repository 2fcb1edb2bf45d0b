#include "cli/progress_display.h"
#include "core/text.h"

#include <chrono>
#include <cstdio>
#include <iterator>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

constexpr auto QUIET_START = std::chrono::milliseconds(1000); // work shorter than this shows nothing
constexpr auto REDRAW = std::chrono::milliseconds(200);
constexpr int LINE = 79; // columns the display's line takes: within an 80-column terminal

// "0:07", "12:30", "1:02:03".
std::string durationText(double seconds)
{
    auto s = static_cast<std::uint64_t>(seconds < 0 ? 0 : seconds);
    char text[32];
    if (s >= 3600)
        static_cast<void>(
            std::snprintf(text, sizeof text, "%llu:%02llu:%02llu", static_cast<unsigned long long>(s / 3600),
                          static_cast<unsigned long long>(s / 60 % 60), static_cast<unsigned long long>(s % 60)));
    else
        static_cast<void>(std::snprintf(text, sizeof text, "%llu:%02llu", static_cast<unsigned long long>(s / 60),
                                        static_cast<unsigned long long>(s % 60)));
    return text;
}

// The display's line for a phase: what it does, how far it is (bytes and
// their rate for a read, tasks otherwise), the time it has taken and, where
// its total is known, the time left at its pace so far and the share done.
std::string lineOf(const std::string &phase, bool bytes, std::uint64_t done, std::uint64_t total, double elapsed)
{
    std::string line = phase;
    if (bytes) {
        line += "  " + bytesText(static_cast<double>(done));
        if (total > 0)
            line += " of " + bytesText(static_cast<double>(total));
        if (elapsed > 0.5)
            line += ", " + bytesText(static_cast<double>(done) / elapsed) + "/s";
    } else if (total > 0) {
        line += "  " + std::to_string(done) + " of " + std::to_string(total);
    } else {
        line += "...";
    }
    line += ", " + durationText(elapsed) + " elapsed";
    if (total > 0 && done > 0 && done < total)
        line += ", about " + durationText(elapsed * static_cast<double>(total - done) / static_cast<double>(done)) +
                " left";
    if (total > 0) {
        char share[8];
        static_cast<void>(
            std::snprintf(share, sizeof share, " %3d%%", static_cast<int>(done >= total ? 100 : done * 100 / total)));
        line += share;
    }
    return line;
}

void drawLoop(ProgressDisplay &d)
{
    std::unique_lock<std::mutex> hold(d.lock);
    if (d.wake.wait_for(hold, QUIET_START, [&] { return d.stopping; }))
        return;
    while (!d.stopping) {
        std::string phase;
        bool bytes = false;
        std::chrono::steady_clock::time_point started;
        {
            std::lock_guard<std::mutex> p(d.progress.lock);
            phase = d.progress.phase;
            bytes = d.progress.bytes;
            started = d.progress.started;
        }
        std::uint64_t total = d.progress.total.load(), done = d.progress.done.load();
        double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::string line = lineOf(phase, bytes, done, total, elapsed);
        // The phase's name (a long file name) gives way first where the
        // line is too long.
        const auto width = static_cast<std::size_t>(LINE);
        if (line.size() > width) {
            std::string figures = line.substr(phase.size());
            line = figures.size() + 3 < width ? phase.substr(0, width - figures.size() - 3) + "..." + figures
                                              : figures.substr(0, width);
        }
        // Padding rather than an escape sequence clears what a longer line
        // left, on every terminal. A failed write to the terminal is no
        // reason to stop the work.
        static_cast<void>(std::fprintf(stderr, "\r%-*.*s", LINE, LINE, line.c_str()));
        static_cast<void>(std::fflush(stderr));
        d.drawn = true;
        d.wake.wait_for(hold, REDRAW, [&] { return d.stopping; });
    }
}

} // namespace

void startDisplay(ProgressDisplay &d, bool enabled)
{
    if (!enabled || !isatty(fileno(stderr)) || d.thread.joinable())
        return;
    // The display is a courtesy: without a thread for it the work goes on.
    try {
        d.thread = std::thread(drawLoop, std::ref(d));
    } catch (const std::system_error &) {
    }
}

void stopDisplay(ProgressDisplay &d)
{
    if (!d.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(d.lock);
        d.stopping = true;
    }
    d.wake.notify_all();
    d.thread.join();
    if (d.drawn) {
        static_cast<void>(std::fprintf(stderr, "\r%*s\r", LINE, ""));
        static_cast<void>(std::fflush(stderr));
    }
}
