#pragma once
// The program's UTF-8 strings and the UTF-16 of Windows' wide calls, for the Win32 forms of the
// platform layer only. The wide calls take any name, whatever the code page.

#include <string>

std::wstring widePath(const std::string& text);
std::string utf8Of(const std::wstring& text);

// GetFullPathNameW of path: absolute, "." and ".." gone; "" when the system cannot tell.
std::wstring fullPathOf(const std::wstring& path);

// "\\?\C:\x" as "C:\x" and "\\?\UNC\host\x" as "\\host\x"; other paths as they are.
std::wstring withoutLongPathPrefix(const std::wstring& path);
