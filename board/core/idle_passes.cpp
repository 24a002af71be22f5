#include "board/core/idle_passes.h"

namespace kestrel::board {

void IdlePasses::start(const Step& first, Cycles now) {
  pass_.clear();
  pass_.push_back(first);
  position_ = 0;
  pass_start_ = now;
  state_ = State::Recording;
}

bool IdlePasses::matches(const Step& step) {
  if (pass_[position_] != step) return false;
  if (++position_ == pass_.size()) position_ = 0;
  return true;
}

bool IdlePasses::collect_reads() {
  reads_.clear();
  for (const Step& step : pass_) {
    if (step.thread != nullptr) continue;  // a yield
    const auto pa = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(step.place));
    bool seen = false;
    for (const Read& read : reads_) {
      if (read.pa != pa) continue;
      if (read.value != step.value) return false;
      seen = true;
      break;
    }
    if (seen) continue;
    if (!bus_.steady_read(pa)) return false;
    reads_.push_back(Read{pa, step.value});
  }
  return true;
}

bool IdlePasses::reads_hold() {
  if (!reads_steady_) return false;
  for (const Read& read : reads_) {
    if (bus_.peek(read.pa) != read.value) return false;
  }
  return true;
}

bool IdlePasses::still_stands(Activity activity) {
  if (activity.events == events_ && activity.effects == effects_) return true;
  // Only events since the last call: the known pass stands if none changed what it reads.
  const bool stands =
      activity.effects == effects_ && state_ == State::Verifying && reads_hold();
  effects_ = activity.effects;
  events_ = activity.events;
  if (stands) ++events_passed_;
  return stands;
}

void IdlePasses::follow_read(std::uint32_t pa, std::uint32_t value, Activity activity) {
  if (!still_stands(activity)) {
    state_ = State::Idle;  // a pass starts at a yield
    return;
  }
  const Step step{nullptr, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pa)), value};
  switch (state_) {
    case State::Idle: return;
    case State::Recording:
      if (pass_.size() >= kLongestPass) {
        state_ = State::Idle;
      } else {
        pass_.push_back(step);
      }
      return;
    case State::Verifying:
      if (!matches(step)) state_ = State::Idle;
      return;
  }
}

Cycles IdlePasses::on_yield(const void* thread, const void* resume_point, Activity activity,
                            Cycles now, Cycles next_event) {
  const Step step{thread, resume_point, 0};
  if (!still_stands(activity)) {
    start(step, now);
    return 0;
  }
  switch (state_) {
    case State::Idle:
      start(step, now);
      return 0;
    case State::Recording:
      if (step == pass_[0]) {
        pass_cycles_ = now - pass_start_;
        pass_start_ = now;
        position_ = pass_.size() == 1 ? 0 : 1;
        state_ = State::Verifying;
        reads_steady_ = collect_reads();
      } else if (pass_.size() >= kLongestPass) {
        state_ = State::Idle;
      } else {
        pass_.push_back(step);
      }
      return 0;
    case State::Verifying: {
      const bool boundary = position_ == 0;
      if (!matches(step)) {
        start(step, now);
        return 0;
      }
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
