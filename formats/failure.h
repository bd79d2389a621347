#pragma once
// How an operation that can end the run reports why.

#include <optional>
#include <string>

// The one line (line end included) that the run prints before it ends, or nothing on success.
using Failure = std::optional<std::string>;

// Builds a failure line with printf-style formatting.
std::string formatLine(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What an export or an import gives the front end: its result (0, or -1 when the container has no
// table entry), or the failure that ends the run.
struct CommandOutcome {
  int result = 0;
  Failure failure;
};
