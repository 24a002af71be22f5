// Peripheral pin select: which pin feeds a peripheral input (IC1R, U2RXR, SDI1R) and which
// peripheral output drives a pin (RPxnR).
//
// Only the functions the board models can be selected; selecting any other output function
// stops the run with a message naming the register and value.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {

enum class PpsInput : std::uint8_t { IC1, U2RX, SDI1 };

class PinSelect : public Device {
 public:
  explicit PinSelect(Board& board);

  std::string_view name() const override { return "peripheral pin select"; }

  // The pin an input is taken from; nullptr when its code selects no pin the board has.
  Pin* input_pin(PpsInput input) const { return selected_[static_cast<std::size_t>(input)]; }
  // Level changes of whatever pin the input is currently taken from.
  void on_input_change(PpsInput input, std::function<void(bool level)> listener);

 private:
  void write_input(Register& r, Op op, std::uint32_t value);
  void write_output(Register& r, Op op, std::uint32_t value);

  // Finds the pin of each input's code and watches exactly the pins some input is taken from.
  void select_inputs();
  Pin* code_pin(PpsInput input, std::uint32_t code) const;

  Board& board_;
  const Register* inputs_[3];  // IC1R, U2RXR, SDI1R: PpsInput order
  std::vector<std::pair<Register*, Pin*>> outputs_;
  std::vector<Pin*> input_code_pins_;  // the pin of each input selection code
  std::vector<std::pair<PpsInput, std::function<void(bool)>>> listeners_;
  std::array<Pin*, 3> selected_{};     // the pin of each input (PpsInput order), or nullptr
  std::vector<Pin*> watched_;          // the pins whose input watch is set
};

}  // namespace kestrel::board
