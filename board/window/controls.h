// The window's controls for the board's parts outside the chip: every analog source (the
// potentiometers, the light sensors, the battery's divider) and the fan.
//
// Each control is a slider with a pair of keys beside it, lower and higher, given out in the
// order the parts were wired: Q/W, A/S, Z/X, E/R, D/F, C/V. A key moves the value by a fine
// step, with Shift by a coarse one (to whole millivolts or whole rpm); a click or drag on the slider sets it anywhere in its range.
// The fan's slider holds it at a speed (Fan::hold); G lets it follow its drive again.
//
// Every change is made on the part at the simulated cycle the window notices it (the window's
// tick), through the part's own API, exactly as a scenario step would make it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {
class AnalogSource;
class Fan;
}  // namespace kestrel::board

namespace kestrel::window {

class Control {
 public:
  virtual ~Control() = default;
  // "sensor AN11", "fan".
  virtual std::string label() const = 0;
  // "1.612 V", "2040 rpm".
  virtual std::string value_text() const = 0;
  // Where the slider stands, 0 to 1.
  virtual double fraction() const = 0;
  virtual void set_fraction(double fraction) = 0;
  // One step lower (-1) or higher (+1), fine or coarse.
  virtual void nudge(int direction, bool coarse) = 0;
  // A further key of the control's own (the fan's follow), and what it does.
  virtual std::optional<char> extra_key() const { return std::nullopt; }
  virtual std::string extra_text() const { return {}; }
  virtual void extra() {}

  char lower_key() const { return lower_; }
  char higher_key() const { return higher_; }
  void set_keys(char lower, char higher) {
    lower_ = lower;
    higher_ = higher;
  }
  // "Q- W+" (and " G follow" for the fan), or "" for a control without keys.
  std::string key_text() const;

 private:
  char lower_ = 0;
  char higher_ = 0;
};

// A voltage from outside on a pin, 0 V to 3.3 V: fine steps of 10 mV, coarse of 100 mV.
class AnalogControl : public Control {
 public:
  static constexpr double kFine = 0.01;
  static constexpr double kCoarse = 0.1;

  explicit AnalogControl(board::AnalogSource& source) : source_(source) {}
  std::string label() const override;
  std::string value_text() const override;
  double fraction() const override;
  void set_fraction(double fraction) override;
  void nudge(int direction, bool coarse) override;
  board::AnalogSource& source() const { return source_; }

 private:
  void set_volts(double volts);
  board::AnalogSource& source_;
};

// The fan's speed: held from 0 to 1.25 x its full-duty speed, moved by 10 rpm (coarse 100) from
// the speed it has, or following its drive.
class FanControl : public Control {
 public:
  static constexpr double kFine = 10.0;
  static constexpr double kCoarse = 100.0;
  static constexpr char kFollowKey = 'g';

  explicit FanControl(board::Fan& fan) : fan_(fan) {}
  std::string label() const override { return "fan"; }
  std::string value_text() const override;
  double fraction() const override;
  void set_fraction(double fraction) override;
  void nudge(int direction, bool coarse) override;
  std::optional<char> extra_key() const override { return kFollowKey; }
  std::string extra_text() const override { return "follow"; }
  void extra() override;
  double max_rpm() const;
  board::Fan& fan() const { return fan_; }

 private:
  board::Fan& fan_;
};

class BoardControls {
 public:
  // The key pairs, in the order they are given out.
  static constexpr char kKeyPairs[][2] = {{'q', 'w'}, {'a', 's'}, {'z', 'x'},
                                          {'e', 'r'}, {'d', 'f'}, {'c', 'v'}};

  // A control for each analog source and fan on the board, in wiring order.
  explicit BoardControls(board::Board& board);

  const std::vector<std::unique_ptr<Control>>& controls() const { return controls_; }
  // A key (lower-case letter) with or without Shift: true when a control took it.
  bool key(char key, bool shift);

 private:
  std::vector<std::unique_ptr<Control>> controls_;
};

}  // namespace kestrel::window
