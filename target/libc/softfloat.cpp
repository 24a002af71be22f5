// IEEE 754 single precision in software: see softfloat.h.
//
// Working form of a finite value: sign, exponent and a 32-bit significand whose leading one sits
// at bit 30. The float's 24 significand bits are then bits 30..7, bit 6 is the half-way bit and
// bits 5..0 hold what lies below it, bit 0 doubling as the sticky bit of everything shifted out.
// round_pack turns that into the nearest float, once.
#include "softfloat.h"

namespace {

constexpr uint32_t kSign = 0x80000000u;
constexpr uint32_t kMagnitude = 0x7FFFFFFFu;
constexpr uint32_t kInfinity = 0x7F800000u;
constexpr uint32_t kFraction = 0x007FFFFFu;
constexpr uint32_t kHidden = 0x00800000u;
constexpr uint32_t kQuiet = 0x00400000u;
constexpr uint32_t kDefaultNaN = 0x7FC00000u;

constexpr int kBias = 127;
// A working significand s with exponent field e stands for s x 2^(e - kPackOffset).
constexpr int kPackOffset = kBias + 30;

bool is_nan(uint32_t a) { return (a & kMagnitude) > kInfinity; }

uint32_t nan_of(uint32_t a, uint32_t b) { return (is_nan(a) ? a : b) | kQuiet; }

// v >> n, with bit 0 set when any one bit was shifted out.
uint32_t shift_right_sticky(uint32_t v, uint32_t n) {
  if (n == 0) return v;
  if (n >= 32) return v != 0;
  return (v >> n) | ((v << (32 - n)) != 0);
}

// A finite nonzero float's significand with its leading one at bit 23 and its exponent field;
// subnormals are normalised, their exponent going to zero or below.
void unpack(uint32_t a, int32_t& exponent, uint32_t& significand) {
  exponent = static_cast<int32_t>((a >> 23) & 0xFF);
  significand = a & kFraction;
  if (exponent == 0) {
    const int shift = __builtin_clz(significand) - 8;
    significand <<= shift;
    exponent = 1 - shift;
  } else {
    significand |= kHidden;
  }
}

// The float nearest to significand x 2^(exponent - kPackOffset), significand's leading one at
// bit 30 (or zero). The significand is added to the exponent field rather than or-ed: its leading
// one carries the exponent up by one, which is why exponent - 1 is placed there, and a rounding
// carry out of the significand moves to the next binade (or to infinity) by itself.
uint32_t round_pack(uint32_t sign, int32_t exponent, uint32_t significand) {
  if (exponent >= 255) return sign | kInfinity;
  if (exponent < 1) {
    // Subnormal: the significand scaled to the smallest normal's exponent, without leading one.
    significand = shift_right_sticky(significand, static_cast<uint32_t>(1 - exponent));
    exponent = 1;
  }
  const uint32_t below = significand & 0x7F;
  significand = (significand + 0x40) >> 7;
  if (below == 0x40) significand &= ~1u;  // a tie goes to the even neighbour
  return sign | ((static_cast<uint32_t>(exponent - 1) << 23) + significand);
}

}  // namespace

