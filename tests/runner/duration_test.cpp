// Durations on the command line and in scenarios: exact conversion to 40 MHz cycles.
#include <gtest/gtest.h>

#include "board/runner/duration.h"

using kestrel::board::Cycles;
using kestrel::runner::format_seconds;
using kestrel::runner::parse_duration;

namespace {

struct Valid {
  const char* text;
  Cycles cycles;
};

TEST(Duration, ParsesEveryUnitExactly) {
  const Valid cases[] = {
      {"500ms", 20'000'000},
      {"10s", 400'000'000},
      {"2h", 2ull * 3600 * 40'000'000},
      {"1.5s", 60'000'000},
      {"250us", 10'000},
      {"25ns", 1},
      {"3 min", 3ull * 60 * 40'000'000},
      {" 2 s ", 80'000'000},
      {".5s", 20'000'000},
      {"0s", 0},
      {"1.000025s", 40'001'000},  // one Timer 5 period is 40001 cycles: exact, not 40000999.99
      {"0.1s", 4'000'000},        // not representable in binary floating point
      {"37ns", 1},                // rounded to the nearest cycle
      {"38ns", 2},
  };
  for (const auto& c : cases) {
    const auto cycles = parse_duration(c.text);
    ASSERT_TRUE(cycles.has_value()) << c.text;
    EXPECT_EQ(*cycles, c.cycles) << c.text;
  }
}

TEST(Duration, RejectsWhatIsNotADuration) {
  for (const char* text : {"", "10", "s", "ms5", "5 parsecs", "5S", "-1s", "1.2.3s", "1e3s",
                           "5 s s", "99999999999999999999h", "300000000000h"}) {
    EXPECT_FALSE(parse_duration(text).has_value()) << "'" << text << "'";
  }
}

TEST(Duration, FormatsSecondsWithoutTrailingZeros) {
  const struct {
    Cycles cycles;
    const char* text;
  } cases[] = {
      {0, "0 s"},
      {400'000'000, "10 s"},
      {60'000'000, "1.5 s"},
      {40'001'000, "1.000025 s"},
      {1, "0.000000025 s"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_seconds(c.cycles), c.text);
}

}  // namespace
