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

// The number of cycles `text` stands for; nullopt when it is not a duration (or too long to
// count in 64 bits of cycles).
std::optional<board::Cycles> parse_duration(std::string_view text);

// What a duration looks like, for messages.
inline constexpr std::string_view kDurationHint = "a number and a unit: ns, us, ms, s, min or h, e.g. 500ms, 1.5s, 2h";

// Simulated time for people: seconds with up to nine decimals and no trailing zeros ("1.5 s",
// "0.000025 s", "10 s").
std::string format_seconds(board::Cycles cycles);

}  // namespace kestrel::runner
