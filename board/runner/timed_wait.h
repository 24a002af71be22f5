// A step that waits for something, and fails when it has not come within its timeout: the
// shape every wait step shares (wait-pin, wait-serial).
//
//   Status start(StepContext& ctx) override {
//     if (already_there()) return Status::Done;
//     listen_once(...);                 // a listener that calls satisfied() when it comes
//     return wait(ctx, timeout_);
//   }
//   std::string timeout_message() override { return "... not within ..."; }
#pragma once

#include <string>

#include "board/runner/scenario_step.h"

namespace kestrel::runner {

class TimedWait : public Step {
 public:
  ~TimedWait() override {
    if (ctx_ != nullptr && timeout_event_.pending()) ctx_->board().scheduler().cancel(timeout_event_);
  }

 protected:
  // Starts waiting at the current cycle: the step fails `timeout` from now with
  // timeout_message(), unless satisfied() comes first. Returns Status::Pending.
  Status wait(StepContext& ctx, board::Cycles timeout) {
    ctx_ = &ctx;
    waiting_ = true;
    ctx.board().scheduler().schedule(timeout_event_, ctx.after(timeout));
    return Status::Pending;
  }
  // Whether the step is waiting now (listeners stay registered after the step is over).
  bool waiting() const { return waiting_; }
  // What was waited for has come: the step is complete.
  void satisfied() {
    if (!waiting_) return;
    waiting_ = false;
    ctx_->board().scheduler().cancel(timeout_event_);
    ctx_->done();
  }
  // The failure at the timeout: what was expected and what there is instead.
  virtual std::string timeout_message() = 0;

 private:
  void timed_out() {
    if (!waiting_) return;
    waiting_ = false;
    ctx_->fail(timeout_message());
  }

  StepContext* ctx_ = nullptr;
  bool waiting_ = false;
  board::Event timeout_event_{[this] { timed_out(); }};
};

}  // namespace kestrel::runner
