// Formatted input from a string (sscanf) and the exact decimal-to-float reader under its %f.
//
// A number's decimal digits are gathered into a big integer D with a decimal exponent, so that
// its value is D x 10^E exactly. The reader then divides D x 10^max(E,0) by 10^max(-E,0) bit by
// bit into a 31-bit quotient plus a sticky bit, and rounds that once to the nearest float. Past
// 120 significant digits the rest only count as "nonzero or not": the midpoint between two
// floats, where rounding changes, never has more than 113 significant digits, so the digits
// beyond cannot move the result except through that sticky information.
#include "scan.h"

#include "bignum.h"
#include "softfloat.h"
#include "stdio.h"

namespace kestrel_libc {
namespace {

constexpr int kMaxDigits = 120;

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Whether text starts with word (lower case), ignoring case, within limit characters.
bool starts_with_word(const char* text, size_t limit, const char* word) {
  for (size_t i = 0; word[i] != 0; ++i) {
    if (i >= limit) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

int digit_in_base(char c, unsigned base) {
  int d = -1;
  if (c >= '0' && c <= '9') d = c - '0';
  else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
  return (d >= 0 && static_cast<unsigned>(d) < base) ? d : -1;
}

// The float nearest to digits x 10^exponent10, where digits holds `kept` decimal digits.
uint32_t decimal_to_float(bool negative, Big& digits, int kept, int exponent10) {
  const uint32_t sign = negative ? 0x80000000u : 0u;
  if (big_is_zero(digits)) return sign;
  // The value lies in [10^(magnitude - 1), 10^magnitude).
  const int magnitude = kept + exponent10;
  if (magnitude > 39) return sign | 0x7F800000u;  // >= 10^39, beyond the largest float
  if (magnitude < -45) return sign;              // < 10^-46, below half the smallest subnormal

  Big& numerator = digits;
  Big denominator;
  big_set(denominator, 1);
  if (exponent10 >= 0) {
    big_mul_pow10(numerator, exponent10);
  } else {
    big_mul_pow10(denominator, -exponent10);
  }
  // Scale so that denominator <= numerator < 2 x denominator; value = ratio x 2^exponent2.
  int exponent2 = big_bit_length(numerator) - big_bit_length(denominator);
  if (exponent2 > 0) {
    big_shift_left(denominator, exponent2);
  } else {
    big_shift_left(numerator, -exponent2);
  }
  if (big_compare(numerator, denominator) < 0) {
    big_shift_left(numerator, 1);
    --exponent2;
  }
  uint32_t quotient = 0;
  for (int i = 0; i < 31; ++i) {
    quotient <<= 1;
    if (big_compare(numerator, denominator) >= 0) {
      big_subtract(numerator, denominator);
      quotient |= 1;
    }
    big_shift_left(numerator, 1);
  }
  if (!big_is_zero(numerator)) quotient |= 1;
  return kestrel_f32_from_scaled(negative, quotient, exponent2 - 30);
}

// An integer in the given base (optional sign; "0x" allowed in base 16). Returns the characters
// read, 0 when there is no digit.
size_t read_integer(const char* text, size_t limit, unsigned base, uint32_t& value) {
  size_t i = 0;
  bool negative = false;
  if (i < limit && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (base == 16 && i + 2 < limit && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      digit_in_base(text[i + 2], 16) >= 0) {
    i += 2;
  }
  const size_t first = i;
  uint32_t v = 0;
  for (int d; i < limit && (d = digit_in_base(text[i], base)) >= 0; ++i) v = v * base + static_cast<uint32_t>(d);
  if (i == first) return 0;
  value = negative ? 0u - v : v;
  return i;
}

}  // namespace

size_t read_float(const char* text, size_t limit, uint32_t& bits) {
  size_t i = 0;
  // Characters past the limit read as the end of the text.
  const auto at = [&](size_t k) -> char { return k < limit ? text[k] : '\0'; };
  bool negative = false;
  if (at(i) == '+' || at(i) == '-') {
    negative = at(i) == '-';
    ++i;
  }
  const uint32_t sign = negative ? 0x80000000u : 0u;
  if (starts_with_word(text + i, limit - i, "inf")) {
    bits = sign | 0x7F800000u;
    return i + (starts_with_word(text + i + 3, limit - i - 3, "inity") ? 8 : 3);
  }
  if (starts_with_word(text + i, limit - i, "nan")) {
    bits = sign | 0x7FC00000u;
    return i + 3;
  }

  Big digits;
  digits.used = 0;
  int kept = 0;
  int exponent10 = 0;
  bool dropped = false;  // a nonzero digit beyond kMaxDigits
  bool any = false;
  const auto take = [&](int digit, bool fractional) {
    any = true;
    if (big_is_zero(digits) && digit == 0) {  // a leading zero only moves the point
      if (fractional) --exponent10;
      return;
    }
    if (kept < kMaxDigits) {
      big_mul_add(digits, 10, static_cast<uint32_t>(digit));
      ++kept;
      if (fractional) --exponent10;
    } else {
      if (digit != 0) dropped = true;
      if (!fractional) ++exponent10;
    }
  };
  for (; is_digit(at(i)); ++i) take(at(i) - '0', false);
  if (at(i) == '.') {
    ++i;
    for (; is_digit(at(i)); ++i) take(at(i) - '0', true);
  }
  if (!any) return 0;
  if (at(i) == 'e' || at(i) == 'E') {
    // Taken only with at least one digit; otherwise the number ends before the 'e'.
    size_t j = i + 1;
    bool exponent_negative = false;
    if (at(j) == '+' || at(j) == '-') {
      exponent_negative = at(j) == '-';
      ++j;
    }
    if (is_digit(at(j))) {
      int e = 0;
      for (; is_digit(at(j)); ++j) {
        if (e < 100000) e = e * 10 + (at(j) - '0');
      }
      exponent10 += exponent_negative ? -e : e;
      i = j;
    }
  }
  if (dropped) {  // stands for the dropped digits: above the kept ones, below the next step
    big_mul_add(digits, 10, 1);
    ++kept;
    --exponent10;
  }
  bits = decimal_to_float(negative, digits, kept, exponent10);
  return i;
}

int scan(const char* input, const char* format, va_list args) {
  const char* in = input;
  int assigned = 0;
  bool converted = false;  // a conversion has completed: running out of input is no longer EOF
  for (const char* f = format; *f != 0; ++f) {
    if (is_space(*f)) {
      while (is_space(*in)) ++in;
      continue;
    }
    if (*f != '%') {
      if (*in == 0) return converted ? assigned : EOF;
      if (*in != *f) return assigned;
      ++in;
      continue;
    }
    ++f;
    const bool suppress = *f == '*';
    if (suppress) ++f;
    size_t width = 0;
    for (; is_digit(*f); ++f) width = width * 10 + static_cast<size_t>(*f - '0');
    const size_t limit = width != 0 ? width : static_cast<size_t>(-1);
    const char conversion = *f;
    if (conversion == 0) break;
    if (conversion != 'c') {
      while (is_space(*in)) ++in;
    }
    if (*in == 0) return converted ? assigned : EOF;
    switch (conversion) {
      case '%':
        if (*in != '%') return assigned;
        ++in;
        break;
      case 's': {
        char* out = suppress ? nullptr : va_arg(args, char*);
        size_t n = 0;
        for (; n < limit && in[n] != 0 && !is_space(in[n]); ++n) {
          if (out != nullptr) out[n] = in[n];
        }
        if (out != nullptr) {
          out[n] = 0;
          ++assigned;
        }
        in += n;
        break;
      }
      case 'c': {
        const size_t count = width != 0 ? width : 1;
        char* out = suppress ? nullptr : va_arg(args, char*);
        size_t n = 0;
        for (; n < count && in[n] != 0; ++n) {
          if (out != nullptr) out[n] = in[n];
        }
        in += n;
        if (n < count) return converted ? assigned : EOF;
        if (out != nullptr) ++assigned;
        break;
      }
      case 'd':
      case 'u':
      case 'x': {
        uint32_t value = 0;
        const size_t n = read_integer(in, limit, conversion == 'x' ? 16u : 10u, value);
        if (n == 0) return assigned;
        if (!suppress) {
          if (conversion == 'd') {
            *va_arg(args, int*) = static_cast<int>(value);
          } else {
            *va_arg(args, unsigned*) = value;
          }
          ++assigned;
        }
        in += n;
        break;
      }
      case 'f':
      case 'e':
      case 'g': {
        uint32_t bits = 0;
        const size_t n = read_float(in, limit, bits);
        if (n == 0) return assigned;
        if (!suppress) {
          *va_arg(args, float*) = __builtin_bit_cast(float, bits);
          ++assigned;
        }
        in += n;
        break;
      }
      default:
        return assigned;  // not a conversion this library knows
    }
    converted = true;
  }
  return assigned;
}

}  // namespace kestrel_libc

extern "C" {

int KESTREL_LIBC(vsscanf)(const char* input, const char* format, va_list args) {
  return kestrel_libc::scan(input, format, args);
}

int KESTREL_LIBC(sscanf)(const char* input, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int result = kestrel_libc::scan(input, format, args);
  va_end(args);
  return result;
}
}
