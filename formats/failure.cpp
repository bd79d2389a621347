/*
 * Formats a line in two passes: one measures the text, the other fills a string of that size.
 */
#include "formats/failure.h"

#include <cstdarg>
#include <cstdio>

std::string formatLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the second pass needs a copy taken before it.
  va_list again;
  va_copy(again, args);
  int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text(length > 0 ? static_cast<std::size_t>(length) : 0, '\0');
  if (length > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  return text;
}
