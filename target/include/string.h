// Kestrel's C library on the chip: the memory and string functions (target/libc/string.cpp).
// Only what is declared here exists. GCC may call memcpy, memmove and memset by itself, for
// structure copies and large initialisations.
#pragma once

#include <stddef.h>

#include "kestrel_libc.h"

#ifdef __cplusplus
extern "C" {
#endif

void* KESTREL_LIBC(memcpy)(void* destination, const void* source, size_t count);
void* KESTREL_LIBC(memmove)(void* destination, const void* source, size_t count);
void* KESTREL_LIBC(memset)(void* destination, int value, size_t count);
int KESTREL_LIBC(memcmp)(const void* a, const void* b, size_t count);
size_t KESTREL_LIBC(strlen)(const char* text);
#ifdef __cplusplus
}
#endif
