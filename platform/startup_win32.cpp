#include "platform/startup.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>

namespace {

// The C runtime's abort prints a note of its own and may offer to report the fault; the run
// ends here first, with the status a Windows abort always has.
void endAborted(int) { std::_Exit(3); }

}  // namespace

void startPlatform() {
  SetConsoleOutputCP(CP_UTF8);
  // No "insert a disk" or crash dialog ever waits for a click in a batch run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::signal(SIGABRT, endAborted);
}
