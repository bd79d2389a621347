#pragma once
// This process and others, as far as the program's temporary files need to know.

#include <cstdint>

std::uint64_t currentProcessId();

// False when no process of that number runs any more (its temporary files are then stale).
bool processIsRunning(std::uint64_t id);
