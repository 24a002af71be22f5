// The chip's soft-float routines, compiled for the host, against the host's floating-point unit
// (SSE: IEEE 754 single precision, round to nearest even, subnormals kept). Every routine GCC
// calls for -msoft-float code is checked on about four million operands of several kinds, from a
// fixed seed, and on every pair of a table of special values. A NaN result matches any NaN:
// which NaN an invalid operation gives differs between units (see SoftFloatNaN for ours).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kestrel_libc.h"
#include "softfloat.h"

extern "C" {
float KESTREL_GCC_ROUTINE(addsf3)(float, float);
float KESTREL_GCC_ROUTINE(subsf3)(float, float);
float KESTREL_GCC_ROUTINE(mulsf3)(float, float);
float KESTREL_GCC_ROUTINE(divsf3)(float, float);
float KESTREL_GCC_ROUTINE(negsf2)(float);
int KESTREL_GCC_ROUTINE(eqsf2)(float, float);
int KESTREL_GCC_ROUTINE(nesf2)(float, float);
int KESTREL_GCC_ROUTINE(ltsf2)(float, float);
int KESTREL_GCC_ROUTINE(lesf2)(float, float);
int KESTREL_GCC_ROUTINE(gtsf2)(float, float);
int KESTREL_GCC_ROUTINE(gesf2)(float, float);
int KESTREL_GCC_ROUTINE(unordsf2)(float, float);
int32_t KESTREL_GCC_ROUTINE(fixsfsi)(float);
uint32_t KESTREL_GCC_ROUTINE(fixunssfsi)(float);
float KESTREL_GCC_ROUTINE(floatsisf)(int32_t);
float KESTREL_GCC_ROUTINE(floatunsisf)(uint32_t);
double KESTREL_GCC_ROUTINE(extendsfdf2)(float);
}

namespace {

constexpr int kPerKind = 1 << 20;

float f(uint32_t bits) { return std::bit_cast<float>(bits); }
uint32_t b(float value) { return std::bit_cast<uint32_t>(value); }
bool is_nan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

std::string show(uint32_t bits) {
  char text[48];
  std::snprintf(text, sizeof text, "0x%08X (%.9g)", bits, static_cast<double>(f(bits)));
  return text;
}

// Operands of several kinds, reproducible.
class Operands {
 public:
  explicit Operands(uint64_t seed) : rng_(seed) {}

  uint32_t any() { return static_cast<uint32_t>(rng_()); }

  // Exponents where things happen (zero and subnormals, the smallest normals, around 1, the
  // largest normals, infinity and NaN), with fractions that are random, short (few low bits:
  // exact sums and products, and ties), all ones or nearly empty.
  uint32_t interesting() {
    static constexpr uint32_t kExponents[] = {0, 0, 1, 2, 3, 22, 23, 24, 25, 26, 100, 103, 125, 126, 127,
                                              128, 129, 150, 151, 152, 230, 252, 253, 254, 254, 255};
    const uint32_t sign = (rng_() & 1) ? 0x80000000u : 0u;
    const uint32_t exponent = kExponents[rng_() % std::size(kExponents)];
    uint32_t fraction = static_cast<uint32_t>(rng_()) & 0x7FFFFFu;
    switch (rng_() % 5) {
      case 0: fraction &= 0x7FF000u; break;                   // short: 11 leading bits
      case 1: fraction = 0x7FFFFFu ^ (fraction & 0x7u); break;  // nearly all ones
      case 2: fraction &= 0x3u; break;                        // nearly empty
      default: break;
    }
    return sign | (exponent << 23) | fraction;
  }

  // A second operand close to the first in magnitude: cancellation and long alignments.
  uint32_t near(uint32_t a) {
    const int32_t exponent = static_cast<int32_t>((a >> 23) & 0xFF) + static_cast<int32_t>(rng_() % 53) - 26;
    const uint32_t e = static_cast<uint32_t>(std::clamp(exponent, 0, 254));
    const uint32_t sign = (rng_() & 1) ? 0x80000000u : 0u;
    uint32_t fraction = (rng_() & 1) ? (a & 0x7FFFFFu) ^ static_cast<uint32_t>(rng_() % 8) : static_cast<uint32_t>(rng_()) & 0x7FFFFFu;
    return sign | (e << 23) | fraction;
  }

