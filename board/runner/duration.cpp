#include "board/runner/duration.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <limits>
#include <utility>

namespace kestrel::runner {
namespace {

using Wide = unsigned __int128;

constexpr std::uint64_t kNsPerCycle = 1'000'000'000 / board::kSystemHz;  // 25
constexpr int kMaxFractionDigits = 12;

struct Unit {
  std::string_view name;
  std::uint64_t ns;
};
constexpr std::array<Unit, 6> kUnits = {{
    {"ns", 1},
    {"us", 1'000},
    {"ms", 1'000'000},
    {"s", 1'000'000'000},
    {"min", 60'000'000'000},
    {"h", 3'600'000'000'000},
}};

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

}  // namespace

std::optional<board::Cycles> parse_duration(std::string_view text, bool* too_long) {
  if (too_long != nullptr) *too_long = false;
  std::string_view s = trim(text);
  // The number: digits, optionally a point and more digits. The mantissa stays below kCap so
  // that mantissa x the longest unit fits in 128 bits; a whole part beyond it is too long, and
  // fraction digits beyond it are below a cycle anyway.
  constexpr Wide kCap = Wide{10'000'000'000'000} * Wide{1'000'000'000'000};  // 10^25
  Wide mantissa = 0;
  int fraction_digits = 0;
  bool any_digit = false;
  bool point = false;
  bool overflow = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    any_digit = true;
    const Wide next = mantissa * 10 + static_cast<unsigned>(c - '0');
    if (point) {
      if (fraction_digits == kMaxFractionDigits || overflow || next >= kCap) continue;
      ++fraction_digits;
    } else if (overflow || next >= kCap) {
      overflow = true;
      continue;
    }
    mantissa = next;
  }
  if (!any_digit) return std::nullopt;
  const std::string_view unit_text = trim(s.substr(i));
  const Unit* unit = nullptr;
  for (const Unit& u : kUnits) {
    if (u.name == unit_text) unit = &u;
  }
  if (unit == nullptr) return std::nullopt;

  Wide scale = 1;
  for (int d = 0; d < fraction_digits; ++d) scale *= 10;
  // cycles = mantissa * ns_per_unit / (scale * 25), rounded to nearest.
  const Wide numerator = mantissa * unit->ns;
  const Wide denominator = scale * kNsPerCycle;
  const Wide cycles = (numerator + denominator / 2) / denominator;
  if (overflow || cycles > Wide{kLongestDuration}) {
    if (too_long != nullptr) *too_long = true;
    return std::nullopt;
  }
  return static_cast<board::Cycles>(cycles);
}

std::string duration_problem(std::string_view text) {
  bool too_long = false;
  if (parse_duration(text, &too_long)) return {};
  const std::string quoted = "'" + std::string(text) + "'";
  if (too_long) {
    return quoted + " is too long: the board's clock counts " +
           std::to_string(kLongestDurationHours) + " h at most";
  }
  return quoted + " is not a duration (" + std::string(kDurationHint) + ")";
}

std::string format_seconds(board::Cycles cycles) {
  const std::uint64_t whole = cycles / board::kSystemHz;
  std::uint64_t ns = (cycles % board::kSystemHz) * kNsPerCycle;
  std::string text = std::to_string(whole);
  if (ns != 0) {
    std::string fraction = std::to_string(ns);
    fraction.insert(0, 9 - fraction.size(), '0');
    while (fraction.back() == '0') fraction.pop_back();
    text += "." + fraction;
  }
  return text + " s";
}

}  // namespace kestrel::runner
