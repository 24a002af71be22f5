#include "board/core/cpu.h"

#include <algorithm>
#include <string>

#include "board/core/access_tape.h"
#include "board/core/costs.h"

namespace kestrel::board {

Cpu::Cpu(Scheduler& scheduler, InterruptController& intc, std::uint64_t& effects)
    : scheduler_(scheduler), intc_(intc), effects_(effects) {}

void Cpu::bind(int vector, int ipl, Handler handler) {
  if (vector < 0 || vector >= kVectors) {
    throw BoardError("handler bound to vector " + std::to_string(vector) + ", which does not exist");
  }
  vectors_[static_cast<std::size_t>(vector)] = Binding{handler, ipl};
}

void Cpu::dispatch() {
  // Multi-vector mode is the only mode the board dispatches; until INTCON.MVEC is set the
  // requests stay pending.
  if (!intc_.multivector()) return;
  // take_interrupts found a request due: the first is taken without asking again.
  do {
    // What is used of the best request is read before the handler's accesses change it.
    const InterruptController::Request& top = intc_.top_request();
    const int vector = top.vector;
    const int priority = top.priority;
    const Handler handler = vectors_[static_cast<std::size_t>(vector)].handler;
    if (handler == nullptr) [[unlikely]] no_handler(top);
    intc_.note_taken(vector, priority);
    ++taken_[static_cast<std::size_t>(vector)];
    ++effects_;
    const int saved_level = level_;
    level_ = priority;
    if (AccessTape::active() != nullptr) [[unlikely]] note_dispatch_on_tape(handler);
    ++depth_;
    scheduler_.advance(cost::kInterruptEntry);
    handler();
    scheduler_.advance(cost::kInterruptExit);
    --depth_;
    level_ = saved_level;
  } while (interrupt_due());
}

void Cpu::no_handler(const InterruptController::Request& request) {
  throw BoardError("interrupt request " + std::to_string(request.irq) + " taken on vector " +
                   std::to_string(request.vector) + ", which has no handler bound");
}

void Cpu::note_dispatch_on_tape(Handler handler) const { AccessTape::active()->note_dispatch(handler, depth_); }

bool Cpu::wake_requested() const {
  const auto request = intc_.best(level_);
  return request.has_value();
}

void Cpu::wait() {
  while (!wake_requested()) {
    if (!scheduler_.jump_to_next_event()) {
      if (on_stall) on_stall();
      throw BoardError("the core waits for an interrupt, but nothing is left that could raise one");
    }
  }
  take_interrupts();
}

void Cpu::set_core_timer(std::uint32_t count) {
  const std::uint64_t ticks = scheduler_.now() / 2;
  core_timer_offset_ = static_cast<std::uint64_t>(count) - ticks;
}

std::uint64_t Cpu::core_timer_turns(Cycles now, std::uint32_t count, std::uint32_t target, Cycles next_event,
                                    Cycles period, Cycles read_at) {
  if (count >= target || period == 0) return 0;
  // Count at cycle t is count + t / 2 - now / 2: below the target while t / 2 < limit, that is
  // while t < 2 limit.
  const std::uint64_t limit = static_cast<std::uint64_t>(target - count) + now / 2;
  // Turns 0 .. n - 1 are moved over. The last reads Count at now + (n - 1) period + read_at,
  // which must lie below 2 limit; it ends at now + n period, which must lie below the next event.
  const std::uint64_t first_read = now + read_at;
  if (first_read >= 2 * limit) return 0;
  const std::uint64_t by_count = (2 * limit - 1 - first_read) / period + 1;
  return std::min(by_count, turns_before(now, next_event, period));
}

void Cpu::sleep_changed(bool asleep) {
  if (asleep) {
    core_timer_at_sleep_ = core_timer();
  } else {
    set_core_timer(core_timer_at_sleep_);
  }
}

}  // namespace kestrel::board
