// A brushless fan with a PWM drive input and an open-collector tachometer.
//
// Speed. The fan follows the duty cycle it sees on its drive pin with a first-order response:
// after a step of duty d its speed approaches d x full_duty_rpm with the time constant
// time_constant_s (the fan's rotor and air load). The drive pin's level is integrated exactly
// over simulated time, so the fan sees the PWM output's real high fraction; the speed is
// brought up to date every millisecond of simulated time (kStep) from the duty of that
// millisecond, and the rotor turns at that speed until the next update. A fan that stands
// still with its drive low has no events at all until the drive rises.
//
// Tachometer. Once per revolution the fan pulls its tachometer line low, for low_fraction of
// the revolution, and then releases it; the board's pull-up resistor brings the line back
// high. One falling edge per revolution makes 60 x the edge frequency equal to the speed in
// revolutions per minute. Edge times are planned from the rotor angle and rounded to the
// nearest bus cycle without accumulating the rounding, so a fan held at N rpm puts its falling
// edges 2.4e9 / N cycles apart for as long as it is held.
//
// Holding. hold(N) fixes the speed at exactly N rpm from now (the rotor keeps its angle, so the
// first edge comes when the current revolution completes at the new speed); hold(0) stops the
// rotor and with it the edges, the line staying where it is. follow() lets the fan follow its
// drive again, starting from the speed it has.
//
// Defaults: full_duty_rpm 2400 (a typical 12 V 80 mm case fan), time_constant_s 1.0, and a
// tachometer low for half of each revolution (the square wave such fans give).
//
// Report: "fan" with the speed in rpm, the mode ("follow" or "hold"), the duty the fan last
// saw, the revolutions counted and the two parameters.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "board/core/board.h"

namespace kestrel::board {

struct FanParameters {
  double full_duty_rpm = 2400.0;  // steady speed at 100 % duty
  double time_constant_s = 1.0;   // first-order response to the duty
  double low_fraction = 0.5;      // part of each revolution the tachometer holds the line low
};

class Fan : public Part {
 public:
  static constexpr Cycles kStep = kSystemHz / 1000;  // speed update interval while following

  Fan(Board& board, Pin& drive, Pin& tachometer, FanParameters parameters = {},
      std::string name = "fan");
  Fan(const Fan&) = delete;
  Fan& operator=(const Fan&) = delete;

  std::string_view name() const override { return name_; }
  const FanParameters& parameters() const { return parameters_; }
  Pin& drive() const { return drive_; }
  Pin& tachometer() const { return tachometer_; }

  // Exactly `rpm` revolutions per minute from now (0 stops the edges); rpm must be >= 0.
  void hold(double rpm);
  // Follow the drive again from the current speed.
  void follow();
  bool following() const { return following_; }

  // The speed in revolutions per minute as of the latest update.
  double rpm() const { return speed_; }
  // The duty cycle of the drive over the latest update interval.
  double duty() const { return duty_; }
  // Falling edges of the tachometer so far.
  std::uint64_t revolutions() const { return revolutions_; }

  void report(nlohmann::json& report) const override;

 private:
  void on_drive(bool level);
  void step();
  // Brings the rotor angle up to `now` at the current rate.
  void turn_to_now();
  void set_rate();
  void plan_edge();
  void tachometer_edge();
  void wake();

  Board& board_;
  Pin& drive_;
  Pin& tachometer_;
  FanParameters parameters_;
  std::string name_;

  bool following_ = true;
  double speed_ = 0.0;  // rpm
  double duty_ = 0.0;

  // Drive integration since the latest update.
  Cycles last_update_ = 0;
  Cycles last_drive_change_ = 0;
  Cycles high_cycles_ = 0;
  bool drive_high_ = false;
  bool dormant_ = true;  // following, stopped, drive low: no events

  // Rotor: the angle in revolutions since the latest falling edge, valid at angle_time_ (an
  // exact, unrounded cycle count), turning at rate_ revolutions per cycle.
  double angle_ = 0.0;
  double angle_time_ = 0.0;
  double rate_ = 0.0;
  bool line_low_ = false;
  double planned_at_ = 0.0;  // unrounded time of the planned edge

  std::uint64_t revolutions_ = 0;
  Event step_;
  Event edge_;
};

}  // namespace kestrel::board
