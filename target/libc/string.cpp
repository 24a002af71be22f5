// The memory and string functions of string.h. Built with the loop-to-call optimisation off,
// which would otherwise turn these loops into calls of themselves.
#include "string.h"

#include <stdint.h>

namespace {
// A word that may alias any object: memcpy and memset copy objects of every type.
typedef uint32_t __attribute__((__may_alias__)) word_t;
}  // namespace

extern "C" {

void* KESTREL_LIBC(memcpy)(void* destination, const void* source, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  // Word copies when both are word-aligned: most copies are of structures and arrays.
  if (((reinterpret_cast<uintptr_t>(d) | reinterpret_cast<uintptr_t>(s)) & 3u) == 0) {
    for (; count >= 4; count -= 4, d += 4, s += 4) {
      *reinterpret_cast<word_t*>(d) = *reinterpret_cast<const word_t*>(s);
    }
  }
  for (; count > 0; --count) *d++ = *s++;
  return destination;
}

void* KESTREL_LIBC(memmove)(void* destination, const void* source, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char* s = static_cast<const unsigned char*>(source);
  if (d <= s || d >= s + count) {
    for (; count > 0; --count) *d++ = *s++;
  } else {
    while (count > 0) {
      --count;
      d[count] = s[count];
    }
  }
  return destination;
}

void* KESTREL_LIBC(memset)(void* destination, int value, size_t count) {
  unsigned char* d = static_cast<unsigned char*>(destination);
  const unsigned char byte = static_cast<unsigned char>(value);
  for (; count > 0 && (reinterpret_cast<uintptr_t>(d) & 3u) != 0; --count) *d++ = byte;
  const uint32_t word = byte * 0x01010101u;
  for (; count >= 4; count -= 4, d += 4) *reinterpret_cast<word_t*>(d) = word;
  for (; count > 0; --count) *d++ = byte;
  return destination;
}

int KESTREL_LIBC(memcmp)(const void* a, const void* b, size_t count) {
  const unsigned char* p = static_cast<const unsigned char*>(a);
  const unsigned char* q = static_cast<const unsigned char*>(b);
  for (size_t i = 0; i < count; ++i) {
    if (p[i] != q[i]) return p[i] < q[i] ? -1 : 1;
  }
  return 0;
}

size_t KESTREL_LIBC(strlen)(const char* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}
}
