#include "board/mcu/timer.h"

#include <string>

namespace kestrel::board {
namespace {

// Timers 2, 3 and 5 share their layout: T2CON's fields name every TxCON's bits.
namespace con = reg::T2CON;

}  // namespace

TimerB::TimerB(Board& board, int index, Id con, Id tmr, Id pr, int irq)
    : board_(board),
      index_(index),
      irq_(irq),
      con_(board.bus().claim<nullptr, &TimerB::write_con>(*this, con)),
      pr_(board.bus().claim<nullptr, &TimerB::write_period>(*this, pr)),
      match_(*this, Event::Calls<&TimerB::period_match>{}) {
  board.bus().claim<&TimerB::read_count, &TimerB::write_count>(*this, tmr);
  board.on_sleep_change([this](bool asleep) {
    if (asleep) {
      freeze();
      stopped_ = true;
    } else {
      stopped_ = false;
      origin_ = board_.now();
    }
    reschedule();
    notify_change();
  });
}

std::string_view TimerB::name() const {
  static constexpr std::string_view kNames[] = {"Timer 0", "Timer 1", "Timer 2", "Timer 3", "Timer 4", "Timer 5"};
  return kNames[index_];
}

std::uint32_t TimerB::value() const {
  if (!counting()) return base_value_;
  const std::uint64_t ticks = (board_.now() - origin_) / prescale();
  // Counts up to PR, then back to 0; a count above PR first runs to 0xFFFF and rolls over.
  const std::uint32_t pr = pr_.value();
  const std::uint64_t period = static_cast<std::uint64_t>(pr) + 1;
  std::uint64_t v = base_value_;
  if (v > pr) {
    const std::uint64_t to_rollover = 0x10000u - v;
    if (ticks < to_rollover) return static_cast<std::uint32_t>(v + ticks);
    return static_cast<std::uint32_t>((ticks - to_rollover) % period);
  }
  return static_cast<std::uint32_t>((v + ticks) % period);
}

void TimerB::freeze() {
  if (counting()) {
    const std::uint64_t ticks = (board_.now() - origin_) / prescale();
    base_value_ = value();
    origin_ += ticks * prescale();  // keeps the prescaler's phase
  }
}

void TimerB::reschedule() {
  if (!counting()) {
    board_.scheduler().cancel(match_);
    return;
  }
  const std::uint64_t v = base_value_;
  const std::uint64_t pr = pr_.value();
  period_cycles_ = (pr + 1) * prescale();
  const std::uint64_t ticks = v <= pr ? pr - v + 1 : (0x10000u - v) + pr + 1;
  board_.scheduler().schedule(match_, origin_ + ticks * prescale());
}

void TimerB::period_match() {
  // The match is pending only while the timer counts, and every change of the period, the
  // prescaler, the count or the counting goes through reschedule, which set period_cycles_:
  // the next match is one whole period on, from 0, as reschedule would schedule it.
  const Cycles at = board_.now();
  base_value_ = 0;
  origin_ = at;
  board_.intc().raise(irq_);
  board_.scheduler().schedule(match_, at + period_cycles_);
  period_listeners_.call_all(at);
}

void TimerB::notify_change() {
  for (auto& listener : change_listeners_) listener();
}

std::uint32_t TimerB::read_count(Register&) { return value(); }

void TimerB::write_con(Register& r, Op op, std::uint32_t value) {
  freeze();
  const bool was_on = on();
  r.store(op, value);
  if (r.test(con::T32)) throw BoardError(std::string(name()) + ": 32-bit mode (T32) is not modelled");
  if (r.test(con::TCS)) throw BoardError(std::string(name()) + ": an external clock (TCS) is not modelled");
  if (on() && !was_on) origin_ = board_.now();  // the prescaler starts afresh
  reschedule();
  notify_change();
}

void TimerB::write_count(Register& r, Op op, std::uint32_t value) {
  freeze();
  base_value_ = r.info().apply(op, base_value_, value);
  origin_ = board_.now();
  reschedule();
  notify_change();
}

void TimerB::write_period(Register& r, Op op, std::uint32_t value) {
  freeze();
  r.store(op, value);  // a 16-bit period register keeps the low 16 bits
  reschedule();
  notify_change();
}

Timer2::Timer2(Board& board)
    : TimerB(board, 2, reg::T2CON::id, reg::TMR2::id, reg::PR2::id, irq::T2) {}
Timer3::Timer3(Board& board)
    : TimerB(board, 3, reg::T3CON::id, reg::TMR3::id, reg::PR3::id, irq::T3) {}
Timer5::Timer5(Board& board)
    : TimerB(board, 5, reg::T5CON::id, reg::TMR5::id, reg::PR5::id, irq::T5) {}

KESTREL_MCU_DEVICE(Timer2);
KESTREL_MCU_DEVICE(Timer3);
KESTREL_MCU_DEVICE(Timer5);

}  // namespace kestrel::board
