/*
 * Asks the system for the program's own path: a Win32 call on Windows, the /proc/self/exe link
 * elsewhere.
 */
#include "platform/module_path.h"

#ifdef _WIN32
#include <windows.h>

std::string GetModuleFileNameA() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    // A length equal to the buffer size means the path was cut, so the buffer doubles and the call
    // repeats.
    if (length < path.size()) return path.substr(0, length);
    path.resize(path.size() * 2);
  }
}
#else
#include <filesystem>
#include <system_error>

std::string GetModuleFileNameA() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}
#endif
