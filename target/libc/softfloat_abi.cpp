// The soft-float routines GCC calls for code built with -msoft-float, over softfloat.cpp.
//
// Floats and doubles travel in integer registers under this ABI; the routines only reinterpret
// their bits, so no floating-point operation (and no call back into these routines) happens here.
//
// Comparison results follow GCC's contract for each routine: the caller tests the result against
// zero with the routine's own relation (__ltsf2(a, b) < 0 for a < b, ...), and a NaN operand
// makes every relation false except "not equal".
#include "kestrel_libc.h"
#include "softfloat.h"

namespace {

uint32_t bits(float f) { return __builtin_bit_cast(uint32_t, f); }
float from_bits(uint32_t b) { return __builtin_bit_cast(float, b); }

}  // namespace

extern "C" {

float KESTREL_GCC_ROUTINE(addsf3)(float a, float b) { return from_bits(kestrel_f32_add(bits(a), bits(b))); }
float KESTREL_GCC_ROUTINE(subsf3)(float a, float b) { return from_bits(kestrel_f32_sub(bits(a), bits(b))); }
float KESTREL_GCC_ROUTINE(mulsf3)(float a, float b) { return from_bits(kestrel_f32_mul(bits(a), bits(b))); }
float KESTREL_GCC_ROUTINE(divsf3)(float a, float b) { return from_bits(kestrel_f32_div(bits(a), bits(b))); }
float KESTREL_GCC_ROUTINE(negsf2)(float a) { return from_bits(bits(a) ^ 0x80000000u); }

// Zero when equal; nonzero when different or unordered.
int KESTREL_GCC_ROUTINE(eqsf2)(float a, float b) { return kestrel_f32_compare(bits(a), bits(b)) != 0; }
int KESTREL_GCC_ROUTINE(nesf2)(float a, float b) { return kestrel_f32_compare(bits(a), bits(b)) != 0; }

// Negative when less, zero when equal, positive when greater or unordered.
int KESTREL_GCC_ROUTINE(ltsf2)(float a, float b) {
  const int c = kestrel_f32_compare(bits(a), bits(b));
  return c == KESTREL_F32_UNORDERED ? 1 : c;
}
int KESTREL_GCC_ROUTINE(lesf2)(float a, float b) {
  const int c = kestrel_f32_compare(bits(a), bits(b));
  return c == KESTREL_F32_UNORDERED ? 1 : c;
}

// Positive when greater, zero when equal, negative when less or unordered.
int KESTREL_GCC_ROUTINE(gtsf2)(float a, float b) {
  const int c = kestrel_f32_compare(bits(a), bits(b));
  return c == KESTREL_F32_UNORDERED ? -1 : c;
}
int KESTREL_GCC_ROUTINE(gesf2)(float a, float b) {
  const int c = kestrel_f32_compare(bits(a), bits(b));
  return c == KESTREL_F32_UNORDERED ? -1 : c;
}

int KESTREL_GCC_ROUTINE(unordsf2)(float a, float b) {
  return kestrel_f32_compare(bits(a), bits(b)) == KESTREL_F32_UNORDERED;
}

int32_t KESTREL_GCC_ROUTINE(fixsfsi)(float a) { return kestrel_f32_to_i32(bits(a)); }
uint32_t KESTREL_GCC_ROUTINE(fixunssfsi)(float a) { return kestrel_f32_to_u32(bits(a)); }
float KESTREL_GCC_ROUTINE(floatsisf)(int32_t v) { return from_bits(kestrel_f32_from_i32(v)); }
float KESTREL_GCC_ROUTINE(floatunsisf)(uint32_t v) { return from_bits(kestrel_f32_from_u32(v)); }

double KESTREL_GCC_ROUTINE(extendsfdf2)(float a) {
  return __builtin_bit_cast(double, kestrel_f32_to_f64(bits(a)));
}
}
