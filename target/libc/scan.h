// The sscanf engine and its float reader.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace kestrel_libc {

// Reads a decimal float from the start of text (sscanf has skipped the whitespace before it), as
// strtof does, looking at no more than limit characters.
// Stores the correctly rounded float's bits and returns the characters read, or returns 0
// (storing nothing) when text does not start with a number.
size_t read_float(const char* text, size_t limit, uint32_t& bits);

int scan(const char* input, const char* format, va_list args);

}  // namespace kestrel_libc
