// printf to the console: the characters go to UART2 one by one through the runtime's
// kestrel_console_putc, which waits for the transmitter before each byte.
#include "format.h"
#include "stdio.h"

extern "C" void kestrel_console_putc(char c);

extern "C" {

int KESTREL_LIBC(vprintf)(const char* format, va_list args) {
  kestrel_libc::Output out = {nullptr, 0, 0, kestrel_console_putc};
  kestrel_libc::format(out, format, args);
  return static_cast<int>(out.length);
}

int KESTREL_LIBC(printf)(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = KESTREL_LIBC(vprintf)(format, args);
  va_end(args);
  return length;
}
}
