/*
 * Counts the set bits of the process's affinity mask, or the hardware threads when that mask is
 * zero or unavailable.
 */
#include "platform/cpu.h"

#include <windows.h>

#include <algorithm>
#include <bit>
#include <thread>

unsigned usableCoreCount() {
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<unsigned>(std::popcount(static_cast<std::uint64_t>(process)));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}
