// Helpers of the input tests: voltages that convert to a given code, and a scripted input that
// hands the ADC one code per conversion whatever channel it selects.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/adc.h"

namespace kestrel::test {

// The middle of the voltage band that converts to `code`.
inline double volts_for(int code) { return (code + 0.5) * board::kVdd / board::Adc::kCodes; }

// Puts codes[i] on every listed pin for the i-th conversion from now (the last code repeats).
class ScriptedInput {
 public:
  ScriptedInput(board::Board& board, std::vector<board::Pin*> pins, std::vector<int> codes)
      : adc_(board.device<board::Adc>()), pins_(std::move(pins)), codes_(std::move(codes)),
        first_(adc_.conversions()) {
    for (board::Pin* pin : pins_) {
      pin->set_voltage_source([this]() -> std::optional<double> {
        const auto i = static_cast<std::size_t>(adc_.conversions() - first_);
        return volts_for(codes_[i < codes_.size() ? i : codes_.size() - 1]);
      });
    }
  }
  ~ScriptedInput() {
    for (board::Pin* pin : pins_) pin->set_voltage_source(nullptr);
  }

 private:
  board::Adc& adc_;
  std::vector<board::Pin*> pins_;
  std::vector<int> codes_;
  std::uint64_t first_;
};

}  // namespace kestrel::test
