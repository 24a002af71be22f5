#include "board/core/serial_receiver.h"

namespace kestrel::board {
namespace {

constexpr int kStopBit = 9;  // start, 8 data, stop

}  // namespace

SerialReceiver::SerialReceiver(Scheduler& scheduler, Line line, Timing timing, Done done, Idle idle)
    : scheduler_(scheduler),
      line_(std::move(line)),
      timing_(std::move(timing)),
      done_(std::move(done)),
      idle_(std::move(idle)),
      event_([this] { sample(); }) {}

SerialReceiver::~SerialReceiver() { scheduler_.cancel(event_); }

void SerialReceiver::begin() {
  busy_ = true;
  bit_ = 0;
  shift_ = 0;
  start_ = scheduler_.now();
  scheduler_.schedule(event_, start_ + timing_(0));
}

void SerialReceiver::cancel() {
  busy_ = false;
  scheduler_.cancel(event_);
}

void SerialReceiver::sample() {
  const bool level = line_();
  if (bit_ == 0 && level) {
    busy_ = false;  // a glitch, not a start bit
    if (idle_) idle_();
    return;
  }
  if (bit_ >= 1 && bit_ <= 8 && level) shift_ |= static_cast<std::uint8_t>(1u << (bit_ - 1));
  if (bit_ < kStopBit) {
    ++bit_;
    scheduler_.schedule(event_, start_ + timing_(bit_));
    return;
  }
  busy_ = false;
  if (idle_) idle_();
  done_(shift_, !level);
}

}  // namespace kestrel::board
