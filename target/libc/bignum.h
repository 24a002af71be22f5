// A small unsigned big integer for exact decimal conversion (formatting doubles, reading
// floats). Fixed capacity, little-endian 32-bit words, no allocation. Division is only by small
// numbers and is done in 16-bit steps, because the M4K core divides 32 bits by 32 bits and has
// no 64-bit divide.
#pragma once

#include <stdint.h>

namespace kestrel_libc {

// 1280 bits: the largest double times 10^50 (the formatter's precision limit) fits.
constexpr int kBigWords = 40;

struct Big {
  uint32_t word[kBigWords];
  int used;  // words in use; word[used - 1] != 0 unless used == 0
};

inline void big_set(Big& b, uint64_t v) {
  b.word[0] = static_cast<uint32_t>(v);
  b.word[1] = static_cast<uint32_t>(v >> 32);
  b.used = b.word[1] ? 2 : (b.word[0] ? 1 : 0);
}

inline bool big_is_zero(const Big& b) { return b.used == 0; }

// b = b x factor + addend. Words beyond the capacity are dropped (callers size their numbers).
inline void big_mul_add(Big& b, uint32_t factor, uint32_t addend) {
  uint32_t carry = addend;
  for (int i = 0; i < b.used; ++i) {
    const uint64_t t = static_cast<uint64_t>(b.word[i]) * factor + carry;
    b.word[i] = static_cast<uint32_t>(t);
    carry = static_cast<uint32_t>(t >> 32);
  }
  if (carry != 0 && b.used < kBigWords) b.word[b.used++] = carry;
  while (b.used > 0 && b.word[b.used - 1] == 0) --b.used;
}

// b = b x 10^n.
inline void big_mul_pow10(Big& b, int n) {
  for (; n >= 9; n -= 9) big_mul_add(b, 1000000000u, 0);
  uint32_t rest = 1;
  for (; n > 0; --n) rest *= 10;
  if (rest != 1) big_mul_add(b, rest, 0);
}

inline int big_bit_length(const Big& b) {
  if (b.used == 0) return 0;
  return 32 * (b.used - 1) + (32 - __builtin_clz(b.word[b.used - 1]));
}

inline void big_shift_left(Big& b, int bits) {
  if (b.used == 0 || bits <= 0) return;
  const int words = bits / 32;
  const int shift = bits % 32;
  int top = b.used + words + (shift ? 1 : 0);
  if (top > kBigWords) top = kBigWords;
  for (int i = top - 1; i >= 0; --i) {
    const int src = i - words;
    uint32_t v = 0;
    if (src >= 0 && src < b.used) v = b.word[src] << shift;
    if (shift && src - 1 >= 0 && src - 1 < b.used) v |= b.word[src - 1] >> (32 - shift);
    b.word[i] = v;
  }
  b.used = top;
  while (b.used > 0 && b.word[b.used - 1] == 0) --b.used;
}

inline bool big_bit(const Big& b, int index) {
  const int w = index / 32;
  return w < b.used && ((b.word[w] >> (index % 32)) & 1u);
}

// Whether any of the bits below index is one.
inline bool big_any_below(const Big& b, int index) {
  const int w = index / 32;
  for (int i = 0; i < w && i < b.used; ++i) {
    if (b.word[i]) return true;
  }
  return w < b.used && (index % 32) && (b.word[w] << (32 - index % 32)) != 0;
}

inline void big_shift_right(Big& b, int bits) {
  if (bits <= 0) return;
  const int words = bits / 32;
  const int shift = bits % 32;
  int out = 0;
  for (int i = words; i < b.used; ++i, ++out) {
    uint32_t v = b.word[i] >> shift;
    if (shift && i + 1 < b.used) v |= b.word[i + 1] << (32 - shift);
    b.word[out] = v;
  }
  b.used = out;
  while (b.used > 0 && b.word[b.used - 1] == 0) --b.used;
}

inline int big_compare(const Big& a, const Big& b) {
  if (a.used != b.used) return a.used < b.used ? -1 : 1;
  for (int i = a.used - 1; i >= 0; --i) {
    if (a.word[i] != b.word[i]) return a.word[i] < b.word[i] ? -1 : 1;
  }
  return 0;
}

// a = a - b, for a >= b.
inline void big_subtract(Big& a, const Big& b) {
  uint32_t borrow = 0;
  for (int i = 0; i < a.used; ++i) {
    const uint32_t s = i < b.used ? b.word[i] : 0u;
    const uint32_t d = a.word[i] - s - borrow;
    borrow = (a.word[i] < s || (a.word[i] == s && borrow)) ? 1u : 0u;
    a.word[i] = d;
  }
  while (a.used > 0 && a.word[a.used - 1] == 0) --a.used;
}

// b = b / divisor, returning the remainder; divisor at most 65536.
inline uint32_t big_divide_small(Big& b, uint32_t divisor) {
  uint32_t remainder = 0;
  for (int i = b.used - 1; i >= 0; --i) {
    const uint32_t high = (remainder << 16) | (b.word[i] >> 16);
    remainder = high % divisor;
    const uint32_t low = (remainder << 16) | (b.word[i] & 0xFFFFu);
    remainder = low % divisor;
    b.word[i] = ((high / divisor) << 16) | (low / divisor);
  }
  while (b.used > 0 && b.word[b.used - 1] == 0) --b.used;
  return remainder;
}

}  // namespace kestrel_libc