  // A 12-bit significand: products of two such are exact or fall on ties, and so do many sums.
  uint32_t short_significand() {
    const uint32_t sign = (rng_() & 1) ? 0x80000000u : 0u;
    const uint32_t exponent = 1 + static_cast<uint32_t>(rng_() % 254);
    return sign | (exponent << 23) | ((static_cast<uint32_t>(rng_()) & 0x7FFu) << 12);
  }

 private:
  std::mt19937_64 rng_;
};

const uint32_t kSpecials[] = {
    0x00000000, 0x80000000,  // +0, -0
    0x00000001, 0x80000001,  // smallest subnormal
    0x00000003, 0x00400000,  // subnormals
    0x007FFFFF, 0x807FFFFF,  // largest subnormal
    0x00800000, 0x80800000,  // smallest normal
    0x00800001, 0x01000000,
    0x33800000, 0x34000000,  // 2^-24, 2^-23 (half and one ulp of 1)
    0x3F7FFFFF, 0x3F800000, 0xBF800000, 0x3F800001, 0x3FC00000, 0x40000000, 0x40400000,
    0x3EAAAAAB, 0x40490FDB, 0x4B7FFFFF, 0x4B800000, 0x4B800001, 0x4F000000, 0xCF000000, 0x4F800000,
    0x7F000000, 0x7F7FFFFE, 0x7F7FFFFF, 0xFF7FFFFF,  // the largest normals
    0x7F800000, 0xFF800000,                          // infinities
    0x7FC00000, 0xFFC00001, 0x7FA00000, 0x7F800001,  // quiet and signalling NaNs
};

struct BinaryOp {
  const char* name;
  float (*ours)(float, float);
  float (*host)(float, float);
};

void PrintTo(const BinaryOp& op, std::ostream* os) { *os << op.name; }

__attribute__((noinline)) float host_add(float x, float y) { return x + y; }
__attribute__((noinline)) float host_sub(float x, float y) { return x - y; }
__attribute__((noinline)) float host_mul(float x, float y) { return x * y; }
__attribute__((noinline)) float host_div(float x, float y) { return x / y; }

const BinaryOp kBinaryOps[] = {
    {"add", KESTREL_GCC_ROUTINE(addsf3), host_add},
    {"sub", KESTREL_GCC_ROUTINE(subsf3), host_sub},
    {"mul", KESTREL_GCC_ROUTINE(mulsf3), host_mul},
    {"div", KESTREL_GCC_ROUTINE(divsf3), host_div},
};

// Compares one operation on a pair; keeps the first few differences for the message.
struct Mismatches {
  long count = 0;
  std::string first;
  void check(const char* name, uint32_t x, uint32_t y, uint32_t ours, uint32_t host) {
    if (is_nan(host) ? is_nan(ours) : ours == host) return;
    if (++count <= 5) {
      first += std::string(name) + "(" + show(x) + ", " + show(y) + ") = " + show(ours) + ", host " + show(host) + "\n";
    }
  }
};

class SoftFloatArithmetic : public testing::TestWithParam<BinaryOp> {
 protected:
  void check(uint32_t x, uint32_t y) {
    const BinaryOp& op = GetParam();
    mismatches_.check(op.name, x, y, b(op.ours(f(x), f(y))), b(op.host(f(x), f(y))));
  }
  Mismatches mismatches_;
};

TEST_P(SoftFloatArithmetic, MatchesTheHostOnEveryPairOfSpecialValues) {
  for (uint32_t x : kSpecials) {
    for (uint32_t y : kSpecials) check(x, y);
  }
  EXPECT_EQ(mismatches_.count, 0) << mismatches_.first;
}

TEST_P(SoftFloatArithmetic, MatchesTheHostOnMillionsOfOperands) {
  Operands gen(0x6B657374u);  // one seed per run: every run checks the same operands
  for (int i = 0; i < kPerKind; ++i) check(gen.any(), gen.any());
  for (int i = 0; i < kPerKind; ++i) check(gen.interesting(), gen.interesting());
  for (int i = 0; i < kPerKind; ++i) {
    const uint32_t x = gen.interesting();
    check(x, gen.near(x));
  }
  for (int i = 0; i < kPerKind; ++i) check(gen.short_significand(), gen.short_significand());
  EXPECT_EQ(mismatches_.count, 0) << mismatches_.first;
}

INSTANTIATE_TEST_SUITE_P(Operations, SoftFloatArithmetic, testing::ValuesIn(kBinaryOps),
                         [](const testing::TestParamInfo<BinaryOp>& info) { return std::string(info.param.name); });

// Round to nearest, ties to even, spelled out (the host agrees; these say what is meant).
TEST(SoftFloatRounding, TiesGoToTheEvenNeighbourAndTinyResultsBecomeSubnormal) {
  struct Case {
    const char* what;
    float (*op)(float, float);
    uint32_t x, y, expected;
  };
  const Case cases[] = {
      {"1 + 2^-24: tie, down to even 1", KESTREL_GCC_ROUTINE(addsf3), 0x3F800000, 0x33800000, 0x3F800000},
      {"(1 + 2^-23) + 2^-24: tie, up to even", KESTREL_GCC_ROUTINE(addsf3), 0x3F800001, 0x33800000, 0x3F800002},
      {"1 + 1.5 x 2^-24: above the tie, up", KESTREL_GCC_ROUTINE(addsf3), 0x3F800000, 0x33C00000, 0x3F800001},
      {"1 - 2^-25: tie below 1, to even 1", KESTREL_GCC_ROUTINE(subsf3), 0x3F800000, 0x33000000, 0x3F800000},
      {"1 - 1.5 x 2^-25: nearer 1 - 2^-24", KESTREL_GCC_ROUTINE(subsf3), 0x3F800000, 0x33400000, 0x3F7FFFFF},
      {"x - x is +0", KESTREL_GCC_ROUTINE(subsf3), 0x40490FDB, 0x40490FDB, 0x00000000},
      {"-0 + -0 is -0", KESTREL_GCC_ROUTINE(addsf3), 0x80000000, 0x80000000, 0x80000000},
      {"2^-75 x 2^-75 = 2^-150: tie between 0 and the smallest subnormal, to 0",
       KESTREL_GCC_ROUTINE(mulsf3), 0x1A000000, 0x1A000000, 0x00000000},
      {"1.5 x 2^-75 x 2^-75: above the tie, the smallest subnormal", KESTREL_GCC_ROUTINE(mulsf3), 0x1A400000,
       0x1A000000, 0x00000001},
      {"smallest normal / 2: exact subnormal", KESTREL_GCC_ROUTINE(divsf3), 0x00800000, 0x40000000, 0x00400000},
      {"largest x 2: overflow to infinity", KESTREL_GCC_ROUTINE(mulsf3), 0x7F7FFFFF, 0x40000000, 0x7F800000},
      {"1 / 3", KESTREL_GCC_ROUTINE(divsf3), 0x3F800000, 0x40400000, 0x3EAAAAAB},
      {"1 / 0 is infinity", KESTREL_GCC_ROUTINE(divsf3), 0x3F800000, 0x00000000, 0x7F800000},
      {"-1 / +0 is -infinity", KESTREL_GCC_ROUTINE(divsf3), 0xBF800000, 0x00000000, 0xFF800000},
  };
  for (const Case& c : cases) EXPECT_EQ(show(b(c.op(f(c.x), f(c.y)))), show(c.expected)) << c.what;
}

// Which NaN comes out: a NaN operand, quieted (the first if both are NaNs); an invalid
// operation gives 0x7FC00000.
TEST(SoftFloatNaN, PropagatesTheFirstNaNQuietedAndGivesTheDefaultNaNForInvalidOperations) {
  struct Case {
    const char* what;
    float (*op)(float, float);
    uint32_t x, y, expected;
  };
  const Case cases[] = {
      {"quiet NaN + 1", KESTREL_GCC_ROUTINE(addsf3), 0x7FC01234, 0x3F800000, 0x7FC01234},
      {"1 x signalling NaN: quieted", KESTREL_GCC_ROUTINE(mulsf3), 0x3F800000, 0x7F801234, 0x7FC01234},
      {"NaN - NaN: the first", KESTREL_GCC_ROUTINE(subsf3), 0xFFC00005, 0x7FC00007, 0xFFC00005},
      {"1 - NaN: its sign kept", KESTREL_GCC_ROUTINE(subsf3), 0x3F800000, 0x7FC00007, 0x7FC00007},
      {"inf - inf", KESTREL_GCC_ROUTINE(subsf3), 0x7F800000, 0x7F800000, 0x7FC00000},
      {"inf + -inf", KESTREL_GCC_ROUTINE(addsf3), 0x7F800000, 0xFF800000, 0x7FC00000},
      {"0 x inf", KESTREL_GCC_ROUTINE(mulsf3), 0x00000000, 0xFF800000, 0x7FC00000},
      {"0 / 0", KESTREL_GCC_ROUTINE(divsf3), 0x80000000, 0x00000000, 0x7FC00000},
      {"inf / inf", KESTREL_GCC_ROUTINE(divsf3), 0xFF800000, 0x7F800000, 0x7FC00000},
  };
  for (const Case& c : cases) EXPECT_EQ(show(b(c.op(f(c.x), f(c.y)))), show(c.expected)) << c.what;
  EXPECT_EQ(b(KESTREL_GCC_ROUTINE(negsf2)(f(0x3F800000))), 0xBF800000u);
  EXPECT_EQ(b(KESTREL_GCC_ROUTINE(negsf2)(f(0x80000000))), 0x00000000u);
}

// GCC tests each comparison routine's result against zero with its own relation.
TEST(SoftFloatCompare, EveryRelationMatchesTheHostIncludingSignedZerosAndNaNs) {
  Operands gen(0x636D70u);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (uint32_t x : kSpecials) {
    for (uint32_t y : kSpecials) pairs.emplace_back(x, y);
  }
  for (int i = 0; i < kPerKind; ++i) {
    const uint32_t x = (i & 1) ? gen.interesting() : gen.any();
    const uint32_t y = (i % 3 == 0) ? x : ((i % 3 == 1) ? gen.near(x) : gen.any());
    pairs.emplace_back(x, y);
  }
  long mismatches = 0;
  std::string first;
  for (const auto& [xb, yb] : pairs) {
    const float x = f(xb), y = f(yb);
    const bool ok = ((KESTREL_GCC_ROUTINE(ltsf2)(x, y) < 0) == (x < y)) &&
                    ((KESTREL_GCC_ROUTINE(lesf2)(x, y) <= 0) == (x <= y)) &&
                    ((KESTREL_GCC_ROUTINE(gtsf2)(x, y) > 0) == (x > y)) &&
                    ((KESTREL_GCC_ROUTINE(gesf2)(x, y) >= 0) == (x >= y)) &&
                    ((KESTREL_GCC_ROUTINE(eqsf2)(x, y) == 0) == (x == y)) &&
                    ((KESTREL_GCC_ROUTINE(nesf2)(x, y) != 0) == (x != y)) &&
                    ((KESTREL_GCC_ROUTINE(unordsf2)(x, y) != 0) == std::isunordered(x, y)) &&
                    (kestrel_f32_compare(xb, yb) == (std::isunordered(x, y) ? 2 : (x < y ? -1 : (x > y ? 1 : 0))));
    if (!ok && ++mismatches <= 5) first += show(xb) + " vs " + show(yb) + "\n";
  }
  EXPECT_EQ(mismatches, 0) << first;
}

TEST(SoftFloatConvert, FloatToIntegerTruncatesLikeTheHostWithinRange) {
  Operands gen(0x66697874u);
  long mismatches = 0;
  std::string first;
  const auto check_value = [&](uint32_t xb) {
    const float x = f(xb);
    if (!is_nan(xb) && std::fabs(x) < 2147483648.0f) {
      const int32_t ours = KESTREL_GCC_ROUTINE(fixsfsi)(x);
      if (ours != static_cast<int32_t>(x) && ++mismatches <= 5) first += "fixsfsi " + show(xb) + "\n";
    }
    if (!is_nan(xb) && x > -1.0f && x < 4294967296.0f) {
      const uint32_t ours = KESTREL_GCC_ROUTINE(fixunssfsi)(x);
      if (ours != static_cast<uint32_t>(x) && ++mismatches <= 5) first += "fixunssfsi " + show(xb) + "\n";
    }
  };
  for (uint32_t x : kSpecials) check_value(x);
  for (int i = 0; i < kPerKind; ++i) {
    // Exponents 2^-2 .. 2^33: fractions, every integer width, and just out of range.
    const uint32_t exponent = 125 + static_cast<uint32_t>(gen.any() % 36);
    check_value((gen.any() & 0x807FFFFFu) | (exponent << 23));
    check_value(gen.any());
  }
  EXPECT_EQ(mismatches, 0) << first;
}

TEST(SoftFloatConvert, FloatToIntegerSaturatesOutOfRangeAndGivesZeroForNaN) {
  struct Case {
    uint32_t x;
    int32_t as_signed;
    uint32_t as_unsigned;
  };
  const Case cases[] = {
      {0x4F000000, INT32_MAX, 0x80000000u},      // 2^31
      {0xCF000000, INT32_MIN, 0},                // -2^31: in range as signed
      {0xCF000001, INT32_MIN, 0},                // below -2^31
      {0x4F800000, INT32_MAX, UINT32_MAX},       // 2^32
      {0x4F7FFFFF, INT32_MAX, 0xFFFFFF00u},      // just below 2^32
      {0x7F800000, INT32_MAX, UINT32_MAX},       // +inf
      {0xFF800000, INT32_MIN, 0},                // -inf
      {0xBF800000, -1, 0},                       // -1
      {0xBF7FFFFF, 0, 0},                        // just above -1
      {0x7FC00000, 0, 0},                        // NaN
      {0xFFC00000, 0, 0},                        // NaN
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KESTREL_GCC_ROUTINE(fixsfsi)(f(c.x)), c.as_signed) << show(c.x);
    EXPECT_EQ(KESTREL_GCC_ROUTINE(fixunssfsi)(f(c.x)), c.as_unsigned) << show(c.x);
  }
}

