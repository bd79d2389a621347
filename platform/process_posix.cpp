#include "platform/process.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>

std::uint64_t currentProcessId() { return static_cast<std::uint64_t>(::getpid()); }

bool processIsRunning(std::uint64_t id) {
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(id), 0) == 0 || errno == EPERM;
}