extern "C" {

uint32_t kestrel_f32_add(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  uint32_t mag_a = a & kMagnitude;
  uint32_t mag_b = b & kMagnitude;
  if (mag_a == kInfinity) return (mag_b == kInfinity && (a ^ b) & kSign) ? kDefaultNaN : a;
  if (mag_b == kInfinity) return b;
  if (mag_b == 0) return mag_a == 0 ? (a & b) : a;  // -0 + -0 is -0, every other zero sum +0
  if (mag_a == 0) return b;

  // a is the operand of larger magnitude; the result has its sign.
  if (mag_a < mag_b) {
    const uint32_t t = a;
    a = b;
    b = t;
  }
  int32_t exp_a, exp_b;
  uint32_t sig_a, sig_b;
  unpack(a, exp_a, sig_a);
  unpack(b, exp_b, sig_b);
  sig_a <<= 7;
  sig_b = shift_right_sticky(sig_b << 7, static_cast<uint32_t>(exp_a - exp_b));

  uint32_t sum;
  int32_t exponent = exp_a;
  if (((a ^ b) & kSign) == 0) {
    sum = sig_a + sig_b;
    if (sum & kSign) {
      sum = (sum >> 1) | (sum & 1);
      ++exponent;
    }
  } else {
    // With the operands more than one binade apart the sticky bit may stand in for b's lost
    // bits: the difference then needs at most one bit of normalisation and rounds the same.
    sum = sig_a - sig_b;
    if (sum == 0) return 0;  // exact cancellation is +0 when rounding to nearest
    const int shift = __builtin_clz(sum) - 1;
    sum <<= shift;
    exponent -= shift;
  }
  return round_pack(a & kSign, exponent, sum);
}

uint32_t kestrel_f32_sub(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  return kestrel_f32_add(a, b ^ kSign);
}

uint32_t kestrel_f32_mul(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  const uint32_t sign = (a ^ b) & kSign;
  const uint32_t mag_a = a & kMagnitude;
  const uint32_t mag_b = b & kMagnitude;
  if (mag_a == kInfinity || mag_b == kInfinity) {
    return (mag_a == 0 || mag_b == 0) ? kDefaultNaN : (sign | kInfinity);
  }
  if (mag_a == 0 || mag_b == 0) return sign;

  int32_t exp_a, exp_b;
  uint32_t sig_a, sig_b;
  unpack(a, exp_a, sig_a);
  unpack(b, exp_b, sig_b);
  // Two 24-bit significands: a product of 47 or 48 bits, brought to 31 with a sticky bit.
  const uint64_t product = static_cast<uint64_t>(sig_a) * sig_b;
  int32_t exponent = exp_a + exp_b - kBias;
  uint32_t significand;
  if (product >> 47) {
    significand = static_cast<uint32_t>(product >> 17) | ((product & 0x1FFFFu) != 0);
    ++exponent;
  } else {
    significand = static_cast<uint32_t>(product >> 16) | ((product & 0xFFFFu) != 0);
  }
  return round_pack(sign, exponent, significand);
}

uint32_t kestrel_f32_div(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return nan_of(a, b);
  const uint32_t sign = (a ^ b) & kSign;
  const uint32_t mag_a = a & kMagnitude;
  const uint32_t mag_b = b & kMagnitude;
  if (mag_a == kInfinity) return mag_b == kInfinity ? kDefaultNaN : (sign | kInfinity);
  if (mag_b == kInfinity) return sign;
  if (mag_b == 0) return mag_a == 0 ? kDefaultNaN : (sign | kInfinity);
  if (mag_a == 0) return sign;

  int32_t exp_a, exp_b;
  uint32_t sig_a, sig_b;
  unpack(a, exp_a, sig_a);
  unpack(b, exp_b, sig_b);
  int32_t exponent = exp_a - exp_b + kBias;
  uint32_t remainder = sig_a;
  if (sig_a < sig_b) {  // quotient below 1: one more quotient bit from the remainder
    remainder <<= 1;
    --exponent;
  }
  // 31 quotient bits by restoring division (no 64-bit divide on this core), then the sticky bit
  // of whatever remains.
  uint32_t quotient = 0;
  for (int i = 0; i < 31; ++i) {
    quotient <<= 1;
    if (remainder >= sig_b) {
      remainder -= sig_b;
      quotient |= 1;
    }
    remainder <<= 1;
  }
  quotient |= (remainder != 0);
  return round_pack(sign, exponent, quotient);
}

int kestrel_f32_compare(uint32_t a, uint32_t b) {
  if (is_nan(a) || is_nan(b)) return KESTREL_F32_UNORDERED;
  if (((a | b) & kMagnitude) == 0) return 0;  // +0 == -0
  // Sign and magnitude mapped onto one unsigned order: negatives reversed below positives.
  const uint32_t key_a = (a & kSign) ? ~a : (a | kSign);
  const uint32_t key_b = (b & kSign) ? ~b : (b | kSign);
  return key_a < key_b ? -1 : (key_a > key_b ? 1 : 0);
}

int32_t kestrel_f32_to_i32(uint32_t a) {
  if (is_nan(a)) return 0;
  const int32_t exponent = static_cast<int32_t>((a >> 23) & 0xFF);
  const bool negative = (a & kSign) != 0;
  if (exponent < kBias) return 0;                                      // |a| < 1
  if (exponent >= kBias + 31) return negative ? INT32_MIN : INT32_MAX;  // |a| >= 2^31
  const uint32_t significand = (a & kFraction) | kHidden;
  const uint32_t magnitude = exponent >= kBias + 23 ? significand << (exponent - kBias - 23)
                                                    : significand >> (kBias + 23 - exponent);
  return negative ? static_cast<int32_t>(0u - magnitude) : static_cast<int32_t>(magnitude);
}

uint32_t kestrel_f32_to_u32(uint32_t a) {
  if (is_nan(a)) return 0;
  const int32_t exponent = static_cast<int32_t>((a >> 23) & 0xFF);
  if (exponent < kBias) return 0;            // |a| < 1, negative fractions included
  if (a & kSign) return 0;                   // a <= -1
  if (exponent >= kBias + 32) return UINT32_MAX;  // a >= 2^32
  const uint32_t significand = (a & kFraction) | kHidden;
  return exponent >= kBias + 23 ? significand << (exponent - kBias - 23)
                                : significand >> (kBias + 23 - exponent);
}

uint32_t kestrel_f32_from_scaled(int negative, uint32_t significand, int32_t exponent2) {
  const uint32_t sign = negative ? kSign : 0u;
  if (significand == 0) return sign;
  const int leading = 31 - __builtin_clz(significand);
  if (leading == 31) {
    significand = (significand >> 1) | (significand & 1);
    exponent2 += 1;
  } else {
    significand <<= (30 - leading);
    exponent2 -= (30 - leading);
  }
  // Far out of range either way: keep the exponent arithmetic away from overflow.
  if (exponent2 > 256) return sign | kInfinity;
  if (exponent2 < -512) return sign;
  return round_pack(sign, exponent2 + kPackOffset, significand);
}

uint32_t kestrel_f32_from_i32(int32_t v) {
  const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
  return kestrel_f32_from_scaled(v < 0, magnitude, 0);
}

uint32_t kestrel_f32_from_u32(uint32_t v) { return kestrel_f32_from_scaled(0, v, 0); }

uint64_t kestrel_f32_to_f64(uint32_t a) {
  const uint64_t sign = static_cast<uint64_t>(a & kSign) << 32;
  int32_t exponent = static_cast<int32_t>((a >> 23) & 0xFF);
  uint32_t fraction = a & kFraction;
  if (exponent == 0xFF) {
    if (fraction == 0) return sign | 0x7FF0000000000000ull;
    return sign | 0x7FF8000000000000ull | (static_cast<uint64_t>(fraction) << 29);
  }
  if (exponent == 0) {
    if (fraction == 0) return sign;
    const int shift = __builtin_clz(fraction) - 8;  // every float subnormal is a double normal
    fraction = (fraction << shift) & kFraction;
    exponent = 1 - shift;
  }
  return sign | (static_cast<uint64_t>(exponent - kBias + 1023) << 52) |
         (static_cast<uint64_t>(fraction) << 29);
}
}
