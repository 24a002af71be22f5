#include "board/mcu/pps.h"

#include <algorithm>
#include <iterator>
#include <string>

namespace kestrel::board {
namespace {

struct InputCode {
  PpsInput input;
  std::uint32_t code;
  const char* pin;
};
// Input selections of the functions the board models.
constexpr InputCode kInputCodes[] = {
    {PpsInput::IC1, 0, "RA2"},  {PpsInput::IC1, 1, "RB6"},   {PpsInput::IC1, 2, "RA4"},
    {PpsInput::IC1, 3, "RB13"}, {PpsInput::IC1, 4, "RB2"},   {PpsInput::U2RX, 0, "RA1"},
    {PpsInput::U2RX, 1, "RB5"}, {PpsInput::U2RX, 2, "RB1"},  {PpsInput::U2RX, 3, "RB11"},
    {PpsInput::U2RX, 4, "RB8"}, {PpsInput::SDI1, 0, "RA1"},  {PpsInput::SDI1, 1, "RB5"},
    {PpsInput::SDI1, 2, "RB1"}, {PpsInput::SDI1, 3, "RB11"}, {PpsInput::SDI1, 4, "RB8"},
};

struct OutputCode {
  const char* pin;
  std::uint32_t code;
  const char* function;
};
// Output selections of the functions the board models.
constexpr OutputCode kOutputCodes[] = {
    {"RB7", 5, "OC1"},
    {"RB10", 2, "U2TX"},
    {"RB11", 3, "SDO1"},
};

struct OutputRegister {
  const char* name;
  std::uint32_t pa;
  const char* pin;
};
constexpr OutputRegister kOutputRegisters[] = {
    {"RPA0R", 0x1F80FB00u, "RA0"},   {"RPA1R", 0x1F80FB04u, "RA1"},   {"RPA2R", 0x1F80FB08u, "RA2"},
    {"RPA3R", 0x1F80FB0Cu, "RA3"},   {"RPA4R", 0x1F80FB10u, "RA4"},   {"RPB0R", 0x1F80FB2Cu, "RB0"},
    {"RPB1R", 0x1F80FB30u, "RB1"},   {"RPB2R", 0x1F80FB34u, "RB2"},   {"RPB3R", 0x1F80FB38u, "RB3"},
    {"RPB4R", 0x1F80FB3Cu, "RB4"},   {"RPB5R", 0x1F80FB40u, "RB5"},   {"RPB6R", 0x1F80FB44u, "RB6"},
    {"RPB7R", 0x1F80FB48u, "RB7"},   {"RPB8R", 0x1F80FB4Cu, "RB8"},   {"RPB9R", 0x1F80FB50u, "RB9"},
    {"RPB10R", 0x1F80FB54u, "RB10"}, {"RPB11R", 0x1F80FB58u, "RB11"}, {"RPB13R", 0x1F80FB60u, "RB13"},
    {"RPB14R", 0x1F80FB64u, "RB14"}, {"RPB15R", 0x1F80FB68u, "RB15"},
};

constexpr std::uint32_t kIc1r = 0x1F80FA28u;
constexpr std::uint32_t kU2rxr = 0x1F80FA58u;
constexpr std::uint32_t kSdi1r = 0x1F80FA84u;

}  // namespace

PinSelect::PinSelect(Board& board) : board_(board) {
  inputs_ = {{kIc1r, PpsInput::IC1, 0}, {kU2rxr, PpsInput::U2RX, 0}, {kSdi1r, PpsInput::SDI1, 0}};
  for (const auto& in : inputs_) board.bus().claim(*this, in.pa);
  // The pins of the input codes, looked up once: the listeners below ask on every edge.
  for (const auto& code : kInputCodes) input_code_pins_.push_back(board.pins().find(code.pin));
  for (const auto& reg : kOutputRegisters) {
    outputs_.push_back(OutputReg{reg.pa, board.pins().find(reg.pin), 0});
    board.bus().claim(*this, reg.pa);
  }
  select_inputs();
}

void PinSelect::select_inputs() {
  for (const auto& in : inputs_) selected_[static_cast<std::size_t>(in.input)] = code_pin(in.input, in.value);
  for (Pin* pin : watched_) pin->set_input_watch({});
  watched_.clear();
  for (Pin* pin : selected_) {
    if (pin == nullptr || std::find(watched_.begin(), watched_.end(), pin) != watched_.end()) continue;
    watched_.push_back(pin);
    pin->set_input_watch([this, pin](bool level) {
      for (const auto& [input, listener] : listeners_) {
        if (input_pin(input) == pin) listener(level);
      }
    });
  }
}

std::uint32_t PinSelect::read(std::uint32_t pa) {
  for (const auto& in : inputs_) {
    if (in.pa == pa) return in.value;
  }
  for (const auto& out : outputs_) {
    if (out.pa == pa) return out.value;
  }
  return 0;
}

void PinSelect::write(std::uint32_t pa, Op op, std::uint32_t value) {
  for (auto& in : inputs_) {
    if (in.pa == pa) {
      in.value = apply_masked(op, in.value, value, 0xFu);
      select_inputs();
      return;
    }
  }
  for (auto& out : outputs_) {
    if (out.pa != pa) continue;
    out.value = apply_masked(op, out.value, value, 0xFu);
    if (out.value == 0) {
      out.pin->route(nullptr);
      return;
    }
    for (const auto& code : kOutputCodes) {
      if (out.pin->name() == code.pin && code.code == out.value) {
        out.pin->route(&board_.peripheral_output(code.function));
        return;
      }
    }
    throw BoardError(Bus::describe(pa) + " = " + std::to_string(out.value) +
                     " selects an output function the board does not model");
  }
}

Pin* PinSelect::code_pin(PpsInput input, std::uint32_t value) const {
  for (std::size_t i = 0; i < std::size(kInputCodes); ++i) {
    const auto& code = kInputCodes[i];
    if (code.input == input && code.code == value) return input_code_pins_[i];
  }
  return nullptr;
}

void PinSelect::on_input_change(PpsInput input, std::function<void(bool)> listener) {
  listeners_.emplace_back(input, std::move(listener));
}

KESTREL_MCU_DEVICE(20, PinSelect);

}  // namespace kestrel::board
