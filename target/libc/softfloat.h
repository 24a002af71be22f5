// IEEE 754 single precision in software, on bit patterns (the M4K core has no floating-point
// unit). Every operation rounds to nearest, ties to even, and handles signed zeros, subnormals,
// infinities and NaNs:
//
// - A NaN operand gives that NaN, quieted (quiet bit 0x00400000 set); with two NaN operands the
//   first one. An invalid operation (inf - inf, 0 x inf, 0 / 0, inf / inf) gives 0x7FC00000.
// - Conversions to integers truncate toward zero and saturate: a NaN gives 0, values beyond the
//   integer's range give its nearest end (negative values give 0 as unsigned).
//
// softfloat_abi.cpp puts these behind the routine names GCC calls for -msoft-float code.
#pragma once

#include <stdint.h>

extern "C" {

uint32_t kestrel_f32_add(uint32_t a, uint32_t b);
uint32_t kestrel_f32_sub(uint32_t a, uint32_t b);
uint32_t kestrel_f32_mul(uint32_t a, uint32_t b);
uint32_t kestrel_f32_div(uint32_t a, uint32_t b);

// -1 if a < b, 0 if a == b (+0 == -0), 1 if a > b, 2 if either is a NaN.
#define KESTREL_F32_UNORDERED 2
int kestrel_f32_compare(uint32_t a, uint32_t b);

int32_t kestrel_f32_to_i32(uint32_t a);
uint32_t kestrel_f32_to_u32(uint32_t a);
uint32_t kestrel_f32_from_i32(int32_t v);
uint32_t kestrel_f32_from_u32(uint32_t v);

// The same value as a double's bit pattern (exact; a NaN stays a NaN, quieted, payload kept).
uint64_t kestrel_f32_to_f64(uint32_t a);

// The float nearest to (-1)^negative x significand x 2^exponent2, rounded once (overflow gives
// infinity, tiny values round into the subnormals or to zero). A caller that dropped nonzero
// bits below its significand sets bit 0 (sticky) and passes at least 26 significant bits, so
// that the sticky bit stays below the rounding position.
uint32_t kestrel_f32_from_scaled(int negative, uint32_t significand, int32_t exponent2);
}
