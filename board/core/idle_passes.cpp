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

void IdlePasses::on_pure_read(std::uint32_t pa, std::uint32_t value, std::uint64_t activity) {
  if (activity != activity_) {
    activity_ = activity;
    state_ = State::Idle;  // a pass starts at a yield
    return;
  }
  const Step step{reinterpret_cast<const void*>(static_cast<std::uintptr_t>(pa)), nullptr, value};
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

Cycles IdlePasses::on_yield(const void* thread, const void* resume_point, std::uint64_t activity,
                            Cycles now, Cycles next_event) {
  const Step step{thread, resume_point, 0};
  if (activity != activity_) {
    activity_ = activity;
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
      if (next_event <= now + 1) return 0;
      const std::uint64_t passes = (next_event - now - 1) / pass_cycles_;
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
