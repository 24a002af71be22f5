// The printf family's engine, shared by the bounded-buffer and console front ends.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

namespace kestrel_libc {

// Where formatted characters go: the console's character output when put is set, otherwise a
// buffer of capacity bytes, of which the last is kept for the terminator. length counts every
// character produced, kept or not, as the printf family reports.
struct Output {
  char* buffer;
  size_t capacity;
  size_t length;
  void (*put)(char c);
};

void output_put(Output& out, char c);
void format(Output& out, const char* text, va_list args);
// Formats into buffer, cut at size - 1 characters and terminated; returns the full length.
int format_into(char* buffer, size_t size, const char* format, va_list args);

}  // namespace kestrel_libc
