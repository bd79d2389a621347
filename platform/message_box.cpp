/*
 * Passes the box to the observer if one is set, otherwise to standard error, and answers IDOK
 * without waiting.
 */
#include "platform/message_box.h"

#include <iostream>

std::function<void(const std::string&, const std::string&, unsigned)> messageBoxObserver;

int MessageBoxA(void* /*owner*/, const std::string& text, const std::string& caption, unsigned style) {
  if (messageBoxObserver) {
    messageBoxObserver(text, caption, style);
  } else {
    std::cerr << caption << ": " << text << std::endl;
  }
  return 1;  // IDOK
}
