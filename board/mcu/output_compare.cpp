#include "board/mcu/output_compare.h"

#include <algorithm>
#include <string>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

constexpr std::uint32_t kOc1con = 0x1F803000u;
constexpr std::uint32_t kOc1r = 0x1F803010u;
constexpr std::uint32_t kOc1rs = 0x1F803020u;

constexpr std::uint32_t kOn = 1u << 15;
constexpr std::uint32_t kOc32 = 1u << 5;
constexpr std::uint32_t kOctsel = 1u << 3;
constexpr std::uint32_t kOcm = 7u;
constexpr std::uint32_t kConWritable = 0xA02Fu;  // ON, SIDL, OC32, OCTSEL, OCM
constexpr std::uint32_t kPwmNoFault = 6u;

double microseconds(Cycles cycles) {
  return static_cast<double>(cycles) * 1e6 / static_cast<double>(kSystemHz);
}

}  // namespace

OutputCompare1::OutputCompare1(Board& board)
    : board_(board),
      timer2_(board.device<Timer2>()),
      timer3_(board.device<Timer3>()),
      output_(board.peripheral_output("OC1")),
      fall_([this] { fall(); }) {
  for (std::uint32_t pa : {kOc1con, kOc1r, kOc1rs}) board.bus().claim(*this, pa);
  timer2_.on_period([this](Cycles at) {
    if (pwm() && &timer() == &timer2_) period_start(at);
  });
  timer3_.on_period([this](Cycles at) {
    if (pwm() && &timer() == &timer3_) period_start(at);
  });
  timer2_.on_change([this] { timer_changed(2); });
  timer3_.on_change([this] { timer_changed(3); });
  board.on_sleep_change([this](bool asleep) {
    if (asleep && pin_rose_at_) slept_during_pulse_ = true;
  });
}

bool OutputCompare1::pwm() const { return (con_ & kOn) != 0 && (con_ & kOcm) == kPwmNoFault; }

TimerB& OutputCompare1::timer() const { return (con_ & kOctsel) ? timer3_ : timer2_; }

void OutputCompare1::drive(bool level) {
  const bool edge = level != level_ || !output_.active();
  level_ = level;
  output_.drive(true, level);
  if (edge) measure_edge(level);
}

Pin* OutputCompare1::routed_pin() const {
  // The first in package order (port A, then B) of the pins the output reaches.
  Pin* first = nullptr;
  for (Pin* pin : output_.pins()) {
    if (first == nullptr || pin->port() < first->port() ||
        (pin->port() == first->port() && pin->bit() < first->bit())) {
      first = pin;
    }
  }
  return first;
}

void OutputCompare1::schedule_fall() {
  TimerB& t = timer();
  if (!pwm() || !level_ || !t.counting() || ocr_ > t.period_register() || t.value() >= ocr_) {
    board_.scheduler().cancel(fall_);
    return;
  }
  board_.scheduler().schedule(fall_, t.period_start() + static_cast<Cycles>(ocr_) * t.prescale());
}

void OutputCompare1::period_start(Cycles) {
  ocr_ = ocrs_;  // the buffered duty cycle takes effect with the new period
  drive(ocr_ != 0);
  schedule_fall();
}

void OutputCompare1::timer_changed(int timer_index) {
  if (!pwm() || timer().index() != timer_index) return;
  const bool counting = timer().counting();
  if (counting && !timer_was_counting_ && timer().value() == 0) {
    // The timer starts a period from 0: the first pulse, with the duty already in OC1R.
    drive(ocr_ != 0);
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

std::uint32_t OutputCompare1::read(std::uint32_t pa) {
  switch (pa) {
    case kOc1con: return con_;
    case kOc1r: return ocr_;
    case kOc1rs: return ocrs_;
  }
  return 0;
}

void OutputCompare1::write(std::uint32_t pa, Op op, std::uint32_t value) {
  switch (pa) {
    case kOc1con: {
      const bool was_pwm = pwm();
      const TimerB* was_timer = &timer();
      con_ = apply_masked(op, con_, value, kConWritable);
      const std::uint32_t mode = con_ & kOcm;
      if ((con_ & kOn) && mode != 0 && mode != kPwmNoFault) {
        throw BoardError("output compare 1: mode OCM = " + std::to_string(mode) +
                         " is not modelled (only PWM without fault input, 110)");
      }
      if ((con_ & kOn) && (con_ & kOc32)) {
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
      return;
    }
    case kOc1r:
      if (!pwm()) ocr_ = apply(op, ocr_, value) & 0xFFFFu;  // read-only in PWM mode
      return;
    case kOc1rs: ocrs_ = apply(op, ocrs_, value) & 0xFFFFu; return;
  }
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
      {"on", (con_ & kOn) != 0},
      {"mode", pwm() ? "pwm" : "off"},
      {"timer", (con_ & kOctsel) ? 3 : 2},
      {"duty_counts", ocr_},
      {"next_duty_counts", ocrs_},
      {"level", level_ ? 1 : 0},
      {"pin", pin},
      {"pulses", pulses_.count},
      {"pulses_held_by_sleep", pulses_.held_by_sleep},
      {"pulse_width_us", widths(microseconds)},
      {"pulse_width_cycles", widths([](Cycles c) { return c; })},
  };
}

KESTREL_MCU_DEVICE(35, OutputCompare1);

}  // namespace kestrel::board
