// Output compare 1: OC1CON, OC1R, OC1RS, in PWM mode without fault input (OCM = 110).
//
// The time base is Timer 2, or Timer 3 with OCTSEL set. Every period of the timer starts a
// pulse: at the period match (the count back to 0) OC1RS is latched into OC1R, and the output
// goes high when OC1R is nonzero; when the count reaches OC1R the output goes low. A pulse
// therefore lasts OC1R timer counts (OC1R x prescale cycles); OC1R = 0 keeps the output low and
// OC1R above the period register keeps it high. The first period is the one the timer starts
// with when it is switched on at a count of 0, and uses the OC1R written before: the data sheet
// has OC1R hold the first period's duty cycle. Switched on in PWM mode while its timer already
// counts, the module waits for the next period match with its output low. In PWM mode OC1R is
// read-only.
//
// The module follows its timer (Timer::on_period, on_change), so it has one event of its own per
// pulse, its falling edge. When the timer stops (also for sleep, when the peripheral clock
// stops) the output holds its level, and goes on when the timer does.
//
// The output is the peripheral output "OC1", which pin select routes to a pin (RPB7R = 5 on
// RB7). The report gives the mode and duty and the pulse widths seen on that pin (last, minimum,
// maximum), measured at the output's own edges while it is routed to the pin (so no pin has to
// be watched): pulses that a sleep held high are counted apart and left out of the widths.
//
// Not modelled, and stopping the run when asked for: the compare modes 001 to 101, PWM with the
// fault input (111), and 32-bit compare (OC32).
#pragma once

#include <cstdint>
#include <optional>

#include "board/core/board.h"
#include "board/mcu/timer.h"

namespace kestrel::board {

class OutputCompare1 : public Device {
 public:
  explicit OutputCompare1(Board& board);

  std::string_view name() const override { return "output compare 1"; }
  void connect() override;
  void report(nlohmann::json& report) const override;

  bool pwm() const { return pwm_; }
  bool level() const { return level_; }
  std::uint32_t duty() const { return ocr_.value(); }  // OC1R: the counts of the current pulse

  // Pulses seen on the pin OC1 is routed to, in system cycles.
  struct PulseStats {
    std::uint64_t count = 0;        // complete pulses measured
    std::uint64_t held_by_sleep = 0;  // pulses a sleep held high, not measured
    Cycles last = 0;
    Cycles min = 0;
    Cycles max = 0;
  };
  const PulseStats& pulses() const { return pulses_; }

 private:
  TimerB& timer() const { return *timer_; }
  // pwm_ and timer_ from OC1CON, at each write (the only way it changes).
  void decode_control();
  // A period match of Timer 2 or 3, at `at`: the next pulse starts if it is the time base.
  template <int Index>
  void timer_period(Cycles at) {
    if (pwm_ && timer_->index() == Index) period_start(at);
  }
  void period_start(Cycles at);
  void timer_changed(int timer_index);
  void fall();
  void drive(bool level);
  // The pulse's end, for a period that began at `period_start` with the timer at `count` now
  // (or none: the output low, the pulse empty or longer than the period, the timer standing).
  void schedule_fall(Cycles period_start, std::uint32_t count);
  // The same from the timer's own period start and count.
  void schedule_fall();
  void measure_edge(bool level);
  Pin* routed_pin() const;
  void write_con(Register& r, Op op, std::uint32_t value);
  void write_duty(Register& r, Op op, std::uint32_t value);

  Board& board_;
  TimerB* timer2_ = nullptr;
  TimerB* timer3_ = nullptr;
  PeripheralOutput& output_;
  Register& con_;
  Register& ocr_;
  Register& ocrs_;
  bool pwm_ = false;           // decode_control: on, in PWM mode without fault input
  TimerB* timer_ = nullptr;    // decode_control: the time base OCTSEL selects
  bool level_ = false;
  bool timer_was_counting_ = false;
  Event fall_;

  std::optional<Cycles> pin_rose_at_;
  bool slept_during_pulse_ = false;
  PulseStats pulses_;
};

}  // namespace kestrel::board
