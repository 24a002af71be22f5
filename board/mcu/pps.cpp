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
// Input selections of the functions the board models (IC1's code 1, RPB6, selects no pin on
// this package).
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

// The output select registers and their pins: RPxnR selects for pin Rxn.
struct OutputRegister {
  Id id;
  const char* pin;
};
constexpr OutputRegister kOutputRegisters[] = {
    {reg::RPA0R::id, "RA0"},   {reg::RPA1R::id, "RA1"},   {reg::RPA2R::id, "RA2"},
    {reg::RPA3R::id, "RA3"},   {reg::RPA4R::id, "RA4"},   {reg::RPB0R::id, "RB0"},
    {reg::RPB1R::id, "RB1"},   {reg::RPB2R::id, "RB2"},   {reg::RPB3R::id, "RB3"},
    {reg::RPB4R::id, "RB4"},   {reg::RPB5R::id, "RB5"},   {reg::RPB7R::id, "RB7"},
    {reg::RPB8R::id, "RB8"},   {reg::RPB9R::id, "RB9"},   {reg::RPB10R::id, "RB10"},
    {reg::RPB11R::id, "RB11"}, {reg::RPB13R::id, "RB13"}, {reg::RPB14R::id, "RB14"},
    {reg::RPB15R::id, "RB15"},
};

}  // namespace

PinSelect::PinSelect(Board& board)
    : board_(board),
      inputs_{&board.bus().claim<nullptr, &PinSelect::write_input>(*this, reg::IC1R::id),
              &board.bus().claim<nullptr, &PinSelect::write_input>(*this, reg::U2RXR::id),
              &board.bus().claim<nullptr, &PinSelect::write_input>(*this, reg::SDI1R::id)} {
  // The pins of the input codes, looked up once: the listeners below ask on every edge.
  for (const auto& code : kInputCodes) input_code_pins_.push_back(board.pins().find(code.pin));
  for (const auto& out : kOutputRegisters) {
    Register& r = board.bus().claim<nullptr, &PinSelect::write_output>(*this, out.id);
    outputs_.emplace_back(&r, board.pins().find(out.pin));
  }
  select_inputs();
}

void PinSelect::select_inputs() {
  for (std::size_t i = 0; i < selected_.size(); ++i) {
    selected_[i] = code_pin(static_cast<PpsInput>(i), inputs_[i]->value());
  }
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

void PinSelect::write_input(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  select_inputs();
}

void PinSelect::write_output(Register& r, Op op, std::uint32_t value) {
  const std::uint32_t code = r.store(op, value);
  Pin* pin = nullptr;
  for (const auto& [out, out_pin] : outputs_) {
    if (out == &r) pin = out_pin;
  }
  if (code == 0) {
    pin->route(nullptr);
    return;
  }
  for (const auto& c : kOutputCodes) {
    if (pin->name() == c.pin && c.code == code) {
      pin->route(&board_.peripheral_output(c.function));
      return;
    }
  }
  throw BoardError(Bus::describe(r.pa()) + " = " + std::to_string(code) +
                   " selects an output function the board does not model");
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

KESTREL_MCU_DEVICE(PinSelect);

}  // namespace kestrel::board