TEST(SoftFloatConvert, IntegerToFloatRoundsLikeTheHost) {
  Operands gen(0x666C74u);
  long mismatches = 0;
  std::string first;
  const auto check_value = [&](uint32_t v) {
    const int32_t s = static_cast<int32_t>(v);
    if (b(KESTREL_GCC_ROUTINE(floatsisf)(s)) != b(static_cast<float>(s)) && ++mismatches <= 5) {
      first += "floatsisf " + std::to_string(s) + "\n";
    }
    if (b(KESTREL_GCC_ROUTINE(floatunsisf)(v)) != b(static_cast<float>(v)) && ++mismatches <= 5) {
      first += "floatunsisf " + std::to_string(v) + "\n";
    }
  };
  for (uint32_t v : {0u, 1u, 0x7FFFFFFFu, 0x80000000u, 0x80000001u, 0xFFFFFFFFu, 16777216u, 16777217u,
                     16777219u, 33554434u, 33554438u}) {
    check_value(v);
  }
  for (int i = 0; i < kPerKind; ++i) {
    check_value(gen.any());
    // k x 2^s plus a small offset: values just past 24 bits, on and around ties.
    const uint32_t shift = static_cast<uint32_t>(gen.any() % 9);
    check_value((((gen.any() & 0x00FFFFFFu) | 0x01000000u) << shift) ^ (gen.any() % 5));
    check_value(0u - (gen.any() % 70000u));
  }
  EXPECT_EQ(mismatches, 0) << first;
}

TEST(SoftFloatConvert, WideningToDoubleIsExactForEveryKindOfValue) {
  Operands gen(0x657874u);
  long mismatches = 0;
  std::string first;
  const auto check_value = [&](uint32_t xb) {
    const uint64_t ours = std::bit_cast<uint64_t>(KESTREL_GCC_ROUTINE(extendsfdf2)(f(xb)));
    const uint64_t host = std::bit_cast<uint64_t>(static_cast<double>(f(xb)));
    // NaNs too, bit for bit: both quiet a signalling NaN and keep sign and payload.
    if (ours != host && ++mismatches <= 5) first += show(xb) + "\n";
  };
  for (uint32_t x : kSpecials) check_value(x);
  for (int i = 0; i < kPerKind; ++i) {
    check_value(gen.any());
    check_value(gen.interesting());
  }
  EXPECT_EQ(mismatches, 0) << first;
}

}  // namespace
