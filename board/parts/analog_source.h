// A voltage on one pin from outside the chip: a potentiometer's wiper, a sensor's output, a
// battery through its divider, or a bench supply. Fixed, or ramped linearly from one voltage
// to another over a stretch of simulated time and then held.
//
// The voltage is given to the pin as a function of the scheduler's clock, so an analog reading
// sees the ramp's value at the moment the sample is taken; the pin's digital level is brought up
// to date when a value is set and when a ramp ends.
#pragma once

#include <string>
#include <string_view>

#include "board/core/board.h"

namespace kestrel::board {

class AnalogSource : public Part {
 public:
  // `kind` names what sits on the pin in the report ("potentiometer", "sensor", ...).
  AnalogSource(Board& board, std::string name, Pin& pin, double volts = 0.0,
               std::string kind = "analog source");
  ~AnalogSource() override;
  AnalogSource(const AnalogSource&) = delete;
  AnalogSource& operator=(const AnalogSource&) = delete;

  std::string_view name() const override { return name_; }
  const std::string& kind() const { return kind_; }
  Pin& pin() const { return pin_; }

  // From now on, `volts`.
  void set(double volts);
  // From `from` now to `to` after `over` cycles, linearly; `to` afterwards.
  void ramp(double from, double to, Cycles over);
  // The voltage at the scheduler's current cycle.
  double volts() const;

  void report(nlohmann::json& report) const override;

 private:
  void attach();

  Board& board_;
  std::string name_;
  Pin& pin_;
  std::string kind_;
  double from_ = 0.0;
  double to_ = 0.0;
  Cycles start_ = 0;
  Cycles over_ = 0;
  Event ramp_end_;
};

}  // namespace kestrel::board
