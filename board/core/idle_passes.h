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
// effects, any other CPU primitive, an interrupt, a device's write to the firmware's memory, or a
// device event. Two identical consecutive passes confirm it.
//
// A device event that the threads cannot see leaves a known pass standing. Once a whole pass
// has run without activity, the pass is known, and so is what it reads: its read set, every
// register it reads with the value it got. When events have fired since the last yield or read
// and nothing else has happened (no interrupt taken, nothing written), every register of the
// read set is peeked (Bus::peek, which changes nothing). If each is steady (its value moves only
// with accesses and events, Bus::steady_read) and still holds the value the pass read, the pass
// stays known: the events changed nothing the threads read, so every following pass reads what
// the known pass read, up to the next event. The pass that straddles the events goes on being
// compared with the known pass, read by read, and the skip at its end moves over the passes that
// fit before the next event as before. The peek is what makes this exact: a pass that straddles
// an event may read a register before the event changes it and still match, but the peek after
// the event sees the change, and no skip follows. Anything else ends the known pass as before:
// an interrupt taken (at the access after the event, before the next yield), a write, a read
// with side effects, a changed value, or a read set with a register that moves with time alone
// (a timer's count, a port's pins) or that the pass read with two values.
//
// The firmware's own memory is not visible to the board: a thread that counts passes in memory
// without touching the chip would be skipped over, so such a thread is outside the model (no
// thread of the system is written that way).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "board/core/bus.h"
#include "board/core/scheduler.h"

namespace kestrel::board {

class IdlePasses {
 public:
  // What has happened on the board so far, as two counts that only grow.
  struct Activity {
    std::uint64_t effects;  // accesses with effects, primitives, interrupts, memory written by devices
    std::uint64_t events;   // device events fired
    std::uint64_t all() const { return effects + events; }
  };

  explicit IdlePasses(Bus& bus) : bus_(bus) {}

  // A yield of `thread` at `resume_point`. Returns the cycles to skip (0 when not idle). Inline
  // for the yields in the middle of a pass, with nothing happened since the last call: one
  // compare with the recorded step, or one store while the pass is recorded.
  Cycles on_yield(const void* thread, const void* resume_point, Activity activity, Cycles now,
                  Cycles next_event) {
    const Step step = Step::yield(thread, resume_point);
    if (unchanged(activity)) {
      if (state_ == State::Verifying) {
        if (position_ != 0 && pass_[position_] == step) {
          next_position();
          return 0;
        }
      } else if (state_ == State::Recording) {
        if (!(step == pass_[0]) && size_ < kLongestPass) {
          pass_[size_++] = step;
          return 0;
        }
      }
    }
    return yield_slow(step.thread, step.place, activity.effects, activity.events, now, next_event);
  }
  // A register read without side effects. Inline: outside idle passes (a busy wait's polls,
  // between which events fire) nothing is to be done, since the next yield starts a pass
  // afresh and notes the activity then, whatever it was before; in a pass with nothing happened
  // since the last call, the read is compared with the recorded step, or recorded.
  void on_pure_read(std::uint32_t pa, std::uint32_t value, Activity activity) {
    if (state_ == State::Idle) return;
    if (!unchanged(activity)) {
      read_slow(pa, value, activity.effects, activity.events);
      return;
    }
    follow(Step::read(pa, value));
  }

  std::uint64_t skipped_passes() const { return skipped_passes_; }
  Cycles skipped_cycles() const { return skipped_cycles_; }
  // Device events after which the known pass stood (its read set unchanged).
  std::uint64_t events_passed() const { return events_passed_; }

 private:
  // A yield (the thread, never null, and the resume point) or a pure read (0, then the address
  // and the value in one word): two words, compared as two.
  struct Step {
    std::uintptr_t thread;
    std::uint64_t place;
    static Step yield(const void* thread, const void* resume_point) {
      return Step{reinterpret_cast<std::uintptr_t>(thread),
                  static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(resume_point))};
    }
    static Step read(std::uint32_t pa, std::uint32_t value) {
      return Step{0, static_cast<std::uint64_t>(pa) << 32 | value};
    }
    bool is_read() const { return thread == 0; }
    std::uint32_t pa() const { return static_cast<std::uint32_t>(place >> 32); }
    std::uint32_t value() const { return static_cast<std::uint32_t>(place); }
    bool operator==(const Step&) const = default;
  };
  struct Read {
    std::uint32_t pa;
    std::uint32_t value;
  };
  enum class State { Idle, Recording, Verifying };

  static constexpr std::size_t kLongestPass = 256;

  bool unchanged(Activity activity) const { return unchanged(activity.effects, activity.events); }
  bool unchanged(std::uint64_t effects, std::uint64_t events) const {
    return events == events_ && effects == effects_;
  }
  void next_position() {
    if (++position_ == size_) position_ = 0;
  }
  // A read in a pass, with nothing happened since the last call.
  void follow(const Step& step) {
    if (state_ == State::Verifying) {
      if (pass_[position_] == step) {
        next_position();
      } else {
        state_ = State::Idle;
      }
    } else if (size_ < kLongestPass) {
      pass_[size_++] = step;
    } else {
      state_ = State::Idle;
    }
  }
  // The rest of on_yield and on_pure_read. Their arguments are words, never a pair passed
  // whole: a pair goes through the stack as two stores and comes back as one load, which
  // stalls until both stores are done (a store-forwarding stall, most of the call's time).
  Cycles yield_slow(std::uintptr_t thread, std::uint64_t place, std::uint64_t effects,
                    std::uint64_t events, Cycles now, Cycles next_event);
  void read_slow(std::uint32_t pa, std::uint32_t value, std::uint64_t effects, std::uint64_t events);
  void start(const Step& first, Cycles now);
  // Whether the pass being followed still stands after what happened since the last call.
  [[gnu::always_inline]] inline bool still_stands(std::uint64_t effects, std::uint64_t events);
  // The distinct registers the recorded pass reads; false when a register is read with two
  // values or moves with time alone.
  bool collect_reads();
  bool reads_hold();

  Bus& bus_;
  State state_ = State::Idle;
  // The activity at the last call (apart, so that they are stored apart: as one pair they
  // went through the stack, and the load of the pair stalled on the two stores).
  std::uint64_t effects_ = ~std::uint64_t{0};
  std::uint64_t events_ = ~std::uint64_t{0};
  std::size_t position_ = 0;
  std::size_t size_ = 0;
  Cycles pass_start_ = 0;
  Cycles pass_cycles_ = 0;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
  std::uint64_t events_passed_ = 0;
  bool reads_steady_ = false;
  std::size_t read_count_ = 0;
  // The pass's steps, recorded in place (a pass is at most kLongestPass steps), and its read set.
  std::array<Step, kLongestPass> pass_{};
  std::array<Read, kLongestPass> reads_{};
};

}  // namespace kestrel::board
