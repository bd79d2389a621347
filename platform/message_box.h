#pragma once
// Stand-in for MessageBoxA on a console: the caption and the text go to standard error and the
// run goes on at once, as if the user had closed the box.

#include <functional>
#include <string>

constexpr unsigned kMessageBoxWarningStyle = 0x10030;  // MB_OK | MB_ICONWARNING | MB_SETFOREGROUND

int MessageBoxA(void* owner, const std::string& text, const std::string& caption, unsigned style);

// Tests watch the boxes through this; when it is set it replaces the standard error line.
extern std::function<void(const std::string& text, const std::string& caption, unsigned style)> messageBoxObserver;
