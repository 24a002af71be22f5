// Pulse width, period and duty of the chip's PWM outputs, measured on the pins they reach.
//
// A pin counts as a PWM pin while pin select routes an output compare output ("OC1", ...) to
// it. The meter listens to the pin's edges (it only listens: the pin and the model are not
// touched) and keeps the last complete pulse: its high time, the time from its rising edge to
// the next, and so the duty. A pin that has stopped toggling for longer than kStale shows its
// level as a steady 0 % or 100 %.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "board/core/board.h"

namespace kestrel::window {

using board::Cycles;

struct PwmReading {
  std::string pin;     // "RB7"
  std::string output;  // "OC1"
  // The last complete pulse, when there is a recent one.
  std::optional<Cycles> high;    // cycles high
  std::optional<Cycles> period;  // cycles from one rising edge to the next
  bool level = false;            // the pin's level now
  // Duty from 0 to 1: high / period, or the steady level.
  double duty() const;
  // "1.500 ms 7.5 % 50.0 Hz", "steady low".
  std::string text() const;
};

class PwmMeter {
 public:
  // Two seconds without a complete period: the pin is steady.
  static constexpr Cycles kStale = 2 * board::kSystemHz;

  explicit PwmMeter(board::Board& board) : board_(board) {}
  PwmMeter(const PwmMeter&) = delete;
  PwmMeter& operator=(const PwmMeter&) = delete;

  // Looks for pins newly routed to an output compare output and starts listening to them.
  void refresh();
  // One reading per PWM pin, in the order they were first routed.
  std::vector<PwmReading> readings() const;

 private:
  struct Watched {
    board::Pin* pin = nullptr;
    std::optional<Cycles> rose;       // latest rising edge
    std::optional<Cycles> fell;       // latest falling edge after `rose`
    std::optional<Cycles> high;       // last complete pulse's high time
    std::optional<Cycles> period;     // last complete period
    std::optional<Cycles> completed;  // when the last period completed
  };
  void edge(Watched& watched, bool level);

  board::Board& board_;
  // Stable addresses: the pins' listeners point at their entries.
  std::vector<std::unique_ptr<Watched>> watched_;
};

}  // namespace kestrel::window
