#include "board/mcu/input_capture.h"

#include <nlohmann/json.hpp>

#include "board/mcu/pps.h"
#include "board/mcu/timer.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kIc1con = 0x1F802000u;
constexpr std::uint32_t kIc1buf = 0x1F802010u;

constexpr std::uint32_t kOn = 1u << 15;
constexpr std::uint32_t kFedge = 1u << 9;
constexpr std::uint32_t kC32 = 1u << 8;
constexpr std::uint32_t kIctmr = 1u << 7;
constexpr std::uint32_t kIcov = 1u << 4;
constexpr std::uint32_t kIcbne = 1u << 3;
// ON, SIDL, FEDGE, C32, ICTMR, ICI, ICM; ICOV and ICBNE are the module's own.
constexpr std::uint32_t kConWritable = 0xA3E7u;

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

InputCapture1::InputCapture1(Board& board) : board_(board) {
  board.bus().claim(*this, kIc1con);
  board.bus().claim(*this, kIc1buf);
  board.device<PinSelect>().on_input_change(PpsInput::IC1, [this](bool level) { edge(level); });
}

TimerB& InputCapture1::time_base() const {
  if (con_ & kIctmr) return board_.device<Timer2>();
  return board_.device<Timer3>();
}

std::uint32_t InputCapture1::control() const {
  return con_ | (overflow_ ? kIcov : 0u) | (count_ != 0 ? kIcbne : 0u);
}

bool InputCapture1::pure_read(std::uint32_t pa) const { return pa == kIc1con || count_ == 0; }

std::uint32_t InputCapture1::peek(std::uint32_t pa) {
  if (pa == kIc1con || count_ == 0) return read(pa);
  return fifo_[head_];
}

std::uint32_t InputCapture1::read(std::uint32_t pa) {
  if (pa == kIc1con) return control();
  if (count_ == 0) return 0;
  const std::uint16_t value = fifo_[head_];
  head_ = (head_ + 1) % kFifoDepth;
  --count_;
  if (count_ == 0) overflow_ = false;  // read empty: the overflow is over
  return value;
}

void InputCapture1::write(std::uint32_t pa, Op op, std::uint32_t value) {
  if (pa != kIc1con) return;  // IC1BUF is read-only
  const std::uint32_t old = con_;
  con_ = apply_masked(op, con_, value, kConWritable);
  if (on() && (con_ & kC32)) {
    throw BoardError("input capture 1: 32-bit captures (C32) are not modelled");
  }
  const bool was_active = (old & kOn) && (old & 7u) != kOff;
  const bool active = on() && mode() != kOff;
  if (!active) {
    reset_fifo();
  } else if (!was_active || (old & 7u) != mode() || ((old ^ con_) & kFedge)) {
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
      board_.intc().raise(kIrq);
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
        const bool want_rising = (con_ & kFedge) != 0;
        if (rising != want_rising) return;
        first_edge_seen_ = true;
      }
      capture();
      count_event();
      return;
    case kInterruptOnly:
      if (rising) board_.intc().raise(kIrq);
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
    board_.intc().raise(kErrorIrq);
    return;
  }
  const auto value = static_cast<std::uint16_t>(time_base().value() & 0xFFFFu);
  fifo_[(head_ + count_) % kFifoDepth] = value;
  ++count_;
  ++captures_;
}

void InputCapture1::count_event() {
  if (overflow_) return;  // the lost capture is no capture event
  const unsigned every = ((con_ >> 5) & 3u) + 1;
  if (++event_count_ < every) return;
  event_count_ = 0;
  board_.intc().raise(kIrq);
}

void InputCapture1::report(nlohmann::json& report) const {
  nlohmann::json waiting = nlohmann::json::array();
  for (std::size_t i = 0; i < count_; ++i) waiting.push_back(fifo_[(head_ + i) % kFifoDepth]);
  report["input_capture_1"] = {{"captures", captures_},
                               {"lost", lost_},
                               {"overflow", overflow_},
                               {"waiting", waiting}};
}

KESTREL_MCU_DEVICE(40, InputCapture1);

}  // namespace kestrel::board
