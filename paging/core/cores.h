// How many threads the workbench's parallel parts start.
#pragma once

// The cores this process may run on: its affinity mask where the system
// tells it (so that taskset, and a batch system's allocation of cores, is
// honoured), else the hardware's threads; at least 1.
unsigned usableCores();
