#include "progress.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#ifdef _WIN32
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

constexpr auto QUIET_START = std::chrono::milliseconds(1000);  // work shorter than this shows nothing
constexpr auto REDRAW = std::chrono::milliseconds(200);
constexpr int LINE = 60;  // columns the display's line takes

struct Display {
    std::mutex lock;  // guards phase, stopping
    std::condition_variable wake;
    std::string phase;
    bool stopping = false;
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
    std::thread thread;
    bool drawn = false;
};

Display display;

void drawLoop()
{
    std::unique_lock<std::mutex> hold(display.lock);
    if (display.wake.wait_for(hold, QUIET_START, [] { return display.stopping; }))
        return;
    while (!display.stopping) {
        std::uint64_t total = display.total.load(), done = display.done.load();
        // Padding rather than an escape sequence clears what a longer line
        // left, on every terminal.
        if (total > 0)
            std::fprintf(stderr, "\r%-*.*s %3d%%", LINE - 5, LINE - 5, display.phase.c_str(),
                         static_cast<int>(done >= total ? 100 : done * 100 / total));
        else
            std::fprintf(stderr, "\r%-*.*s", LINE, LINE, (display.phase + "...").c_str());
        std::fflush(stderr);
        display.drawn = true;
        display.wake.wait_for(hold, REDRAW, [] { return display.stopping; });
    }
}

}  // namespace

void progressStart(bool enabled)
{
    if (!enabled || !isatty(fileno(stderr)) || display.thread.joinable())
        return;
    display.thread = std::thread(drawLoop);
}

void progressPhase(const char *what, std::uint64_t total)
{
    std::lock_guard<std::mutex> hold(display.lock);
    display.phase = what;
    display.done = 0;
    display.total = total;
}

void progressAdvance(std::uint64_t units)
{
    display.done.fetch_add(units, std::memory_order_relaxed);
}

void progressStop()
{
    if (!display.thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> hold(display.lock);
        display.stopping = true;
    }
    display.wake.notify_all();
    display.thread.join();
    if (display.drawn) {
        std::fprintf(stderr, "\r%*s\r", LINE, "");
        std::fflush(stderr);
    }
}
