// Type B timers (Timers 2, 3 and 5): TxCON, TMRx, PRx in 16-bit mode.
//
// The count is computed from the cycle the timer last started or was set, not ticked: a
// running timer only has an event at its next period match, when TMRx returns to 0 and the
// interrupt flag is raised. The period register keeps the low 16 bits of what is written. The
// timer stops while the chip sleeps (its clock stops) and goes on where it was on wake-up.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/board.h"
#include "board/core/call_list.h"

namespace kestrel::board {

class TimerB : public Device {
 public:
  // The timer's three registers, in the order TxCON, TMRx, PRx.
  TimerB(Board& board, int index, Id con, Id tmr, Id pr, int irq);

  std::string_view name() const override;

  int index() const { return index_; }
  bool counting() const { return on() && !stopped_; }
  // Inline: output compare asks at every PWM period.
  std::uint32_t prescale() const {
    static constexpr std::uint32_t kPrescale[8] = {1, 2, 4, 8, 16, 32, 64, 256};
    return kPrescale[con_.get(reg::T2CON::TCKPS)];  // Timers 2, 3 and 5 share T2CON's layout
  }
  std::uint32_t period_register() const { return pr_.value(); }
  std::uint32_t value() const;
  // The cycle at which the count last returned to 0 (or started), while counting.
  Cycles period_start() const { return origin_ - static_cast<Cycles>(base_value_) * prescale(); }
  Cycles cycles_per_tick() const { return prescale(); }

  // Called at every period match (TMRx back to 0), at the cycle of the match, in the order added.
  void on_period(std::function<void(Cycles)> listener) { period_listeners_.add(std::move(listener)); }
  // The same for a device's member function (output compare's), called directly.
  template <auto Member, class T>
  void on_period(T& device) {
    period_listeners_.template add<Member>(device);
  }
  // Called whenever counting starts, stops or the count is set (so followers can re-plan).
  void on_change(std::function<void()> listener) { change_listeners_.push_back(std::move(listener)); }

 private:
  bool on() const { return con_.test(reg::T2CON::ON); }
  std::uint32_t read_count(Register& r);
  void write_con(Register& r, Op op, std::uint32_t value);
  void write_count(Register& r, Op op, std::uint32_t value);
  void write_period(Register& r, Op op, std::uint32_t value);
  void freeze();    // base_value_ = value(), origin_ = now
  void reschedule();
  void period_match();
  void notify_change();

  // What a period match uses first, together.
  Board& board_;
  int index_;
  int irq_;
  Register& con_;
  Register& pr_;
  std::uint32_t base_value_ = 0;  // count at origin_
  Cycles origin_ = 0;
  Cycles period_cycles_ = 0;      // (PR + 1) x prescaler, as reschedule last found them
  Event match_;
  CallList<Cycles> period_listeners_;
  bool stopped_ = false;          // clock stopped by sleep
  std::vector<std::function<void()>> change_listeners_;
};

class Timer2 : public TimerB {
 public:
  explicit Timer2(Board& board);
};
class Timer3 : public TimerB {
 public:
  explicit Timer3(Board& board);
};
class Timer5 : public TimerB {
 public:
  explicit Timer5(Board& board);
};

}  // namespace kestrel::board
