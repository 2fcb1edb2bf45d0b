#include "cli/progress_display.h"

#include <chrono>
#include <cstdio>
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
constexpr int LINE = 60; // columns the display's line takes

void drawLoop(ProgressDisplay &d)
{
    std::unique_lock<std::mutex> hold(d.lock);
    if (d.wake.wait_for(hold, QUIET_START, [&] { return d.stopping; }))
        return;
    while (!d.stopping) {
        std::string phase;
        {
            std::lock_guard<std::mutex> p(d.progress.lock);
            phase = d.progress.phase;
        }
        std::uint64_t total = d.progress.total.load(), done = d.progress.done.load();
        // Padding rather than an escape sequence clears what a longer line
        // left, on every terminal. A failed write to the terminal is no
        // reason to stop the work.
        if (total > 0)
            static_cast<void>(std::fprintf(stderr, "\r%-*.*s %3d%%", LINE - 5, LINE - 5, phase.c_str(),
                                           static_cast<int>(done >= total ? 100 : done * 100 / total)));
        else
            static_cast<void>(std::fprintf(stderr, "\r%-*.*s", LINE, LINE, (phase + "...").c_str()));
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
