#pragma once
// The compiler's check of printf-style formats. The program formats with the C99 printf on every
// system (mingw-w64's own stdio on Windows), which GCC there checks only when asked for gnu_printf.
#if defined(__MINGW32__) && defined(__GNUC__) && !defined(__clang__)
#define ORVELTAX_PRINTF_FORMAT(string, first) __attribute__((__format__(gnu_printf, string, first)))
#else
#define ORVELTAX_PRINTF_FORMAT(string, first) __attribute__((__format__(__printf__, string, first)))
#endif
