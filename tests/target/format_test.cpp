// The chip's formatted output, compiled for the host, against the host's C library: the integer,
// string and character conversions with their flags, "%.2f" (and other precisions) on millions
// of values, the bound of the buffer, and printf through the console's character output.
#include <gtest/gtest.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>

#include "stdio.h"  // the chip's (quoted: target/include), under prefixed names

namespace {

std::string console;  // what printf sent through kestrel_console_putc

}  // namespace

extern "C" void kestrel_console_putc(char c) { console.push_back(c); }

namespace {

__attribute__((format(printf, 1, 2))) std::string ours(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = kestrel_libc_vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}

__attribute__((format(printf, 1, 2))) std::string host(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  return std::to_string(n) + ":" + buffer;
}

// Without the format attribute, so that the compiler lets formats it would reject through.
int unchecked_format(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = kestrel_libc_vsnprintf(buffer, size, format, args);
  va_end(args);
  return n;
}

TEST(FormatIntegers, EveryFlagWidthAndPrecisionMatchesTheHost) {
  const char* formats[] = {"%d",  "%i",   "%5d",  "%-5d|", "%05d", "%+d",  "% d", "%.3d", "%8.3d", "%-+6d|",
                           "%.0d", "%u",  "%x",   "%X",    "%#x",  "%#X",  "%08x", "%-8x|", "%.5x", "%#010x",
                           "%3u",  "%+05d", "%0-5d|", "% 05d"};
  const int values[] = {0, 1, -1, 7, -7, 42, 255, -255, 65535, 1000000, INT_MAX, INT_MIN, static_cast<int>(0xDEADBEEF)};
  for (const char* format : formats) {
    for (int v : values) EXPECT_EQ(ours(format, v), host(format, v)) << format << " with " << v;
  }
  EXPECT_EQ(ours("Time: %x:%x:%x", 0x12, 0x05, 0x59), host("Time: %x:%x:%x", 0x12, 0x05, 0x59));
  EXPECT_EQ(ours("%*d|%-*d|%.*d", 6, 42, 4, 7, 3, 5), host("%*d|%-*d|%.*d", 6, 42, 4, 7, 3, 5));
  EXPECT_EQ(ours("%*d|", -6, 42), host("%*d|", -6, 42)) << "a negative width is the '-' flag";
}

TEST(FormatText, StringsCharactersAndPercentMatchTheHost) {
  const char* formats[] = {"%s", "[%10s]", "[%-10s]", "[%.3s]", "[%8.2s]", "[%-8.0s]", "%s%%"};
  const char* texts[] = {"", "a", "RPM Actual", "..protothreads start.."};
  for (const char* format : formats) {
    for (const char* t : texts) EXPECT_EQ(ours(format, t), host(format, t)) << format << " with \"" << t << "\"";
  }
  EXPECT_EQ(ours("%c%c%c", 'K', 0x7F, ' '), host("%c%c%c", 'K', 0x7F, ' '));
  EXPECT_EQ(ours("[%3c][%-3c]", 'x', 'y'), host("[%3c][%-3c]", 'x', 'y'));
  EXPECT_EQ(ours("100%% at %d%%", 85), host("100%% at %d%%", 85));
  EXPECT_EQ(ours("plain text"), host("plain text"));
}

TEST(FormatText, UnknownConversionsGoOutAsWritten) {
  char buffer[32];
  EXPECT_EQ(unchecked_format(buffer, sizeof buffer, "a%qb%"), 5);
  EXPECT_STREQ(buffer, "a%qb%");
}

double random_double(std::mt19937_64& rng) {
  switch (rng() % 4) {
    case 0: return std::bit_cast<double>(rng());                                    // any double
    case 1: return static_cast<double>(std::bit_cast<float>(static_cast<uint32_t>(rng())));  // any float
    case 2: {  // the range the firmware shows: speeds, gains, set points
      const float v = static_cast<float>(static_cast<int64_t>(rng() % 2000000000) - 1000000000) /
                      static_cast<float>(1u << (rng() % 24));
      return static_cast<double>(v);
    }
    default:  // multiples of 1/8 and 1/16: exact ties at two decimals (x.125, x.375, x.0625 ...)
      return static_cast<double>(static_cast<int64_t>(rng() % 200000) - 100000) / static_cast<double>(8u << (rng() % 2));
  }
}

TEST(FormatFloat, TwoDecimalsMatchTheHostOnMillionsOfValues) {
  std::mt19937_64 rng(0x2E3266u);
  long mismatches = 0;
  std::string first;
  for (int i = 0; i < 1000000; ++i) {
    const double v = random_double(rng);
    const std::string a = ours("%.2f", v), h = host("%.2f", v);
    if (a != h && ++mismatches <= 5) first += a + " vs host " + h + "\n";
  }
  EXPECT_EQ(mismatches, 0) << first;
}

TEST(FormatFloat, PrecisionsFlagsAndSpecialValuesMatchTheHost) {
  const char* formats[] = {"%f", "%.0f", "%#.0f", "%.1f", "%.2f", "%.3f", "%.10f", "%.17f", "%.30f",
                           "%10.2f", "%-10.2f|", "%+.2f", "% .2f", "%010.2f", "%-+12.4f|", "%F", "%08F", "%.50f"};
  const double values[] = {0.0, -0.0, 0.005, 0.015, 0.025, 0.125, 0.375, 2.675, 999.99994, 1000.0, 400.00854,
                           -0.001, -0.004, 1e-7, 4.9e-324, 2.2250738585072014e-308, 1.5, 2.5, -2.5, 123456789.0,
                           3.4028234663852886e38, 1e300, 1.7976931348623157e308, INFINITY, -INFINITY, NAN, -NAN};
  for (const char* format : formats) {
    for (double v : values) EXPECT_EQ(ours(format, v), host(format, v)) << format << " with " << v;
  }
}

TEST(FormatFloat, PrecisionBeyondFiftyDecimalsPrintsFifty) {
  EXPECT_EQ(ours("%.60f", 0.1), host("%.50f", 0.1));
}

TEST(FormatBound, OutputIsCutAtTheBufferButCountsEveryCharacter) {
  const char* format = "%s=%d %.2f";
  for (size_t size = 0; size <= 24; ++size) {
    char mine[32], theirs[32];
    std::memset(mine, '#', sizeof mine);
    std::memset(theirs, '#', sizeof theirs);
    const int a = kestrel_libc_snprintf(mine, size, format, "speed", -42, 1234.567);
    const int h = std::snprintf(theirs, size, format, "speed", -42, 1234.567);
    EXPECT_EQ(a, h) << "size " << size;
    EXPECT_EQ(std::string(mine, sizeof mine), std::string(theirs, sizeof theirs))
        << "size " << size << ": the same bytes written, none past the bound";
  }
  // A float too long for the firmware's 30-byte buffer is cut, never written past it.
  char buffer[30];
  const int n = kestrel_libc_snprintf(buffer, sizeof buffer, "%.2f", 3.0e26);
  EXPECT_EQ(n, 30);
  EXPECT_EQ(std::strlen(buffer), 29u);
}

TEST(FormatBound, SprintfAndVsprintfWriteTheWholeText) {
  char buffer[64];
  EXPECT_EQ(kestrel_libc_sprintf(buffer, "Date: %x/%x/%x", 0x12, 0x31, 0x99), 14);
  EXPECT_STREQ(buffer, "Date: 12/31/99");
}

TEST(FormatConsole, PrintfSendsEveryCharacterThroughTheConsoleOutput) {
  console.clear();
  const int n = kestrel_libc_printf("\n\r..protothreads start..\n\r");
  EXPECT_EQ(n, 26);
  EXPECT_EQ(console, "\n\r..protothreads start..\n\r");
  console.clear();
  const int m = kestrel_libc_printf("%d rpm %.2f", 42, 1000.0);
  EXPECT_EQ(console, "42 rpm 1000.00");
  EXPECT_EQ(m, static_cast<int>(console.size()));
}

}  // namespace
