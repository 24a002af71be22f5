// Kestrel's C library on the chip: formatted output into a buffer or to the console (UART2),
// and formatted input from a string. Only what is declared here exists.
//
// Output conversions: %d %i %u %x %X %c %s %f %F %%, with the flags - 0 + space #, a field
// width and a precision (digits or *), and no length modifiers. %f prints the double's exact
// value rounded to nearest, ties to even, with at most 50 decimals (a larger precision prints
// 50); an infinity prints as inf and a NaN as nan (INF, NAN with %F), signed like the value.
//
// Input conversions: %s %c %d %u %x %f (and %e %g as %f, all into a float), %%, each with an
// optional * (read, not assigned) and field width. A number is read as strtof reads a decimal
// one (sign, digits with an optional point, optional exponent; inf, infinity, nan), correctly
// rounded; hexadecimal floats are not read. The result counts the assigned fields, or is EOF
// when the input ends before the first conversion.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "kestrel_libc.h"

#define EOF (-1)

#ifdef __cplusplus
extern "C" {
#endif

int KESTREL_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...)
    __attribute__((__format__(__printf__, 3, 4)));
int KESTREL_LIBC(vsnprintf)(char* buffer, size_t size, const char* format, va_list args)
    __attribute__((__format__(__printf__, 3, 0)));
// Unbounded: the caller guarantees the room. Firmware prefers snprintf.
int KESTREL_LIBC(sprintf)(char* buffer, const char* format, ...)
    __attribute__((__format__(__printf__, 2, 3)));
int KESTREL_LIBC(vsprintf)(char* buffer, const char* format, va_list args)
    __attribute__((__format__(__printf__, 2, 0)));

// To the console: every character through kestrel_console_putc (the runtime's UART2 output,
// which waits for the transmitter before each byte). Returns the characters sent.
int KESTREL_LIBC(printf)(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));
int KESTREL_LIBC(vprintf)(const char* format, va_list args) __attribute__((__format__(__printf__, 1, 0)));

int KESTREL_LIBC(sscanf)(const char* input, const char* format, ...)
    __attribute__((__format__(__scanf__, 2, 3)));
int KESTREL_LIBC(vsscanf)(const char* input, const char* format, va_list args)
    __attribute__((__format__(__scanf__, 2, 0)));
#ifdef __cplusplus
}
#endif
