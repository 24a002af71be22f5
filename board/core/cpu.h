// The CPU as the board models it: the interrupt enable, the current priority level, the bound
// handlers, the core timer and the wait instruction.
//
// Pending interrupts are taken at instrumented points (after every register access, CPU
// primitive and thread yield): the handler runs on the same host stack with the level raised to
// its priority, and lower or equal levels wait until it returns.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "board/core/interrupts.h"
#include "board/core/scheduler.h"

namespace kestrel::board {

class Cpu {
 public:
  static constexpr int kVectors = 64;
  using Handler = void (*)();

  // `effects` is the board's count of activity (Board::activity): every interrupt taken adds
  // one, so that the board reads accesses with effects and interrupts from one word.
  Cpu(Scheduler& scheduler, InterruptController& intc, std::uint64_t& effects);

  void bind(int vector, int ipl, Handler handler);
  Handler handler(int vector) const { return vectors_.at(static_cast<std::size_t>(vector)).handler; }

  bool interrupts_enabled() const { return enabled_; }
  void set_interrupts_enabled(bool enabled) { enabled_ = enabled; }
  int level() const { return level_; }
  bool in_handler() const { return depth_ > 0; }

  // Runs every interrupt that is due now, highest first. The check is inline and asks the
  // interrupt controller only for its kept best request.
  void take_interrupts() {
    if (interrupt_due()) dispatch();
  }
  // Whether a request waits that the CPU would take now: interrupts on and a request above its
  // level (dispatched once INTCON.MVEC selects multi-vector mode).
  // The controller first: mostly no request is flagged and enabled, and one test decides it.
  bool interrupt_due() const { return intc_.request_above(level_) && enabled_; }
  // Whether an interrupt is requested that would wake the core from wait at this level.
  bool wake_requested() const;

  // The wait instruction: the clock jumps from event to event until an interrupt can be taken,
  // which is then taken. `idle` tells whether the clock is stopped for sleep.
  void wait();

  std::uint32_t core_timer() const {
    return static_cast<std::uint32_t>(scheduler_.now() / 2 + core_timer_offset_);
  }
  void set_core_timer(std::uint32_t count);
  // How many turns of a wait on the core timer, the first starting at `now`, can be moved
  // over: each costs `period` and reads Count `read_at` cycles after its start, which must still
  // lie below `target`, and the last must end before `next_event`. `count` is Count at `now`.
  static std::uint64_t core_timer_turns(Cycles now, std::uint32_t count, std::uint32_t target,
                                        Cycles next_event, Cycles period, Cycles read_at);
  // Polls of waits on the core timer (kestrel_core_timer_wait_until) moved over.
  std::uint64_t skipped_core_timer_polls() const { return skipped_core_timer_polls_; }
  void note_skipped_core_timer_polls(std::uint64_t polls) { skipped_core_timer_polls_ += polls; }
  // Sleep stops the system clock, and with it the core timer, which reads on after a wake-up
  // from where it stood.
  void sleep_changed(bool asleep);

  const std::array<std::uint64_t, kVectors>& interrupts_taken() const { return taken_; }

  // Called while waiting whenever no event is pending: nothing can ever wake the core.
  std::function<void()> on_stall;

 private:
  struct Binding {
    Handler handler = nullptr;
    int ipl = 0;
  };
  // Takes the requests due, highest first, while one is: called where one is (interrupt_due).
  void dispatch();
  // dispatch's rare steps, out of line so that the common one keeps a small frame.
  [[noreturn, gnu::noinline, gnu::cold]] static void no_handler(const InterruptController::Request& request);
  [[gnu::noinline]] void note_dispatch_on_tape(Handler handler) const;

  // What the check after every access and the dispatch use first, together.
  Scheduler& scheduler_;
  InterruptController& intc_;
  bool enabled_ = false;
  int level_ = 0;
  int depth_ = 0;
  std::uint64_t& effects_;
  std::array<Binding, kVectors> vectors_{};
  std::array<std::uint64_t, kVectors> taken_{};
  std::uint64_t core_timer_offset_ = 0;
  std::uint32_t core_timer_at_sleep_ = 0;
  std::uint64_t skipped_core_timer_polls_ = 0;
};

}  // namespace kestrel::board
