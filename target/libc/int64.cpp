// 64-bit division and remainder, which the core has no instruction for (GCC calls these for
// 64-bit / and %). Bit by bit, with constant shifts only: a variable 64-bit shift would itself
// be a call.
#include <stdint.h>

#include "kestrel_libc.h"

namespace {

uint64_t divide_unsigned(uint64_t n, uint64_t d, uint64_t& remainder) {
  if ((n >> 32) == 0 && (d >> 32) == 0) {  // both fit the core's 32-bit divide
    const uint32_t n32 = static_cast<uint32_t>(n);
    const uint32_t d32 = static_cast<uint32_t>(d);
    remainder = n32 % d32;
    return n32 / d32;
  }
  uint64_t quotient = 0;
  uint64_t r = 0;
  for (int i = 0; i < 64; ++i) {
    r = (r << 1) | (n >> 63);
    n <<= 1;
    quotient <<= 1;
    if (r >= d) {
      r -= d;
      quotient |= 1;
    }
  }
  remainder = r;
  return quotient;
}

uint64_t magnitude(int64_t v) { return v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v); }

}  // namespace

extern "C" {

uint64_t KESTREL_GCC_ROUTINE(udivdi3)(uint64_t n, uint64_t d) {
  uint64_t r;
  return divide_unsigned(n, d, r);
}

uint64_t KESTREL_GCC_ROUTINE(umoddi3)(uint64_t n, uint64_t d) {
  uint64_t r;
  divide_unsigned(n, d, r);
  return r;
}

// Signed: the quotient truncates toward zero, the remainder has the dividend's sign.
int64_t KESTREL_GCC_ROUTINE(divdi3)(int64_t n, int64_t d) {
  uint64_t r;
  const uint64_t q = divide_unsigned(magnitude(n), magnitude(d), r);
  return static_cast<int64_t>(((n < 0) != (d < 0)) ? 0 - q : q);
}

int64_t KESTREL_GCC_ROUTINE(moddi3)(int64_t n, int64_t d) {
  uint64_t r;
  divide_unsigned(magnitude(n), magnitude(d), r);
  return static_cast<int64_t>(n < 0 ? 0 - r : r);
}
}
