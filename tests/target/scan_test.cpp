// The chip's formatted input, compiled for the host, against the host's C library: the float
// reader under "%f" against strtof on millions of decimal texts (shortest and long forms of
// random floats, random digit strings, exact midpoints between floats and texts just beside
// them), and sscanf's conversions against the host's sscanf.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "scan.h"
#include "stdio.h"  // the chip's (quoted: target/include), under prefixed names

namespace {

bool is_nan(uint32_t bits) { return (bits & 0x7FFFFFFFu) > 0x7F800000u; }

// Reads text with both readers; empty when they agree, else what differs.
std::string compare_with_strtof(const std::string& text) {
  uint32_t bits = 0xDEADBEEFu;
  const size_t used = kestrel_libc::read_float(text.c_str(), static_cast<size_t>(-1), bits);
  char* end = nullptr;
  const float host = std::strtof(text.c_str(), &end);
  const size_t host_used = static_cast<size_t>(end - text.c_str());
  const uint32_t host_bits = std::bit_cast<uint32_t>(host);
  if (used != host_used) return text + ": read " + std::to_string(used) + " characters, host " + std::to_string(host_used);
  if (used == 0) return "";
  if (is_nan(host_bits) ? (is_nan(bits) && (bits >> 31) == (host_bits >> 31)) : bits == host_bits) return "";
  char message[160];
  std::snprintf(message, sizeof message, ": 0x%08X, host 0x%08X", bits, host_bits);
  return text + message;
}

struct Mismatches {
  long count = 0;
  std::string first;
  void add(const std::string& m) {
    if (!m.empty() && ++count <= 5) first += m + "\n";
  }
};

TEST(ScanFloat, ReadsDecimalTextsLikeStrtofOnMillionsOfThem) {
  std::mt19937_64 rng(0x73636Eu);
  Mismatches m;
  char text[256];
  for (int i = 0; i < 300000; ++i) {
    // A random finite float in its shortest round-trip form and in long forms.
    uint32_t bits;
    do {
      bits = static_cast<uint32_t>(rng());
    } while ((bits & 0x7F800000u) == 0x7F800000u);
    const double v = static_cast<double>(std::bit_cast<float>(bits));
    std::snprintf(text, sizeof text, "%.9g", v);
    m.add(compare_with_strtof(text));
    std::snprintf(text, sizeof text, "%.6g", v);
    m.add(compare_with_strtof(text));
    std::snprintf(text, sizeof text, "%.20e", v);
    m.add(compare_with_strtof(text));

    // Random digit strings with a point and an exponent, signs and leading zeros.
    std::string s = (rng() & 1) ? "-" : ((rng() & 1) ? "+" : "");
    const int digits = 1 + static_cast<int>(rng() % 30);
    const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
    for (int d = 0; d < digits; ++d) {
      if (d == point) s += '.';
      s += static_cast<char>('0' + (d == 0 && (rng() % 4) ? 0 : rng() % 10));
    }
    if (rng() & 1) s += ((rng() & 1) ? "e" : "E") + std::to_string(static_cast<int>(rng() % 100) - 55);
    m.add(compare_with_strtof(s));
  }
  EXPECT_EQ(m.count, 0) << m.first;
}

TEST(ScanFloat, RoundsExactMidpointsToEvenAndTextsBesideThemAway) {
  // The exact decimal value of the midpoint between a float and the next, which strtof must
  // round to the even one, and the same text nudged up or down in its last place, past 120
  // significant digits where the reader keeps only whether more nonzero digits follow.
  std::mt19937_64 rng(0x6D6964u);
  Mismatches m;
  char text[400];
  for (int i = 0; i < 100000; ++i) {
    uint32_t bits;
    do {
      bits = static_cast<uint32_t>(rng()) & 0x7FFFFFFFu;
    } while (bits >= 0x7F7FFFFFu);
    const double lower = static_cast<double>(std::bit_cast<float>(bits));
    const double upper = static_cast<double>(std::bit_cast<float>(bits + 1));
    const double midpoint = lower + (upper - lower) / 2;  // exact in double
    std::snprintf(text, sizeof text, "%.140e", midpoint);  // every digit of the midpoint
    const std::string exact = text;
    m.add(compare_with_strtof(exact));
    const size_t e = exact.find('e');
    m.add(compare_with_strtof(exact.substr(0, e) + "1" + exact.substr(e)));  // just above
    // Just below: the midpoint minus one unit in a far digit.
    std::snprintf(text, sizeof text, "%.140e", std::nextafter(midpoint, 0.0));
    m.add(compare_with_strtof(text));
    std::snprintf(text, sizeof text, "%.30e", midpoint);  // a shorter text near the midpoint
    m.add(compare_with_strtof(text));
  }
  EXPECT_EQ(m.count, 0) << m.first;
}

TEST(ScanFloat, SpecialTextsReadLikeStrtof) {
  const char* texts[] = {
      "0", "-0", "+0.000", "1", "-1.5", ".5", "5.", "00012.5000", "1e10", "1E-10", "1e+3", "1.5e", "2e+",
      "3e-x", "inf", "-INF", "Infinity", "-infinityx", "infin", "nan", "NaN", "-nan", "1e39", "3.4028235e38",
      "3.40282357e38", "3.4028236e38", "1e-45", "7.0064923e-46", "7.006492321624087e-46", "7.1e-46", "1e-46",
      "1.17549435e-38", "1.1754942e-38", "16777217", "16777219", "0.1", "1000.25", "123456789012345678901234567890",
      "1e-1000000", "1e1000000", "0e999999999", "x", ".", "-", "+.e1", "-.5e-2"};
  Mismatches m;
  for (const char* t : texts) m.add(compare_with_strtof(t));
  EXPECT_EQ(m.count, 0) << m.first;
}

TEST(ScanFloat, HexadecimalFloatsAreNotRead) {
  uint32_t bits = 0;
  EXPECT_EQ(kestrel_libc::read_float("0x10", static_cast<size_t>(-1), bits), 1u) << "only the 0";
  EXPECT_EQ(bits, 0u);
}

TEST(ScanFloat, AFieldWidthLimitsTheCharactersRead) {
  uint32_t bits = 0;
  EXPECT_EQ(kestrel_libc::read_float("1.2589", 4, bits), 4u);
  EXPECT_EQ(std::bit_cast<float>(bits), 1.25f);
  EXPECT_EQ(kestrel_libc::read_float("-infinity", 4, bits), 4u) << "-inf, without the rest";
}

struct ScanCase {
  const char* input;
  const char* format;
};

// Both scanners on the same input into the same kinds of fields: a word, a float, integers.
void expect_like_host_word_float(const ScanCase& c) {
  char word[64] = "unset", host_word[64] = "unset";
  float value = -7.0f, host_value = -7.0f;
  const int n = kestrel_libc_sscanf(c.input, c.format, word, &value);
  const int h = std::sscanf(c.input, c.format, host_word, &host_value);
  EXPECT_EQ(n, h) << '"' << c.input << "\" with " << c.format;
  EXPECT_STREQ(word, host_word) << '"' << c.input << '"';
  EXPECT_EQ(std::bit_cast<uint32_t>(value), std::bit_cast<uint32_t>(host_value)) << '"' << c.input << '"';
}

TEST(Sscanf, AWordAndANumberAsTheSerialTerminalSendsThemMatchTheHost) {
  const ScanCase cases[] = {
      {"set 1500", "%s %f"},       {"sp 1000.5", "%s %f"},     {"s -2.25e2", "%s %f"},
      {"  x   12  ", "%s %f"},     {"1500", "%s %f"},          {"word", "%s %f"},
      {"set abc", "%s %f"},        {"", "%s %f"},              {"    ", "%s %f"},
      {"a\t3.5", "%s %f"},         {"set 1e39", "%s %f"},      {"set nan", "%s %f"},
      {"set -0", "%s %f"},         {"set 12abc", "%s %f"},     {"set .", "%s %f"},
      {"toolongword 1", "%5s %f"}, {"ab 1", "%5s %f"},         {"w=3.5", "w=%s %f"},
  };
  for (const ScanCase& c : cases) expect_like_host_word_float(c);
}

TEST(Sscanf, IntegersCharactersSuppressionAndLiteralsMatchTheHost) {
  struct Case {
    const char* input;
    const char* format;
  };
  const Case cases[] = {
      {"42 -17 ff", "%d %d %x"}, {"0x1F 10 7", "%x %u %d"}, {"+5 -0 12", "%d %d %d"}, {"t=5,6", "t=%d,%d"},
      {"u=5", "t=%d"},           {"12345", "%2d%3d"},       {"-", "%d"},            {"7 8", "%*d %d"},
      {"", "%d"},                {"9", "%d %d"},            {"100%", "%d%%"},       {"4294967295 1 1", "%u %d %d"},
  };
  for (const Case& c : cases) {
    int a = -1, bb = -1, cc = -1, ha = -1, hb = -1, hc = -1;
    const int n = kestrel_libc_sscanf(c.input, c.format, &a, &bb, &cc);
    const int h = std::sscanf(c.input, c.format, &ha, &hb, &hc);
    EXPECT_EQ(n, h) << '"' << c.input << "\" with " << c.format;
    EXPECT_EQ(a, ha) << c.input;
    EXPECT_EQ(bb, hb) << c.input;
    EXPECT_EQ(cc, hc) << c.input;
  }
  char chars[4] = "---", host_chars[4] = "---";
  EXPECT_EQ(kestrel_libc_sscanf(" xyz", "%3c", chars), std::sscanf(" xyz", "%3c", host_chars));
  EXPECT_STREQ(chars, host_chars) << "%c takes whitespace as it comes";
}

}  // namespace
