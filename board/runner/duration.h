// Durations in simulated time, as the command line and scenarios write them: a decimal number
// and a unit, such as 500ms, 10s, 2h, 1.5s, 250us or "2 min".
//
// Units: ns, us, ms, s, min, h. The value is converted exactly (decimal arithmetic, no binary
// floating point) to 40 MHz system cycles of 25 ns each, rounded to the nearest cycle.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "board/core/scheduler.h"

namespace kestrel::runner {

// The longest time the board's clock counts: every duration, and every scenario's times added
// up, stay within it (the last value is the runner's "no limit").
inline constexpr board::Cycles kLongestDuration = ~board::Cycles{0} - 1;
// The same in whole hours, as messages give it.
inline constexpr board::Cycles kLongestDurationHours = kLongestDuration / (3600ull * board::kSystemHz);

// The number of cycles `text` stands for; nullopt when it is not a duration, or when it is one
// longer than kLongestDuration (then *too_long is set, if given).
std::optional<board::Cycles> parse_duration(std::string_view text, bool* too_long = nullptr);

// Why `text` is not a duration, for messages: "'10' is not a duration (a number and a unit:
// ...)" or "'99999999999999h' is too long: ..."; empty when it is one.
std::string duration_problem(std::string_view text);

// What a duration looks like, for messages.
inline constexpr std::string_view kDurationHint = "a number and a unit: ns, us, ms, s, min or h, e.g. 500ms, 1.5s, 2h";

// Simulated time for people: seconds with up to nine decimals and no trailing zeros ("1.5 s",
// "0.000025 s", "10 s").
std::string format_seconds(board::Cycles cycles);

}  // namespace kestrel::runner
