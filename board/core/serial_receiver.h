// The receiving half of an asynchronous serial line (8 data bits, no parity, 1 stop bit), as a
// UART receiver works: a falling edge while idle starts a frame, the start bit is checked at its
// middle (a high line there was a glitch, and the receiver is idle again), and every following
// bit is sampled at its middle, the data bits from the least significant; a low stop bit is a
// framing error. UART2 (board/mcu/uart.*) and the serial adapter part
// (board/parts/serial_adapter.*) receive with it, each with its own bit timing.
#pragma once

#include <cstdint>
#include <functional>

#include "board/core/scheduler.h"

namespace kestrel::board {

class SerialReceiver {
 public:
  // The line's level now.
  using Line = std::function<bool()>;
  // Cycles from a frame's falling edge to the middle of bit `bit` (0 the start bit, 9 the stop
  // bit), asked as each sample is scheduled.
  using Timing = std::function<Cycles(int bit)>;
  // A complete frame: its data bits, and whether its stop bit was low.
  using Done = std::function<void(std::uint8_t byte, bool framing_error)>;
  // Called whenever the receiver goes idle at a sample of its own: after a glitch, and after a
  // complete frame, before `done` (a receiver whose owner keeps busy() in a status word).
  using Idle = std::function<void()>;

  SerialReceiver(Scheduler& scheduler, Line line, Timing timing, Done done, Idle idle = {});
  ~SerialReceiver();
  SerialReceiver(const SerialReceiver&) = delete;
  SerialReceiver& operator=(const SerialReceiver&) = delete;

  bool busy() const { return busy_; }
  // Starts a frame at the falling edge now (the caller has checked that the receiver is idle
  // and may receive).
  void begin();
  // Drops a frame being received.
  void cancel();

 private:
  void sample();

  Scheduler& scheduler_;
  Line line_;
  Timing timing_;
  Done done_;
  Idle idle_;
  bool busy_ = false;
  int bit_ = 0;  // bit to sample next
  std::uint8_t shift_ = 0;
  Cycles start_ = 0;
  Event event_;
};

}  // namespace kestrel::board
