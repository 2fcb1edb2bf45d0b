// How many threads the workbench's parallel parts start.
#pragma once

#include <cstddef>
#include <functional>

// The cores this process may run on: its affinity mask where the system
// tells it (so that taskset, and a batch system's allocation of cores, is
// honoured), else the hardware's threads; at least 1.
unsigned usableCores();

// Runs body(i) for every i < count on up to threads threads, this one among
// them. The first exception a body throws is rethrown once all are done.
void parallelFor(std::size_t count, unsigned threads, const std::function<void(std::size_t)> &body);
