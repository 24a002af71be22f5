// delay: DURATION. Lets simulated time pass; the firmware runs meanwhile.
//
//   - delay: 500ms
#include <memory>

#include "board/runner/scenario_step.h"

namespace kestrel::runner {
namespace {

class Delay : public Step {
 public:
  explicit Delay(board::Cycles length) : length_(length) {}
  ~Delay() override {
    if (ctx_ != nullptr && end_.pending()) ctx_->board().scheduler().cancel(end_);
  }

  Status start(StepContext& ctx) override {
    if (length_ == 0) return Status::Done;
    ctx_ = &ctx;
    ctx.board().scheduler().schedule(end_, ctx.after(length_));
    return Status::Pending;
  }

 private:
  board::Cycles length_;
  StepContext* ctx_ = nullptr;
  board::Event end_{[this] { ctx_->done(); }};
};

KESTREL_SCENARIO_STEP("delay", [](const StepArgs& args) {
  return std::make_unique<Delay>(args.duration(args.value()));
});

}  // namespace
}  // namespace kestrel::runner
