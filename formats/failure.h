#pragma once
// How an operation that can end the run reports why.

#include <optional>
#include <string>

#include "platform/format_check.h"

// The one line (line end included) that the run prints before it ends, or nothing on success.
using Failure = std::optional<std::string>;

// Builds a failure line with printf-style formatting.
std::string formatLine(const char* format, ...) ORVELTAX_PRINTF_FORMAT(1, 2);
