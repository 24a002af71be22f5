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

std::optional<board::Cycles> parse_duration(std::string_view text) {
  std::string_view s = trim(text);
  // The number: digits, optionally a point and more digits.
  Wide mantissa = 0;
  int fraction_digits = 0;
  bool any_digit = false;
  bool point = false;
  std::size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    any_digit = true;
    if (point) {
      if (fraction_digits == kMaxFractionDigits) continue;  // beyond a picosecond of an hour
      ++fraction_digits;
    }
    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
    if (mantissa > Wide{std::numeric_limits<std::uint64_t>::max()}) return std::nullopt;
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
  if (cycles > Wide{std::numeric_limits<board::Cycles>::max()}) return std::nullopt;
  return static_cast<board::Cycles>(cycles);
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
