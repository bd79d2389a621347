#include "platform/startup.h"

#include <windows.h>

#include <csignal>
#include <cstdlib>

namespace {

UINT consoleCodePage = 0;

// The console is the user's, shared with the programs run after this one: its code page goes back.
void restoreConsole() {
  if (consoleCodePage != 0) SetConsoleOutputCP(consoleCodePage);
}

// The C runtime's abort prints a note of its own and may offer to report the fault; the run
// ends here first, with the status a Windows abort always has.
void endAborted(int) {
  restoreConsole();
  std::_Exit(3);
}

}  // namespace

void startPlatform() {
  consoleCodePage = GetConsoleOutputCP();
  if (consoleCodePage != 0 && SetConsoleOutputCP(CP_UTF8)) std::atexit(restoreConsole);
  // No "insert a disk" or crash dialog ever waits for a click in a batch run.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
  std::signal(SIGABRT, endAborted);
}
