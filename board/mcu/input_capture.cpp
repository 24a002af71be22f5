#include "board/mcu/input_capture.h"

#include <nlohmann/json.hpp>

#include "board/mcu/pps.h"
#include "board/mcu/timer.h"

namespace kestrel::board {
namespace {

namespace con = reg::IC1CON;

enum Mode : std::uint32_t {
  kOff = 0,
  kEveryEdge = 1,
  kFalling = 2,
  kRising = 3,
  kFourthRising = 4,
  kSixteenthRising = 5,
  kSimpleEvent = 6,
  kInterruptOnly = 7,
};

}  // namespace

InputCapture1::InputCapture1(Board& board)
    : board_(board),
      con_(board.bus().claim<&InputCapture1::read_con, &InputCapture1::write_con>(*this, con::id)) {
  board.bus().claim<&InputCapture1::read_buf>(*this, reg::IC1BUF::id);
}

void InputCapture1::connect() {
  timer2_ = &board_.device<Timer2>();
  timer3_ = &board_.device<Timer3>();
  board_.device<PinSelect>().on_input_change(PpsInput::IC1, [this](bool level) { edge(level); });
}

TimerB& InputCapture1::time_base() const { return con_.test(con::ICTMR) ? *timer2_ : *timer3_; }

std::uint32_t InputCapture1::control() const {
  return con::ICBNE.put(con::ICOV.put(con_.value(), overflow_ ? 1 : 0), count_ != 0 ? 1 : 0);
}

std::uint32_t InputCapture1::read_con(Register&) { return control(); }

std::uint32_t InputCapture1::peek(const Register&) const { return count_ == 0 ? 0 : fifo_[head_]; }

std::uint32_t InputCapture1::read_buf(Register&) {
  if (count_ == 0) return 0;
  const std::uint16_t value = fifo_[head_];
  head_ = (head_ + 1) % kFifoDepth;
  --count_;
  if (count_ == 0) overflow_ = false;  // read empty: the overflow is over
  return value;
}

void InputCapture1::write_con(Register& r, Op op, std::uint32_t value) {
  const std::uint32_t old = r.value();
  r.store(op, value);
  if (on() && r.test(con::C32)) {
    throw BoardError("input capture 1: 32-bit captures (C32) are not modelled");
  }
  const bool was_active = con::ON.in(old) && con::ICM.get(old) != kOff;
  const bool active = on() && mode() != kOff;
  if (!active) {
    reset_fifo();
  } else if (!was_active || con::ICM.get(old) != mode() || con::FEDGE.in(old ^ r.value())) {
    // A new mode starts its edge counting afresh; captures already waiting stay.
    prescale_count_ = 0;
    event_count_ = 0;
    first_edge_seen_ = false;
  }
}

void InputCapture1::reset_fifo() {
  head_ = 0;
  count_ = 0;
  overflow_ = false;
  prescale_count_ = 0;
  event_count_ = 0;
  first_edge_seen_ = false;
}

void InputCapture1::edge(bool level) {
  if (!on()) return;
  const bool rising = level;
  switch (mode()) {
    case kOff:
      return;
    case kEveryEdge:
      capture();
      board_.intc().raise(irq::IC1);
      return;
    case kFalling:
    case kRising:
      if (rising != (mode() == kRising)) return;
      capture();
      count_event();
      return;
    case kFourthRising:
    case kSixteenthRising: {
      if (!rising) return;
      const unsigned every = mode() == kFourthRising ? 4 : 16;
      if (++prescale_count_ < every) return;
      prescale_count_ = 0;
      capture();
      count_event();
      return;
    }
    case kSimpleEvent:
      if (!first_edge_seen_) {
        const bool want_rising = con_.test(con::FEDGE);
        if (rising != want_rising) return;
        first_edge_seen_ = true;
      }
      capture();
      count_event();
      return;
    case kInterruptOnly:
      if (rising) board_.intc().raise(irq::IC1);
      return;
  }
}

void InputCapture1::capture() {
  if (overflow_) {
    ++lost_;
    return;
  }
  if (count_ == kFifoDepth) {
    overflow_ = true;
    ++lost_;
    board_.intc().raise(irq::IC1E);
    return;
  }
  const auto value = static_cast<std::uint16_t>(time_base().value() & 0xFFFFu);
  fifo_[(head_ + count_) % kFifoDepth] = value;
  ++count_;
  ++captures_;
}

void InputCapture1::count_event() {
  if (overflow_) return;  // the lost capture is no capture event
  const unsigned every = con_.get(con::ICI) + 1;
  if (++event_count_ < every) return;
  event_count_ = 0;
  board_.intc().raise(irq::IC1);
}

void InputCapture1::report(nlohmann::json& report) const {
  nlohmann::json waiting = nlohmann::json::array();
  for (std::size_t i = 0; i < count_; ++i) waiting.push_back(fifo_[(head_ + i) % kFifoDepth]);
  report["input_capture_1"] = {{"captures", captures_},
                               {"lost", lost_},
                               {"overflow", overflow_},
                               {"waiting", waiting}};
}

KESTREL_MCU_DEVICE(InputCapture1);

}  // namespace kestrel::board
