// Formatted output: the printf family's engine and its bounded-buffer front ends (printf, to the
// console, is in console.cpp). The conversions are listed in stdio.h.
//
// A double is formatted from its bits with integer arithmetic only: its value m x 2^e, times
// 10^precision, is an exact big integer (or is shifted right with its half and sticky bits kept),
// so the one rounding, to nearest with ties to even, is exact, and no floating-point operation
// runs on the chip.
#include "format.h"

#include "bignum.h"
#include "stdio.h"

namespace kestrel_libc {
namespace {

constexpr int kMaxPrecision = 50;
// A double's integer part has at most 309 digits; with the point and the decimals.
constexpr int kMaxFixedText = 309 + 1 + kMaxPrecision;

// One conversion of a format (%-08.2f): its flags, width and precision.
struct Conversion {
  bool left;    // '-'
  bool zero;    // '0'
  bool plus;    // '+'
  bool space;   // ' '
  bool alt;     // '#'
  int width;
  int precision;  // -1: none given
};

void put_repeated(Output& out, char c, int count) {
  for (int i = 0; i < count; ++i) output_put(out, c);
}

// One field: prefix (sign or 0x), zeros, body, padded to the width with spaces (or with zeros
// after the prefix under the '0' flag).
void put_field(Output& out, const Conversion& conversion, const char* prefix, int prefix_length, int zeros,
               const char* body, int body_length) {
  const int length = prefix_length + zeros + body_length;
  const int pad = conversion.width > length ? conversion.width - length : 0;
  if (!conversion.left && !conversion.zero) put_repeated(out, ' ', pad);
  for (int i = 0; i < prefix_length; ++i) output_put(out, prefix[i]);
  if (!conversion.left && conversion.zero) put_repeated(out, '0', pad);
  put_repeated(out, '0', zeros);
  for (int i = 0; i < body_length; ++i) output_put(out, body[i]);
  if (conversion.left) put_repeated(out, ' ', pad);
}

const char* sign_prefix(const Conversion& conversion, bool negative) {
  return negative ? "-" : (conversion.plus ? "+" : (conversion.space ? " " : ""));
}

int text_length(const char* s) {
  int n = 0;
  while (s[n] != 0) ++n;
  return n;
}

void put_integer(Output& out, Conversion conversion, uint32_t magnitude, bool negative, unsigned base,
                 bool upper) {
  char digits[11];
  int count = 0;
  const char* symbols = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  for (uint32_t v = magnitude; v != 0; v /= base) digits[count++] = symbols[v % base];
  // A precision asks for that many digits at least (none at all for 0 with precision 0) and
  // turns the '0' flag off.
  int minimum = 1;
  if (conversion.precision >= 0) {
    minimum = conversion.precision;
    conversion.zero = false;
  }
  const int zeros = minimum > count ? minimum - count : 0;
  char body[11];
  for (int i = 0; i < count; ++i) body[i] = digits[count - 1 - i];
  const char* prefix = "";
  if (base == 10) {
    prefix = sign_prefix(conversion, negative);
  } else if (conversion.alt && magnitude != 0) {
    prefix = upper ? "0X" : "0x";
  }
  put_field(out, conversion, prefix, text_length(prefix), zeros, body, count);
}

void put_fixed(Output& out, Conversion conversion, uint64_t bits, bool upper) {
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & 0x000FFFFFFFFFFFFFull;
  const char* prefix = sign_prefix(conversion, negative);
  if (exponent == 0x7FF) {
    const char* body = fraction ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
    conversion.zero = false;
    put_field(out, conversion, prefix, text_length(prefix), 0, body, 3);
    return;
  }
  const int precision = conversion.precision < 0 ? 6 : (conversion.precision > kMaxPrecision ? kMaxPrecision : conversion.precision);

  // n = round(value x 10^precision), value = significand x 2^binary_exponent exactly.
  Big n;
  int binary_exponent;
  if (exponent == 0) {
    big_set(n, fraction);
    binary_exponent = -1074;
  } else {
    big_set(n, fraction | (1ull << 52));
    binary_exponent = exponent - 1075;
  }
  big_mul_pow10(n, precision);
  if (binary_exponent >= 0) {
    big_shift_left(n, binary_exponent);
  } else {
    const int shift = -binary_exponent;
    const bool half = big_bit(n, shift - 1);
    const bool rest = big_any_below(n, shift - 1);
    big_shift_right(n, shift);
    if (half && (rest || big_bit(n, 0))) big_mul_add(n, 1, 1);
  }

  // Digits from the least significant, written backwards from the end of text: the decimals,
  // the point, then the integer part (at least one digit).
  char text[kMaxFixedText];
  int start = kMaxFixedText;
  int produced = 0;
  if (precision == 0 && conversion.alt) text[--start] = '.';
  do {
    uint32_t group = big_divide_small(n, 10000);
    const bool last = big_is_zero(n);
    for (int i = 0; i < 4; ++i) {
      if (last && group == 0 && produced > precision) break;
      if (produced == precision && precision > 0) text[--start] = '.';
      text[--start] = static_cast<char>('0' + group % 10);
      group /= 10;
      ++produced;
    }
  } while (!big_is_zero(n));
  while (produced <= precision) {
    if (produced == precision && precision > 0) text[--start] = '.';
    text[--start] = '0';
    ++produced;
  }
  put_field(out, conversion, prefix, text_length(prefix), 0, text + start, kMaxFixedText - start);
}

}  // namespace

void output_put(Output& out, char c) {
  if (out.put != nullptr) {
    out.put(c);
  } else if (out.length + 1 < out.capacity) {
    out.buffer[out.length] = c;
  }
  ++out.length;
}

void format(Output& out, const char* text, va_list args) {
  for (const char* p = text; *p != 0; ++p) {
    if (*p != '%') {
      output_put(out, *p);
      continue;
    }
    const char* const start = p++;
    Conversion conversion = {false, false, false, false, false, 0, -1};
    for (;; ++p) {
      if (*p == '-') conversion.left = true;
      else if (*p == '0') conversion.zero = true;
      else if (*p == '+') conversion.plus = true;
      else if (*p == ' ') conversion.space = true;
      else if (*p == '#') conversion.alt = true;
      else break;
    }
    if (*p == '*') {
      conversion.width = va_arg(args, int);
      if (conversion.width < 0) {  // a negative width argument is the '-' flag and its magnitude
        conversion.left = true;
        conversion.width = -conversion.width;
      }
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) conversion.width = conversion.width * 10 + (*p - '0');
    }
    if (*p == '.') {
      ++p;
      conversion.precision = 0;
      if (*p == '*') {
        conversion.precision = va_arg(args, int);
        if (conversion.precision < 0) conversion.precision = -1;  // as if none were given
        ++p;
      } else {
        for (; *p >= '0' && *p <= '9'; ++p) conversion.precision = conversion.precision * 10 + (*p - '0');
      }
    }
    if (conversion.left) conversion.zero = false;
    switch (*p) {
      case 'd':
      case 'i': {
        const int v = va_arg(args, int);
        const uint32_t magnitude = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        put_integer(out, conversion, magnitude, v < 0, 10, false);
        break;
      }
      case 'u':
        put_integer(out, conversion, va_arg(args, unsigned), false, 10, false);
        break;
      case 'x':
      case 'X':
        put_integer(out, conversion, va_arg(args, unsigned), false, 16, *p == 'X');
        break;
      case 'c': {
        const char c = static_cast<char>(va_arg(args, int));
        conversion.zero = false;
        put_field(out, conversion, "", 0, 0, &c, 1);
        break;
      }
      case 's': {
        const char* s = va_arg(args, const char*);
        if (s == nullptr) s = "(null)";
        int length = 0;
        while ((conversion.precision < 0 || length < conversion.precision) && s[length] != 0) ++length;
        conversion.zero = false;
        put_field(out, conversion, "", 0, 0, s, length);
        break;
      }
      case 'f':
      case 'F':
        put_fixed(out, conversion, __builtin_bit_cast(uint64_t, va_arg(args, double)), *p == 'F');
        break;
      case '%':
        output_put(out, '%');
        break;
      default:
        // Not a conversion this library knows: the text goes out as it stands.
        for (const char* q = start; q <= p && *q != 0; ++q) output_put(out, *q);
        if (*p == 0) return;
        break;
    }
  }
}

int format_into(char* buffer, size_t size, const char* format_text, va_list args) {
  Output out = {buffer, size, 0, nullptr};
  format(out, format_text, args);
  if (size > 0) buffer[out.length < size ? out.length : size - 1] = 0;
  return static_cast<int>(out.length);
}

}  // namespace kestrel_libc

extern "C" {

int KESTREL_LIBC(vsnprintf)(char* buffer, size_t size, const char* format, va_list args) {
  return kestrel_libc::format_into(buffer, size, format, args);
}

int KESTREL_LIBC(snprintf)(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = kestrel_libc::format_into(buffer, size, format, args);
  va_end(args);
  return length;
}

int KESTREL_LIBC(vsprintf)(char* buffer, const char* format, va_list args) {
  return kestrel_libc::format_into(buffer, static_cast<size_t>(-1), format, args);
}

int KESTREL_LIBC(sprintf)(char* buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = kestrel_libc::format_into(buffer, static_cast<size_t>(-1), format, args);
  va_end(args);
  return length;
}
}
