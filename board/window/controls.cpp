#include "board/window/controls.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include "board/parts/analog_source.h"
#include "board/parts/fan.h"

namespace kestrel::window {

std::string Control::key_text() const {
  std::string text;
  if (lower_ != 0) {
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(lower_)));
    text += "- ";
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(higher_)));
    text += "+";
  }
  if (const auto extra = extra_key()) {
    if (!text.empty()) text += " ";
    text += static_cast<char>(std::toupper(static_cast<unsigned char>(*extra)));
    text += " " + extra_text();
  }
  return text;
}

// ---- Analog sources ----

std::string AnalogControl::label() const { return std::string(source_.name()); }

std::string AnalogControl::value_text() const {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f V", source_.volts());
  return text;
}

double AnalogControl::fraction() const { return std::clamp(source_.volts() / board::kVdd, 0.0, 1.0); }

void AnalogControl::set_volts(double volts) { source_.set(std::clamp(volts, 0.0, board::kVdd)); }

void AnalogControl::set_fraction(double fraction) {
  // Whole millivolts, so that a click gives a value that reads back as it is shown.
  set_volts(std::round(std::clamp(fraction, 0.0, 1.0) * board::kVdd * 1000.0) / 1000.0);
}

void AnalogControl::nudge(int direction, bool coarse) {
  const double step = coarse ? kCoarse : kFine;
  // In whole millivolts, so that repeated presses land on the values shown.
  set_volts(std::round((source_.volts() + direction * step) * 1000.0) / 1000.0);
}

// ---- The fan ----

double FanControl::max_rpm() const { return fan_.parameters().full_duty_rpm * 1.25; }

std::string FanControl::value_text() const {
  char text[48];
  std::snprintf(text, sizeof text, "%.0f rpm %s", fan_.rpm(), fan_.following() ? "follows" : "held");
  return text;
}

double FanControl::fraction() const { return std::clamp(fan_.rpm() / max_rpm(), 0.0, 1.0); }

void FanControl::set_fraction(double fraction) {
  fan_.hold(std::round(std::clamp(fraction, 0.0, 1.0) * max_rpm()));
}

void FanControl::nudge(int direction, bool coarse) {
  const double step = coarse ? kCoarse : kFine;
  fan_.hold(std::clamp(std::round(fan_.rpm() + direction * step), 0.0, max_rpm()));
}

void FanControl::extra() { fan_.follow(); }

// ---- All of them ----

BoardControls::BoardControls(board::Board& board) {
  for (const auto& part : board.parts()) {
    if (auto* source = dynamic_cast<board::AnalogSource*>(part.get())) {
      controls_.push_back(std::make_unique<AnalogControl>(*source));
    } else if (auto* fan = dynamic_cast<board::Fan*>(part.get())) {
      controls_.push_back(std::make_unique<FanControl>(*fan));
    }
  }
  const std::size_t pairs = std::size(kKeyPairs);
  for (std::size_t i = 0; i < controls_.size() && i < pairs; ++i) {
    controls_[i]->set_keys(kKeyPairs[i][0], kKeyPairs[i][1]);
  }
}

bool BoardControls::key(char key, bool shift) {
  for (const auto& control : controls_) {
    if (control->lower_key() != 0 && key == control->lower_key()) {
      control->nudge(-1, shift);
      return true;
    }
    if (control->higher_key() != 0 && key == control->higher_key()) {
      control->nudge(+1, shift);
      return true;
    }
    if (control->extra_key() && key == *control->extra_key()) {
      control->extra();
      return true;
    }
  }
  return false;
}

}  // namespace kestrel::window
