// The external names of Kestrel's C library and of the routines GCC calls for operations the
// core has no instruction for (soft float, 64-bit division).
//
// On the chip they are the names the firmware and the compiler call (snprintf, __addsf3, ...).
// The host tests compile the very same sources with KESTREL_LIBC_HOST_TEST defined; the names
// then carry a prefix, so that they sit beside the host's own C library and libgcc, which the
// tests compare them with.
#pragma once

#if defined(KESTREL_LIBC_HOST_TEST)
#define KESTREL_LIBC(name) kestrel_libc_##name
#define KESTREL_GCC_ROUTINE(name) kestrel_gcc_##name
#else
#define KESTREL_LIBC(name) name
#define KESTREL_GCC_ROUTINE(name) __##name
#endif
