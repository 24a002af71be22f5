#include "board/mcu/output_compare.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

namespace con = reg::OC1CON;
constexpr std::uint32_t kPwmNoFault = 6u;  // OCM = 110

double microseconds(Cycles cycles) {
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(kSystemHz);
}

}  // namespace

OutputCompare1::OutputCompare1(Board& board)
    : board_(board),
      output_(board.peripheral_output("OC1")),
      con_(board.bus().claim<nullptr, &OutputCompare1::write_con>(*this, con::id)),
      ocr_(board.bus().claim<nullptr, &OutputCompare1::write_duty>(*this, reg::OC1R::id)),
      ocrs_(board.bus().claim(*this, reg::OC1RS::id)),
      fall_(*this, Event::Calls<&OutputCompare1::fall>{}) {}

void OutputCompare1::connect() {
  timer2_ = &board_.device<Timer2>();
  timer3_ = &board_.device<Timer3>();
  decode_control();
  timer2_->on_period<&OutputCompare1::timer_period<2>>(*this);
  timer3_->on_period<&OutputCompare1::timer_period<3>>(*this);
  timer2_->on_change([this] { timer_changed(2); });
  timer3_->on_change([this] { timer_changed(3); });
  board_.on_sleep_change([this](bool asleep) {
    if (asleep && pin_rose_at_) slept_during_pulse_ = true;
  });
}

void OutputCompare1::decode_control() {
  pwm_ = con_.test(con::ON) && con_.get(con::OCM) == kPwmNoFault;
  timer_ = con_.test(con::OCTSEL) ? timer3_ : timer2_;
}

void OutputCompare1::drive(bool level) {
  const bool edge = level != level_ || !output_.active();
  level_ = level;
  output_.drive(true, level);
  if (edge) measure_edge(level);
}

// The first in package order (port A, then B) of the pins the output reaches.
Pin* OutputCompare1::routed_pin() const { return output_.first_pin(); }

void OutputCompare1::schedule_fall(Cycles period_start, std::uint32_t count) {
  const TimerB& t = timer();
  const std::uint32_t ocr = ocr_.value();
  if (!pwm() || !level_ || !t.counting() || ocr > t.period_register() || count >= ocr) {
    board_.scheduler().cancel(fall_);
    return;
  }
  board_.scheduler().schedule(fall_, period_start + static_cast<Cycles>(ocr) * t.prescale());
}

void OutputCompare1::schedule_fall() { schedule_fall(timer().period_start(), timer().value()); }

void OutputCompare1::period_start(Cycles at) {
  ocr_.set(ocrs_.value());  // the buffered duty cycle takes effect with the new period
  drive(ocr_.value() != 0);
  // A period match: the timer counts from 0 at `at`, known without computing the count.
  schedule_fall(at, 0);
}

void OutputCompare1::timer_changed(int timer_index) {
  if (!pwm() || timer().index() != timer_index) return;
  const bool counting = timer().counting();
  if (counting && !timer_was_counting_ && timer().value() == 0) {
    // The timer starts a period from 0: the first pulse, with the duty already in OC1R.
    drive(ocr_.value() != 0);
  }
  timer_was_counting_ = counting;
  schedule_fall();  // cancels it while the timer stands, the output holding its level
}

void OutputCompare1::fall() { drive(false); }

// The pin OC1 is routed to shows the output's level, so its pulses are the output's edges
// while it is routed (the first such pin when there are several).
void OutputCompare1::measure_edge(bool level) {
  Pin* pin = routed_pin();
  if (pin == nullptr || pin->level() != level) {
    pin_rose_at_.reset();  // not on a pin now: nothing seen
    return;
  }
  const Cycles now = board_.now();
  if (level) {
    pin_rose_at_ = now;
    slept_during_pulse_ = board_.asleep();
    return;
  }
  if (!pin_rose_at_) return;
  if (slept_during_pulse_) {
    ++pulses_.held_by_sleep;
  } else {
    const Cycles width = now - *pin_rose_at_;
    pulses_.last = width;
    pulses_.min = pulses_.count == 0 ? width : std::min(pulses_.min, width);
    pulses_.max = pulses_.count == 0 ? width : std::max(pulses_.max, width);
    ++pulses_.count;
  }
  pin_rose_at_.reset();
}

void OutputCompare1::write_con(Register& r, Op op, std::uint32_t value) {
  const bool was_pwm = pwm();
  const TimerB* was_timer = &timer();
  r.store(op, value);
  decode_control();
  const std::uint32_t mode = r.get(con::OCM);
  if (r.test(con::ON) && mode != 0 && mode != kPwmNoFault) {
    throw BoardError("output compare 1: mode OCM = " + std::to_string(mode) +
                     " is not modelled (only PWM without fault input, 110)");
  }
  if (r.test(con::ON) && r.test(con::OC32)) {
    throw BoardError("output compare 1: 32-bit compare (OC32) is not modelled");
  }
  if (!pwm()) {
    board_.scheduler().cancel(fall_);
    level_ = false;
    output_.drive(false, false);  // off: the pin goes back to its port
    pin_rose_at_.reset();
  } else if (!was_pwm || was_timer != &timer()) {
    // Starts low and waits for its timer's next period (or for it to start from 0).
    drive(false);
    board_.scheduler().cancel(fall_);
    timer_was_counting_ = timer().counting();
  }
}

void OutputCompare1::write_duty(Register& r, Op op, std::uint32_t value) {
  if (!pwm()) r.store(op, value);  // read-only in PWM mode
}

void OutputCompare1::report(nlohmann::json& report) const {
  nlohmann::json pin = nullptr;
  if (const Pin* p = routed_pin()) pin = p->name();
  auto widths = [this](auto convert) {
    if (pulses_.count == 0) return nlohmann::json{{"last", nullptr}, {"min", nullptr}, {"max", nullptr}};
    return nlohmann::json{{"last", convert(pulses_.last)},
                          {"min", convert(pulses_.min)},
                          {"max", convert(pulses_.max)}};
  };
  report["output_compare"]["OC1"] = {
      {"on", con_.test(con::ON)},
      {"mode", pwm() ? "pwm" : "off"},
      {"timer", con_.test(con::OCTSEL) ? 3 : 2},
      {"duty_counts", ocr_.value()},
      {"next_duty_counts", ocrs_.value()},
      {"level", level_ ? 1 : 0},
      {"pin", pin},
      {"pulses", pulses_.count},
      {"pulses_held_by_sleep", pulses_.held_by_sleep},
      {"pulse_width_us", widths(microseconds)},
      {"pulse_width_cycles", widths([](Cycles c) { return c; })},
  };
}

KESTREL_MCU_DEVICE(OutputCompare1);

}  // namespace kestrel::board
