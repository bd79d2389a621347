#include "platform/module_path.h"

#include <windows.h>

#include "platform/utf8_win32.h"

std::string GetModuleFileNameA() {
  // The wide call, so that a folder named in any script gives its UTF-8 name.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return "";
    if (length < path.size()) {
      path.resize(length);
      return utf8Of(path);
    }
    path.resize(path.size() * 2);
  }
}
