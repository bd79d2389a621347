/*
 * Reads the /proc/self/exe link; a failed read sets error, which becomes an empty path.
 */
#include "platform/module_path.h"

#include <filesystem>
#include <system_error>

std::string GetModuleFileNameA() {
  std::error_code error;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::string() : self.string();
}
