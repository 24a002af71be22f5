#include "board/parts/serial_adapter.h"

namespace kestrel::board {
namespace {

constexpr int kFrameBits = 10;  // start, 8 data, stop

}  // namespace

SerialAdapter::SerialAdapter(Board& board, Pin& to_chip, Pin& from_chip, std::uint32_t baud)
    : board_(board),
      to_chip_(to_chip),
      from_chip_(from_chip),
      baud_(baud),
      tx_event_([this] { tx_edge(); }),
      rx_event_([this] { rx_sample(); }) {
  if (baud_ == 0) throw BoardError("serial adapter: a baud rate of 0");
  to_chip_.drive_external(true);  // the idle line
  from_chip_.on_change([this](bool level) { on_line(level); });
}

SerialAdapter::~SerialAdapter() {
  board_.scheduler().cancel(tx_event_);
  board_.scheduler().cancel(rx_event_);
}

Cycles SerialAdapter::bit_offset(int index) const {
  const Cycles scaled = static_cast<Cycles>(index) * kSystemHz;
  return (scaled + baud_ / 2) / baud_;
}

void SerialAdapter::send(std::string_view bytes) {
  for (const char c : bytes) queue_.push_back(static_cast<std::uint8_t>(c));
  if (!sending_) start_frame();
}

void SerialAdapter::start_frame() {
  if (queue_.empty()) return;
  tx_byte_ = queue_.front();
  queue_.pop_front();
  sending_ = true;
  tx_bit_ = 0;
  tx_start_ = board_.now();
  to_chip_.drive_external(false);  // start bit
  board_.scheduler().schedule(tx_event_, tx_start_ + bit_offset(1));
}

void SerialAdapter::tx_edge() {
  ++tx_bit_;
  if (tx_bit_ < kFrameBits) {
    const bool level = tx_bit_ <= 8 ? ((tx_byte_ >> (tx_bit_ - 1)) & 1u) != 0 : true;
    to_chip_.drive_external(level);
    board_.scheduler().schedule(tx_event_, tx_start_ + bit_offset(tx_bit_ + 1));
    return;
  }
  sending_ = false;
  ++sent_;
  const std::uint8_t byte = tx_byte_;
  start_frame();
  for (const auto& listener : sent_listeners_) listener(byte);
}

void SerialAdapter::on_line(bool level) {
  if (level || rx_busy_) return;
  rx_busy_ = true;
  rx_bit_ = 0;
  rx_shift_ = 0;
  rx_start_ = board_.now();
  board_.scheduler().schedule(rx_event_, rx_start_ + bit_offset(1) / 2);
}

void SerialAdapter::rx_sample() {
  const bool level = from_chip_.level();
  if (rx_bit_ == 0 && level) {
    rx_busy_ = false;  // a glitch, not a start bit
    return;
  }
  if (rx_bit_ >= 1 && rx_bit_ <= 8 && level) rx_shift_ |= static_cast<std::uint8_t>(1u << (rx_bit_ - 1));
  if (rx_bit_ < kFrameBits - 1) {
    ++rx_bit_;
    // The middle of bit rx_bit_.
    board_.scheduler().schedule(rx_event_, rx_start_ + (bit_offset(rx_bit_) + bit_offset(rx_bit_ + 1)) / 2);
    return;
  }
  rx_busy_ = false;
  if (!level) {
    ++framing_errors_;
    return;
  }
  received_.push_back(static_cast<char>(rx_shift_));
  const std::uint8_t byte = rx_shift_;
  for (const auto& listener : receive_listeners_) listener(byte);
}

}  // namespace kestrel::board
