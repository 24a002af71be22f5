#include "board/core/idle_passes.h"

namespace kestrel::board {

void IdlePasses::start(const Step& first, Cycles now) {
  pass_[0] = first;
  size_ = 1;
  position_ = 0;
  pass_start_ = now;
  state_ = State::Recording;
}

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
    reads_[read_count_++] = Read{pa, step.value()};
  }
  return true;
}

bool IdlePasses::reads_hold() {
  if (!reads_steady_) return false;
  for (std::size_t k = 0; k < read_count_; ++k) {
    if (bus_.peek(reads_[k].pa) != reads_[k].value) return false;
  }
  return true;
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

void IdlePasses::read_slow(std::uint32_t pa, std::uint32_t value, std::uint64_t effects,
                           std::uint64_t events) {
  if (!still_stands(effects, events)) {
    state_ = State::Idle;  // a pass starts at a yield
    return;
  }
  follow(Step::read(pa, value));
}

Cycles IdlePasses::yield_slow(std::uintptr_t thread, std::uint64_t place, std::uint64_t effects,
                              std::uint64_t events, Cycles now, Cycles next_event) {
  const Step step{thread, place};
  // Outside a pass the activity is noted here, not at every read in between.
  if (state_ == State::Idle || !still_stands(effects, events)) {
    effects_ = effects;
    events_ = events;
    start(step, now);
    return 0;
  }
  switch (state_) {
    case State::Idle: break;  // above
    case State::Recording:
      if (step == pass_[0]) {
        pass_cycles_ = now - pass_start_;
        pass_start_ = now;
        position_ = size_ == 1 ? 0 : 1;
        state_ = State::Verifying;
        reads_steady_ = collect_reads();
      } else if (size_ >= kLongestPass) {
        state_ = State::Idle;
      } else {
        pass_[size_++] = step;
      }
      return 0;
    case State::Verifying: {
      const bool boundary = position_ == 0;
      if (!(pass_[position_] == step)) {
        start(step, now);
        return 0;
      }
      next_position();
      if (!boundary) return 0;
      // A second identical pass ends here.
      if (now - pass_start_ != pass_cycles_ || pass_cycles_ == 0) {
        start(step, now);
        return 0;
      }
      pass_start_ = now;
      const std::uint64_t passes = turns_before(now, next_event, pass_cycles_);
      const Cycles skip = passes * pass_cycles_;
      skipped_passes_ += passes;
      skipped_cycles_ += skip;
      pass_start_ += skip;
      return skip;
    }
  }
  return 0;
}

}  // namespace kestrel::board
