// A USB-serial adapter on the chip's UART pins: the terminal's end of the serial line.
//
// Towards the chip it drives a pin (RPB8, which UART2 receives from once U2RXR = 4) with 8N1
// frames at its own baud rate (115200 by default, the rate a terminal program sets): bytes
// handed to send() go out one after the other, each frame starting as the previous one ends
// (one frame time apart, as a terminal sends what is typed or pasted), and the line idles high.
// Bit edges are placed at the exact fraction of the bit time from the frame's start, rounded to
// the nearest cycle without accumulating the rounding.
//
// From the chip it listens to a pin (RPB10, where pin select puts UART2's transmit output) and
// decodes frames with the board's serial receiver (board/core/serial_receiver.h), as UART2's
// receiver does: a falling edge starts a frame, the start bit is checked at its middle, each
// further bit is sampled at the middle of its exact bit time. Decoded bytes are kept and
// passed to listeners; a frame whose stop bit is low counts as a framing error and is dropped.
//
// The adapter reports nothing itself: UART2's report section says what the chip sent and
// received.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "board/core/board.h"
#include "board/core/serial_receiver.h"

namespace kestrel::board {

class SerialAdapter : public Part {
 public:
  static constexpr std::uint32_t kDefaultBaud = 115200;

  // `to_chip` is driven by the adapter (the chip's receive pin), `from_chip` is listened to
  // (the chip's transmit pin).
  SerialAdapter(Board& board, Pin& to_chip, Pin& from_chip, std::uint32_t baud = kDefaultBaud);
  ~SerialAdapter() override;

  std::string_view name() const override { return "serial adapter"; }

  std::uint32_t baud() const { return baud_; }
  // Cycles from the start of a frame to the start of bit `index` (10 is the next frame).
  Cycles bit_offset(int index) const;
  Cycles frame_cycles() const { return bit_offset(10); }

  // Queues bytes for the chip; they go out back to back from now (or after what is queued).
  void send(std::string_view bytes);
  // Bytes queued or being sent.
  std::size_t pending() const { return queue_.size() + (sending_ ? 1 : 0); }
  std::uint64_t sent_bytes() const { return sent_; }
  // Called when a byte's stop bit to the chip is complete.
  void on_sent(std::function<void(std::uint8_t)> listener) { sent_listeners_.push_back(std::move(listener)); }

  // Everything decoded from the chip so far, and listeners for each new byte.
  const std::string& received() const { return received_; }
  void on_receive(std::function<void(std::uint8_t)> listener) {
    receive_listeners_.push_back(std::move(listener));
  }
  std::uint64_t framing_errors() const { return framing_errors_; }
  // How far a reader of received() has read (scenario waits go on from there).
  std::size_t read_mark() const { return read_mark_; }
  void set_read_mark(std::size_t mark) { read_mark_ = mark; }

 private:
  void start_frame();
  void tx_edge();
  void on_line(bool level);
  void received(std::uint8_t byte, bool framing_error);

  Board& board_;
  Pin& to_chip_;
  Pin& from_chip_;
  std::uint32_t baud_;

  std::deque<std::uint8_t> queue_;
  bool sending_ = false;
  std::uint8_t tx_byte_ = 0;
  int tx_bit_ = 0;
  Cycles tx_start_ = 0;
  Event tx_event_;
  std::uint64_t sent_ = 0;

  SerialReceiver receiver_;
  std::string received_;
  std::uint64_t framing_errors_ = 0;
  std::size_t read_mark_ = 0;

  std::vector<std::function<void(std::uint8_t)>> sent_listeners_;
  std::vector<std::function<void(std::uint8_t)>> receive_listeners_;
};

}  // namespace kestrel::board
