// An LED (or any indicator) on a chip pin, lit while the pin is high (anode on the pin through
// a resistor, cathode to ground). It loads the pin with nothing the chip would notice.
//
// Report: "leds" / NAME with the pin, whether it is lit now, how often it was switched on, and
// the fraction of the run it was lit.
#pragma once

#include <cstdint>
#include <string>

#include "board/core/board.h"

namespace kestrel::board {

class Led : public Part {
 public:
  Led(Board& board, std::string name, Pin& pin);

  std::string_view name() const override { return name_; }
  void report(nlohmann::json& report) const override;

  const Pin& pin() const { return pin_; }
  bool lit() const { return pin_.level(); }
  std::uint64_t turn_ons() const { return turn_ons_; }
  // Fraction of the run so far with the LED lit.
  double lit_fraction() const { return pin_.high_fraction(); }

 private:
  std::string name_;
  Pin& pin_;
  std::uint64_t turn_ons_ = 0;
};

}  // namespace kestrel::board
