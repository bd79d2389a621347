/*
 * Answers both process questions with Win32 calls.
 */
#include "platform/process.h"

#include <windows.h>

std::uint64_t currentProcessId() { return GetCurrentProcessId(); }

bool processIsRunning(std::uint64_t id) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
  // Denied: it runs, under another user.
  if (!process) return GetLastError() == ERROR_ACCESS_DENIED;
  // A process handle becomes signalled when its process ends, so a zero wait that times out means
  // it still runs.
  bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
}
