// The progress display: one line on standard error (the phase, the bytes
// read and their rate or the tasks done, the time taken and, where the total
// is known, the time left), redrawn in place from the run's Progress record,
// only when standard error is a terminal, only once the work has taken about
// a second, and never with --quiet.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/progress.h"

struct ProgressDisplay {
    Progress progress; // what the work reports into
    std::mutex lock;   // guards stopping
    std::condition_variable wake;
    bool stopping = false;
    bool drawn = false; // the drawing thread's
    std::thread thread;
};

// Starts the drawing thread when enabled and standard error is a terminal.
void startDisplay(ProgressDisplay &d, bool enabled);

// Stops the drawing thread and clears its line; safe to call twice.
void stopDisplay(ProgressDisplay &d);
