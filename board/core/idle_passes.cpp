#include "board/core/idle_passes.h"

#include <string>

#include "board/core/costs.h"

namespace kestrel::board {

bool IdlePasses::collect_reads() {
  read_count_ = 0;
  for (std::size_t i = 0; i < size_; ++i) {
    const Step& step = pass_[i];
    if (!step.is_read()) continue;
    const std::uint32_t pa = step.pa();
    bool seen = false;
    for (std::size_t k = 0; k < read_count_; ++k) {
      if (reads_[k].pa != pa) continue;
      if (reads_[k].value != step.value()) return false;
      seen = true;
      break;
    }
    if (seen) continue;
    if (!bus_.steady_read(pa)) return false;
    reads_[read_count_++] = Read::of(bus_, pa, step.value());
  }
  return true;
}

bool IdlePasses::reads_steady() {
  if (!reads_known_) {
    reads_steady_ = collect_reads();
    reads_known_ = true;
  }
  return reads_steady_;
}

bool IdlePasses::reads_hold() {
  if (!reads_steady()) return false;
  for (std::size_t k = 0; k < read_count_; ++k) {
    if (!reads_[k].holds(bus_)) return false;
  }
  return true;
}

bool IdlePasses::plan_look_ahead() {
  if (!reads_steady()) return false;
  Cycles cycles = 0;
  for (std::size_t k = 1; k <= size_; ++k) {
    const Step& step = step_of_look_ahead(k);
    Probe& probe = probes_[k];
    if (step.is_read()) {
      probe = Probe{cost::kRegisterRead, Read::of(bus_, step.pa(), step.value())};
    } else {
      probe = Probe{cost::kThreadYield, Read{nullptr, 0, 0}};
    }
    cycles += probe.cost;
  }
  return cycles == pass_cycles_;
}

bool IdlePasses::still_stands(std::uint64_t effects, std::uint64_t events) {
  if (unchanged(effects, events)) return true;
  // Only events since the last call: the known pass stands if none changed what it reads.
  const bool stands = effects == effects_ && state_ == State::Verifying && reads_hold();
  effects_ = effects;
  events_ = events;
  if (stands) ++events_passed_;
  return stands;
}

std::uint32_t IdlePasses::read_slow(std::uint32_t pa, std::uint32_t value, std::uint64_t effects,
                                    std::uint64_t events) {
  if (!still_stands(effects, events)) {
    state_ = State::Idle;  // a pass starts at a yield
    return value;
  }
  follow(Step::read(pa, value));
  return value;
}

bool IdlePasses::yield_slow(std::uintptr_t thread, std::uint64_t place, std::uint64_t effects,
                            std::uint64_t events, Cycles now) {
  const Step step{thread, place};
  // Outside a pass the activity is noted here, not at every read in between.
  if (state_ == State::Idle || !still_stands(effects, events)) {
    start_after(step, effects, events, now);
    return false;
  }
  switch (state_) {
    case State::Idle:       // above
    case State::Replaying:  // never: the board answers the replay's steps itself
      break;
    case State::Recording:
      if (step == pass_[0]) {
        verify_recorded(now);
      } else if (size_ >= kLongestPass) {
        state_ = State::Idle;
      } else {
        pass_[size_++] = step;
      }
      return false;
    case State::Verifying: {
      const bool boundary = next_ == pass_.data();
      if (!(*next_ == step)) {
        start(step, now);
        return false;
      }
      next_position();
      if (!boundary) return false;
      // A second identical pass ends here.
      if (!as_long_as_the_pass(now)) {
        start(step, now);
        return false;
      }
      pass_start_ = now;
      return true;
    }
  }
  return false;
}

void IdlePasses::skip_passes() {
  const Cycles now = scheduler_.now();
  // Mostly the next event falls within the next pass: no division then.
  const std::uint64_t passes =
      scheduler_.next_due() - now <= pass_cycles_ ? 0 : turns_before(now, scheduler_.next_due(), pass_cycles_);
  const Cycles skip = passes * pass_cycles_;
  skipped_passes_ += passes;
  skipped_cycles_ += skip;
  pass_start_ = now + skip;
  scheduler_.advance_before_due(skip);  // the passes end before the next event, and now before it
}

bool IdlePasses::held_back(const Event* first) {
  // Where one of the last two look-aheads that stopped stopped with the same event first due
  // (an event whose pass nearly always takes an interrupt: a tick), the firmware makes the
  // pass instead, and one look-ahead in sixty-four tries again; a pass with another event first
  // due (one the threads do not see) is looked ahead over. Either way is exact; this only
  // chooses the cheaper.
  return (first == stopped_at_[0] || first == stopped_at_[1]) && !always_look_ahead_ && (++tries_ & 63u) != 0;
}

bool IdlePasses::move_over(bool may_look_ahead) {
  // The registers the pass reads hold the values it read: at the end of a pass that the
  // firmware made, they do (an event since its last read was checked at its yield, still_stands).
  skip_passes();
  if (!may_look_ahead) return false;
  const Event* first = scheduler_.first_event();
  if (held_back(first)) return false;
  return look_ahead_from(first);
}

bool IdlePasses::look_ahead_from(const Event* first) {
  bool reads_held = true;
  bool writers_asked = false;
  for (;;) {
    if (!planned_) {
      lookable_ = plan_look_ahead();
      planned_ = true;
    }
    if (!lookable_) return false;
    // Asked once: only the firmware enables a device to write memory.
    if (!writers_asked) {
      for (const auto& may_write : memory_writers_) {
        if (may_write()) return false;
      }
      writers_asked = true;
    }
    const bool stopped_before = first == stopped_at_[0] || first == stopped_at_[1];
    const std::uint64_t events = scheduler_.fired();
    if (!look_ahead(reads_held)) {
      if (!stopped_before) {
        stopped_at_[1] = stopped_at_[0];
        stopped_at_[0] = first;
      }
      return true;
    }
    for (const Event*& stopped : stopped_at_) {
      if (stopped == first) stopped = nullptr;
    }
    // An event in the pass after a register's read may have changed it: then the next pass is
    // not the same, and it is looked ahead over in its turn (it stops at that read).
    reads_held = scheduler_.fired() == events || reads_hold();
    if (reads_held) skip_passes();
    first = scheduler_.first_event();
    if (held_back(first)) return false;
  }
}

bool IdlePasses::look_ahead(bool reads_held) {
  // Should the run end within the pass (its end is an event), the look-ahead stops with it and
  // no pass is known.
  state_ = State::Idle;
  struct Looking {
    bool& flag;
    explicit Looking(bool& f) : flag(f) { flag = true; }
    ~Looking() { flag = false; }
  } looking{looking_ahead_};
  const std::uint64_t events = scheduler_.fired();
  // Step k of the pass: step_of_look_ahead(k), its probe probes_[k].
  std::size_t k = 1;
  if (reads_held) {
    // Until an event fires, the registers keep the values the pass read and no interrupt
    // becomes due that was not at the pass's start: those steps need no check, and their
    // costs are charged in one advance, which fires nothing.
    const Cycles start = scheduler_.now();
    const Cycles due = scheduler_.next_due();
    Cycles at = start;
    for (; k <= size_ && at + probes_[k].cost < due; ++k) {
      at += probes_[k].cost;
      made_[k] = Made{at, events};
    }
    scheduler_.advance(at - start);
  }
  for (; k <= size_; ++k) {
    const Probe& probe = probes_[k];
    // What the board does at the step for the firmware: the step's cost (firing the events due
    // within it), then for a read the register's value, and the interrupts due.
    scheduler_.advance(probe.cost);
    made_[k] = Made{scheduler_.now(), scheduler_.fired()};
    if (probe.read.pa != 0 && !probe.read.holds(bus_)) break;
    if (cpu_.interrupt_due()) break;
  }
  events_ = scheduler_.fired();
  if (k > size_) {
    state_ = State::Verifying;
    pass_start_ = scheduler_.now();
    ++passes_looked_over_;
    ++skipped_passes_;
    skipped_cycles_ += pass_cycles_;
    if (events_ != events) ++events_passed_;
    return true;
  }
  ++replays_;
  state_ = State::Replaying;
  replay_next_ = 1;
  replay_live_ = k;
  return false;
}

void IdlePasses::replay_left(const Step& step, std::uint64_t effects) {
  const std::size_t k = replay_next_;
  state_ = State::Idle;
  throw BoardError("the firmware did not make the idle pass it made before, as the board replayed it (step " +
                   std::to_string(k) + " of " + std::to_string(size_) +
                   (effects != effects_ ? ", after an access with effects"
                                        : step.is_read() ? ", a read" : ", a yield") +
                   "): a pass that reads the same values must make the same steps");
}

IdlePasses::Answer IdlePasses::replay_read(std::uint32_t pa, std::uint64_t effects) {
  const std::size_t k = replay_next_;
  if (!replay_step(Step::read(pa, 0), effects)) return Answer{true, 0, 0, 0};
  return Answer{false, pass_[k].value(), made_[k].at, made_[k].events};
}

}  // namespace kestrel::board
