#include "board/parts/fan.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

constexpr double kStoppedRpm = 1e-3;  // below this, with no drive, the rotor stands still

}  // namespace

Fan::Fan(Board& board, Pin& drive, Pin& tachometer, FanParameters parameters, std::string name)
    : board_(board),
      drive_(drive),
      tachometer_(tachometer),
      parameters_(parameters),
      name_(std::move(name)),
      step_(*this, Event::Calls<&Fan::step>{}),
      edge_(*this, Event::Calls<&Fan::tachometer_edge>{}) {
  if (!(parameters_.full_duty_rpm >= 0.0) || !(parameters_.time_constant_s >= 0.0) ||
      !(parameters_.low_fraction > 0.0 && parameters_.low_fraction < 1.0)) {
    throw BoardError(name_ + ": full_duty_rpm and time_constant_s must be >= 0 and "
                     "low_fraction between 0 and 1");
  }
  const Cycles now = board_.now();
  last_update_ = now;
  last_drive_change_ = now;
  angle_time_ = static_cast<double>(now);
  angle_ = parameters_.low_fraction;  // in the released part of a revolution
  drive_high_ = drive_.level();
  tachometer_.drive_external(true);  // released: the pull-up holds the line high
  drive_.on_change<&Fan::on_drive>(*this);
  if (drive_high_) wake();
}

void Fan::on_drive(bool level) {
  const Cycles now = board_.now();
  if (drive_high_) high_cycles_ += now - last_drive_change_;
  last_drive_change_ = now;
  drive_high_ = level;
  if (following_ && dormant_ && level) wake();
}

void Fan::wake() {
  const Cycles now = board_.now();
  dormant_ = false;
  last_update_ = now;
  last_drive_change_ = now;
  high_cycles_ = 0;
  board_.scheduler().schedule(step_, now + kStep);
}

void Fan::step() {
  const Cycles now = board_.now();
  const Cycles dt = now - last_update_;
  const Cycles high = high_cycles_ + (drive_high_ ? now - last_drive_change_ : 0);
  duty_ = dt != 0 ? static_cast<double>(high) / static_cast<double>(dt) : (drive_high_ ? 1.0 : 0.0);
  high_cycles_ = 0;
  last_drive_change_ = now;
  last_update_ = now;

  turn_to_now();
  const double target = duty_ * parameters_.full_duty_rpm;
  const double seconds = static_cast<double>(dt) / static_cast<double>(kSystemHz);
  const double keep =
      parameters_.time_constant_s > 0.0 ? std::exp(-seconds / parameters_.time_constant_s) : 0.0;
  speed_ = target + (speed_ - target) * keep;
  if (speed_ < kStoppedRpm && duty_ == 0.0 && !drive_high_) {
    speed_ = 0.0;
    dormant_ = true;
  }
  set_rate();
  plan_edge();
  if (!dormant_) board_.scheduler().schedule(step_, now + kStep);
}

void Fan::turn_to_now() {
  const double now = static_cast<double>(board_.now());
  angle_ += rate_ * (now - angle_time_);
  angle_time_ = now;
}

void Fan::set_rate() {
  rate_ = speed_ / 60.0 / static_cast<double>(kSystemHz);  // revolutions per cycle
}

void Fan::plan_edge() {
  if (!(rate_ > 0.0)) {
    board_.scheduler().cancel(edge_);
    return;
  }
  const double boundary = line_low_ ? parameters_.low_fraction : 1.0;
  planned_at_ = angle_time_ + (boundary - angle_) / rate_;
  const double rounded = std::max(std::round(planned_at_), static_cast<double>(board_.now()));
  board_.scheduler().schedule(edge_, static_cast<Cycles>(rounded));
}

void Fan::tachometer_edge() {
  // The angle is exactly at the boundary at the unrounded time, so rounding never accumulates.
  angle_time_ = planned_at_;
  if (line_low_) {
    angle_ = parameters_.low_fraction;
    line_low_ = false;
    tachometer_.drive_external(true);
  } else {
    angle_ = 0.0;
    line_low_ = true;
    ++revolutions_;
    tachometer_.drive_external(false);
  }
  plan_edge();
}

void Fan::hold(double rpm) {
  if (!(rpm >= 0.0) || !std::isfinite(rpm)) {
    throw BoardError(name_ + ": a held speed must be a finite number of rpm, 0 or more");
  }
  turn_to_now();
  following_ = false;
  dormant_ = false;
  board_.scheduler().cancel(step_);
  speed_ = rpm;
  set_rate();
  plan_edge();
}

void Fan::follow() {
  if (following_) return;
  turn_to_now();
  following_ = true;
  wake();
}

void Fan::report(nlohmann::json& report) const {
  report[name_] = {{"rpm", speed_},
                   {"mode", following_ ? "follow" : "hold"},
                   {"duty", duty_},
                   {"revolutions", revolutions_},
                   {"full_duty_rpm", parameters_.full_duty_rpm},
                   {"time_constant_s", parameters_.time_constant_s}};
}

}  // namespace kestrel::board
