#include "board/mcu/timer.h"

#include <string>

namespace kestrel::board {
namespace {

constexpr std::uint32_t kCon = 0x00, kTmr = 0x10, kPr = 0x20;
constexpr std::uint32_t kPrescale[8] = {1, 2, 4, 8, 16, 32, 64, 256};
constexpr std::uint32_t kConWritable = 0xA0F2u;  // ON, SIDL, TGATE, TCKPS, T32, TCS
constexpr std::uint32_t kT32 = 1u << 3;
constexpr std::uint32_t kTcs = 1u << 1;

}  // namespace

TimerB::TimerB(Board& board, int index, std::uint32_t base, int irq)
    : board_(board),
      index_(index),
      base_(base),
      irq_(irq),
      name_("Timer " + std::to_string(index)),
      match_([this] { period_match(); }) {
  for (std::uint32_t off : {kCon, kTmr, kPr}) board.bus().claim(*this, base + off);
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

std::uint32_t TimerB::prescale() const { return kPrescale[(con_ >> 4) & 7u]; }

std::uint32_t TimerB::value() const {
  if (!counting()) return base_value_;
  const std::uint64_t ticks = (board_.now() - origin_) / prescale();
  // Counts up to PR, then back to 0; a count above PR first runs to 0xFFFF and rolls over.
  const std::uint64_t period = static_cast<std::uint64_t>(pr_) + 1;
  std::uint64_t v = base_value_;
  if (v > pr_) {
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
  const std::uint64_t ticks = v <= pr_ ? pr_ - v + 1 : (0x10000u - v) + pr_ + 1;
  board_.scheduler().schedule(match_, origin_ + ticks * prescale());
}

void TimerB::period_match() {
  const Cycles at = board_.now();
  base_value_ = 0;
  origin_ = at;
  board_.intc().raise(irq_);
  reschedule();
  for (auto& listener : period_listeners_) listener(at);
}

void TimerB::notify_change() {
  for (auto& listener : change_listeners_) listener();
}

std::uint32_t TimerB::read(std::uint32_t pa) {
  switch (pa - base_) {
    case kCon: return con_;
    case kTmr: return value();
    case kPr: return pr_;
  }
  return 0;
}

void TimerB::write(std::uint32_t pa, Op op, std::uint32_t value) {
  freeze();
  switch (pa - base_) {
    case kCon: {
      const bool was_on = on();
      con_ = apply_masked(op, con_, value, kConWritable);
      if (con_ & kT32) throw BoardError(name_ + ": 32-bit mode (T32) is not modelled");
      if (con_ & kTcs) throw BoardError(name_ + ": an external clock (TCS) is not modelled");
      if (on() && !was_on) origin_ = board_.now();  // the prescaler starts afresh
      break;
    }
    case kTmr:
      base_value_ = apply(op, base_value_, value) & 0xFFFFu;
      origin_ = board_.now();
      break;
    case kPr:
      pr_ = apply(op, pr_, value) & 0xFFFFu;  // a 16-bit period register keeps the low 16 bits
      break;
  }
  reschedule();
  notify_change();
}

Timer2::Timer2(Board& board) : TimerB(board, 2, 0x1F800800u, 9) {}
Timer3::Timer3(Board& board) : TimerB(board, 3, 0x1F800A00u, 14) {}
Timer5::Timer5(Board& board) : TimerB(board, 5, 0x1F800E00u, 24) {}

KESTREL_MCU_DEVICE(30, Timer2);
KESTREL_MCU_DEVICE(31, Timer3);
KESTREL_MCU_DEVICE(32, Timer5);

}  // namespace kestrel::board
