// Fast-forwarding over identical passes of the scheduling loop.
//
// When every thread of a pass only yields (and at most polls registers whose reading has no side
// effect, getting the same values), the pass changes nothing the next pass depends on, so every
// following pass is the same until a device event changes something. The board then moves the
// clock over the whole passes that fit before the next event in one step, instead of executing
// them; the first pass that can see the event runs for real, at the same cycle and in the same
// place as without the skip.
//
// A pass is recognised from the sequence of yields (control block and resume point) and pure
// register reads (address and value) since the last activity: a register write, a read with side
// effects, any other CPU primitive, an interrupt, or a device event. Two identical consecutive
// passes confirm it.
// The firmware's own memory is not visible to the board: a thread that counts passes in memory
// without touching the chip would be skipped over, so such a thread is outside the model (no
// thread of the system is written that way).
#pragma once

#include <cstdint>
#include <vector>

#include "board/core/scheduler.h"

namespace kestrel::board {

class IdlePasses {
 public:
  // A yield of `thread` at `resume_point`. Returns the cycles to skip (0 when not idle).
  Cycles on_yield(const void* thread, const void* resume_point, std::uint64_t activity, Cycles now,
                  Cycles next_event);
  // A register read without side effects.
  void on_pure_read(std::uint32_t pa, std::uint32_t value, std::uint64_t activity);

  std::uint64_t skipped_passes() const { return skipped_passes_; }
  Cycles skipped_cycles() const { return skipped_cycles_; }

 private:
  struct Step {
    const void* a;
    const void* b;
    std::uint32_t value;
    bool operator==(const Step&) const = default;
  };
  enum class State { Idle, Recording, Verifying };

  void start(const Step& first, Cycles now);
  bool matches(const Step& step);

  static constexpr std::size_t kLongestPass = 256;

  State state_ = State::Idle;
  std::uint64_t activity_ = ~std::uint64_t{0};
  std::vector<Step> pass_;
  std::size_t position_ = 0;
  Cycles pass_start_ = 0;
  Cycles pass_cycles_ = 0;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
};

}  // namespace kestrel::board
