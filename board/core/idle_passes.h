// Fast-forwarding over identical passes of the scheduling loop.
//
// When every thread of a pass only yields (and at most polls registers whose reading has no side
// effect, getting the same values), the pass changes nothing the next pass depends on, so every
// following pass is the same until a device event changes something. The board then moves the
// clock over the whole passes that fit before the next event in one step, instead of executing
// them; the pass that the event falls within is looked ahead over or runs for real (below), at
// the same cycles and in the same places as without the skip.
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
// At a boundary of the known pass where the next event falls within the next pass, the board
// looks ahead over that pass instead of letting the firmware make it (look_ahead): it does the
// pass's steps as the board would do them for the firmware, in order, each advancing the clock
// by its own cost (a yield's or a read's; the events due within it fire at the same cycles),
// then, for a read, peeks the register and compares it with the value the pass read, and checks
// that no interrupt could be taken at that point. When every step matches, the firmware would
// have read the same values at the same cycles, with no interrupt and no write in between: it
// would have made the same pass and changed nothing, so the pass is moved over and the skip goes
// on. When step k does not match, the clock has passed it and its events have fired, but the
// firmware has made none of the steps: the board replays the pass to it (replaying). The
// firmware makes steps 1 .. k-1 as it would have, since each was checked at its own cycle; the
// board answers them from the record (a read's value, the cycle and activity it had for the busy
// waits' note) at no cost, and step k does what is left of it live: the read of the register as
// it is now and the interrupts due, or the yield's interrupts and note. When an event of a
// moved-over pass came after one of its reads, the read set is peeked before the skip goes on;
// if a register changed, the next pass is looked ahead over instead (it stops at that read).
//
// The look-ahead is only for a pass made of yields and reads at their plain costs (their sum is
// the pass's length), of steady registers, each read with one value. Such a pass, recorded with
// the busy waits' note of every read (Board::note_poll), had no read that repeated the one
// before it: the board would have moved polls over (more than the plain cost) or made the next
// poll itself, which fires the event the moved-over polls stopped at and ends the recording. So
// a looked-ahead pass has none either (the same steps at the same offsets from the same places).
// And only while no device may write the firmware's memory (add_memory_writer): the code
// between the steps would see the write, and a replay runs that code after it. Where one of the
// last two look-aheads that stopped had the same event first due (a tick, whose pass takes an
// interrupt), one in sixty-four is tried and the firmware makes the other passes; both ways are
// exact, the choice only saves time.
//
// The firmware's own memory is not visible to the board: a thread that counts passes in memory
// without touching the chip would be skipped over, so such a thread is outside the model (no
// thread of the system is written that way).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "board/core/bus.h"
#include "board/core/cpu.h"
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

  IdlePasses(Bus& bus, Scheduler& scheduler, const Cpu& cpu) : bus_(bus), scheduler_(scheduler), cpu_(cpu) {}
  // Not copied: next_ and end_ point into pass_.
  IdlePasses(const IdlePasses&) = delete;
  IdlePasses& operator=(const IdlePasses&) = delete;

  // A yield of `thread` at `resume_point`. Returns true at the end of a pass identical to the
  // one before, the second at least, where move_over is called next. Inline for the yields with
  // nothing happened since the last call: in the middle of a pass one compare with the
  // recorded step, or one store while the pass is recorded; at the end of a pass being
  // verified the compare and its length's.
  bool on_yield(const void* thread, const void* resume_point, Activity activity, Cycles now) {
    // After an access with effects or an interrupt (a tick's), a pass starts afresh here, as
    // yield_slow would start it whatever the state.
    if (activity.effects != effects_) {
      start_after(Step::yield(thread, resume_point), activity.effects, activity.events, now);
      return false;
    }
    const Followed followed = follow_yield(thread, resume_point, activity, now);
    if (followed != Followed::No) return followed == Followed::PassEnded;
    return yield_at_boundary(thread, resume_point, activity, now);
  }
  // What follow_yield did with a yield.
  enum class Followed { No, Step, PassEnded };
  // on_yield's inline part, for a yield with nothing happened since the last call: in the middle
  // of a pass, compared with the recorded step or recorded, and at the end of the recorded pass
  // the start of its compare (Step); at the end of a pass being
  // verified, compared with the pass's first step and its length with the pass's (PassEnded,
  // as yield_slow ends it: move_over is called next). No, having changed nothing, for every
  // other yield, which yield_at_boundary then takes.
  Followed follow_yield(const void* thread, const void* resume_point, Activity activity, Cycles now) {
    const Step step = Step::yield(thread, resume_point);
    if (!unchanged(activity)) return Followed::No;
    if (state_ == State::Verifying) {
      if (!(*next_ == step)) return Followed::No;
      if (next_ != pass_.data()) {
        next_position();
        return Followed::Step;
      }
      // A second identical pass ends here.
      if (!as_long_as_the_pass(now)) return Followed::No;
      next_position();
      pass_start_ = now;
      return Followed::PassEnded;
    }
    if (state_ == State::Recording) {
      if (step == pass_[0]) {
        verify_recorded(now);
        return Followed::Step;
      }
      if (size_ < kLongestPass) {
        pass_[size_++] = step;
        return Followed::Step;
      }
    }
    return Followed::No;
  }
  // The rest of on_yield, after follow_yield returned No.
  bool yield_at_boundary(const void* thread, const void* resume_point, Activity activity, Cycles now) {
    const Step step = Step::yield(thread, resume_point);
    return yield_slow(step.thread, step.place, activity.effects, activity.events, now);
  }
  // A register read without side effects. Inline: outside idle passes (a busy wait's polls,
  // between which events fire) nothing is to be done, since the next yield starts a pass
  // afresh and notes the activity then, whatever it was before; in a pass with nothing happened
  // since the last call, the read is compared with the recorded step, or recorded. Returns
  // `value`, so that a read's path can end in this call (no register of its own kept across it).
  std::uint32_t on_pure_read(std::uint32_t pa, std::uint32_t value, Activity activity) {
    if (state_ == State::Idle) return value;
    if (!unchanged(activity)) return read_slow(pa, value, activity.effects, activity.events);
    follow(Step::read(pa, value));
    return value;
  }

  // At the end of a pass on which on_yield returned true: moves the clock over the whole passes
  // that fit before the next event, then, with `may_look_ahead` (no access observer) and while
  // no device may write the firmware's memory, looks ahead over the pass that the event falls
  // within, and goes on while the passes are moved over. Returns true when the look-ahead
  // stopped at a step that does not match, and the pass is to be replayed to the firmware.
  bool move_over(bool may_look_ahead);
  // True while a look-ahead makes a pass's steps: a device's write to the firmware's memory
  // then is an error of the board (its device must say when it may write: add_memory_writer).
  bool looking_ahead() const { return looking_ahead_; }
  // Looks ahead wherever it may, also where look-aheads have kept stopping (for tests).
  void set_always_look_ahead(bool always) { always_look_ahead_ = always; }
  // A device that writes the firmware's memory, and when it may (Board::add_memory_writer).
  void add_memory_writer(std::function<bool()> may_write) { memory_writers_.push_back(std::move(may_write)); }

  // While a pass is replayed, the firmware's steps come here instead of being charged: a step
  // answered from the record, or the step that is done live (its cost already charged), after
  // which the replay is over. `effects` is the board's count, to check that the firmware makes
  // the pass it made before.
  bool replaying() const { return state_ == State::Replaying; }
  // Whether a pass is followed (recorded, verified or replayed): otherwise on_pure_read does nothing.
  bool following() const { return state_ != State::Idle; }
  // Forgets the known pass (not one being replayed): the board's way of reading changed (an
  // access observer, idle skipping), and a pass is to be known only as made under the current one.
  void forget() {
    if (state_ != State::Replaying) state_ = State::Idle;
  }
  struct Answer {
    bool live;             // the step to finish live: nothing below is set
    std::uint32_t value;   // what the read read
    Cycles at;             // and when, with the events fired by then
    std::uint64_t events;
  };
  Answer replay_read(std::uint32_t pa, std::uint64_t effects);
  // True when the yield is answered (nothing is left to do), false when it is done live.
  bool replay_yield(const void* thread, const void* resume_point, std::uint64_t effects) {
    return replay_step(Step::yield(thread, resume_point), effects);
  }

  std::uint64_t skipped_passes() const { return skipped_passes_; }
  Cycles skipped_cycles() const { return skipped_cycles_; }
  // Times the known pass stood after device events: a pass looked ahead over with events within
  // it, or one made by the firmware whose read set held after them.
  std::uint64_t events_passed() const { return events_passed_; }
  // Passes looked ahead over and moved over (counted in skipped_passes too), and look-aheads
  // that stopped at a step that did not match (the pass then replayed to the firmware).
  std::uint64_t passes_looked_over() const { return passes_looked_over_; }
  std::uint64_t replays() const { return replays_; }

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
  // A register the pass reads and the value it read; `stored` is the register when a read gives
  // its stored word (Bus::stored), which is then compared without going through Bus::peek.
  struct Read {
    const Register* stored;
    std::uint32_t pa;
    std::uint32_t value;
    static Read of(const Bus& bus, std::uint32_t pa, std::uint32_t value) {
      return Read{bus.stored_register(pa), pa, value};
    }
    bool holds(Bus& bus) const { return (stored != nullptr ? stored->value() : bus.peek(pa)) == value; }
  };
  // A step as the look-ahead makes it: its cost, and for a read what it reads (pa 0 for a yield).
  struct Probe {
    Cycles cost;
    Read read;
  };
  // Where the look-ahead made a step: its cycle and the events fired by then.
  struct Made {
    Cycles at;
    std::uint64_t events;
  };
  enum class State { Idle, Recording, Verifying, Replaying };

  static constexpr std::size_t kLongestPass = 256;

  bool unchanged(Activity activity) const { return unchanged(activity.effects, activity.events); }
  bool unchanged(std::uint64_t effects, std::uint64_t events) const {
    return events == events_ && effects == effects_;
  }
  // At the first step of the recorded pass again, made once: the pass is compared from now on.
  void verify_recorded(Cycles now) {
    pass_cycles_ = now - pass_start_;
    pass_start_ = now;
    next_ = &pass_[size_ == 1 ? 0 : 1];
    end_ = pass_.data() + size_;
    state_ = State::Verifying;
    reads_known_ = false;  // the read set is collected at its first use (reads_steady)
    planned_ = false;
  }
  // Whether the pass that ends `now` took the recorded pass's cycles (never none).
  bool as_long_as_the_pass(Cycles now) const { return now - pass_start_ == pass_cycles_ && pass_cycles_ != 0; }
  // A pass started afresh at `first`, with the activity where it starts.
  void start_after(const Step& first, std::uint64_t effects, std::uint64_t events, Cycles now) {
    effects_ = effects;
    events_ = events;
    start(first, now);
  }
  void next_position() {
    if (++next_ == end_) next_ = pass_.data();
  }
  // Step k of a look-ahead (1 .. size_): pass_[k], the last one (k == size_) the yield pass_[0]
  // that ends the pass.
  const Step& step_of_look_ahead(std::size_t k) const { return pass_[k == size_ ? 0 : k]; }
  // A read in a pass, with nothing happened since the last call.
  void follow(const Step& step) {
    if (state_ == State::Verifying) {
      if (*next_ == step) {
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
  bool yield_slow(std::uintptr_t thread, std::uint64_t place, std::uint64_t effects,
                  std::uint64_t events, Cycles now);
  std::uint32_t read_slow(std::uint32_t pa, std::uint32_t value, std::uint64_t effects, std::uint64_t events);
  // A pass recorded afresh from `first`. Inline, with the step's two words stored as they come
  // (out of line, the step went through the stack: the tick's yield starts a pass this way).
  void start(const Step& first, Cycles now) {
    pass_[0] = first;
    size_ = 1;
    next_ = pass_.data();
    pass_start_ = now;
    state_ = State::Recording;
    reads_known_ = false;
  }
  // Whether the pass being followed still stands after what happened since the last call.
  [[gnu::always_inline]] inline bool still_stands(std::uint64_t effects, std::uint64_t events);
  // The distinct registers the recorded pass reads; false when a register is read with two
  // values or moves with time alone.
  bool collect_reads();
  // collect_reads of the recorded pass, made once at the first use after the pass is recorded:
  // the pass and the bus's read kinds do not change until the next recording.
  bool reads_steady();
  bool reads_hold();
  // Whether the recorded pass can be looked ahead over (reads_steady and plain costs); fills
  // probes_.
  bool plan_look_ahead();
  // move_over's steps: the whole passes that fit before the next event moved over; whether
  // the look-ahead is held back with `first` the event first due; the look-aheads from there
  // on, out of line (move_over's return value).
  [[gnu::always_inline]] inline void skip_passes();
  [[gnu::always_inline]] inline bool held_back(const Event* first);
  [[gnu::noinline]] bool look_ahead_from(const Event* first);
  // Looks ahead over the pass from its start, now; true when every step matched. `reads_held`:
  // the registers the pass reads hold the values it read.
  bool look_ahead(bool reads_held);
  // The replay's next step, checked against the firmware's; true when it is answered.
  bool replay_step(const Step& step, std::uint64_t effects) {
    const std::size_t k = replay_next_;
    const Step& made = step_of_look_ahead(k);
    const bool same = step.is_read() ? made.is_read() && made.pa() == step.pa() : made == step;
    if (!same || effects != effects_) [[unlikely]] replay_left(step, effects);
    if (k == replay_live_) {
      state_ = State::Idle;  // the firmware goes on live; the next yield starts a pass
      return false;
    }
    ++replay_next_;
    return true;
  }
  [[noreturn]] void replay_left(const Step& step, std::uint64_t effects);

  Bus& bus_;
  Scheduler& scheduler_;
  const Cpu& cpu_;
  State state_ = State::Idle;
  // The activity at the last call (apart, so that they are stored apart: as one pair they
  // went through the stack, and the load of the pair stalled on the two stores).
  std::uint64_t effects_ = ~std::uint64_t{0};
  std::uint64_t events_ = ~std::uint64_t{0};
  std::size_t size_ = 0;
  // While a pass is verified, the step it makes next, and the end of its steps (a pointer each,
  // so that a yield compares its step without an index's arithmetic); pass_[0] is the pass's
  // end. While it is recorded, pass_[0].
  const Step* next_ = nullptr;
  const Step* end_ = nullptr;
  Cycles pass_start_ = 0;
  Cycles pass_cycles_ = 0;
  std::uint64_t skipped_passes_ = 0;
  Cycles skipped_cycles_ = 0;
  std::uint64_t events_passed_ = 0;
  std::uint64_t passes_looked_over_ = 0;
  std::uint64_t replays_ = 0;
  bool reads_steady_ = false;
  bool reads_known_ = false;  // reads_steady_ and the read set are those of the recorded pass
  // Whether the known pass can be looked ahead over (plan_look_ahead, made at its first use).
  bool lookable_ = false;
  bool planned_ = false;
  std::vector<std::function<bool()>> memory_writers_;
  // The events that were first due when the last two look-aheads stopped (each until a
  // look-ahead with it first due moves its pass over), and the opportunities held back since.
  std::array<const Event*, 2> stopped_at_{};
  std::uint8_t tries_ = 0;
  bool always_look_ahead_ = false;
  bool looking_ahead_ = false;
  std::size_t read_count_ = 0;
  // The replay: the look-ahead's step (1 .. size_, size_ being the pass's last yield, pass_[0])
  // that the firmware makes next, and the one it is to finish live.
  std::size_t replay_next_ = 0;
  std::size_t replay_live_ = 0;
  // The pass's steps, recorded in place (a pass is at most kLongestPass steps), and its read set.
  std::array<Step, kLongestPass> pass_{};
  std::array<Read, kLongestPass> reads_{};
  // Indexed by the look-ahead's step, 1 .. size_.
  std::array<Probe, kLongestPass + 1> probes_{};
  std::array<Made, kLongestPass + 1> made_{};
};

}  // namespace kestrel::board
