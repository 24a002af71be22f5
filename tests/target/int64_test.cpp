// The chip's 64-bit division routines, compiled for the host, against the host's division.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "kestrel_libc.h"

extern "C" {
uint64_t KESTREL_GCC_ROUTINE(udivdi3)(uint64_t, uint64_t);
uint64_t KESTREL_GCC_ROUTINE(umoddi3)(uint64_t, uint64_t);
int64_t KESTREL_GCC_ROUTINE(divdi3)(int64_t, int64_t);
int64_t KESTREL_GCC_ROUTINE(moddi3)(int64_t, int64_t);
}

namespace {

TEST(Int64Division, QuotientsAndRemaindersMatchTheHost) {
  std::mt19937_64 rng(0x64697634u);
  long mismatches = 0;
  const auto check = [&](uint64_t n, uint64_t d) {
    if (d == 0) return;
    if (KESTREL_GCC_ROUTINE(udivdi3)(n, d) != n / d || KESTREL_GCC_ROUTINE(umoddi3)(n, d) != n % d) {
      ADD_FAILURE() << "unsigned " << n << " / " << d;
      ++mismatches;
    }
    const int64_t sn = static_cast<int64_t>(n), sd = static_cast<int64_t>(d);
    if (sn == INT64_MIN && sd == -1) return;  // overflows in C as well
    if (KESTREL_GCC_ROUTINE(divdi3)(sn, sd) != sn / sd || KESTREL_GCC_ROUTINE(moddi3)(sn, sd) != sn % sd) {
      ADD_FAILURE() << "signed " << sn << " / " << sd;
      ++mismatches;
    }
  };
  const uint64_t edges[] = {0, 1, 2, 3, 7, 10, 0xFFFFFFFFull, 0x100000000ull, 0x100000001ull, 40000000ull * 16,
                            0x7FFFFFFFFFFFFFFFull, 0x8000000000000000ull, 0xFFFFFFFFFFFFFFFFull};
  for (uint64_t n : edges) {
    for (uint64_t d : edges) check(n, d);
  }
  for (int i = 0; i < 200000 && mismatches < 5; ++i) {
    const uint64_t n = rng() >> (rng() % 64);
    const uint64_t d = rng() >> (rng() % 64);
    check(n, d);
  }
}

}  // namespace
