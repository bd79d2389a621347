/*
 * Counts the cores in the process's affinity mask on Linux, elsewhere the hardware threads; at
 * least 1.
 */
#include "platform/cpu.h"

#include <sched.h>

#include <algorithm>
#include <thread>

unsigned usableCoreCount() {
#ifdef __linux__
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}
