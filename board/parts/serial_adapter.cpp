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
      tx_event_(*this, Event::Calls<&SerialAdapter::tx_edge>{}),
      receiver_(board.scheduler(), [this] { return from_chip_.level(); },
                // The middle of bit `bit` of the frame.
                [this](int bit) { return (bit_offset(bit) + bit_offset(bit + 1)) / 2; },
                [this](std::uint8_t byte, bool framing_error) { received(byte, framing_error); }) {
  if (baud_ == 0) throw BoardError("serial adapter: a baud rate of 0");
  to_chip_.drive_external(true);  // the idle line
  from_chip_.on_change([this](bool level) { on_line(level); });
}

SerialAdapter::~SerialAdapter() { board_.scheduler().cancel(tx_event_); }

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
  if (level || receiver_.busy()) return;
  receiver_.begin();
}

void SerialAdapter::received(std::uint8_t byte, bool framing_error) {
  if (framing_error) {
    ++framing_errors_;
    return;
  }
  received_.push_back(static_cast<char>(byte));
  for (const auto& listener : receive_listeners_) listener(byte);
}

}  // namespace kestrel::board
