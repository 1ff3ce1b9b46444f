// How many processors this process may run on.
#pragma once

#include <cstddef>

// Those of the process's CPU affinity (what taskset sets, and nproc shows)
// on Linux, of its affinity mask on Windows, or else those the system has;
// at least 1.
std::size_t usable_processors();
