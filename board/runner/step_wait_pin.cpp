// wait-pin: {pin: NAME, value: 0 or 1, timeout: DURATION}. Waits until the pin is at the level
// (at once when it already is), at the cycle of the edge. `timeout` (default 1 s) is how long it
// waits; a pin that has not reached the level by then fails the run, naming the level it kept.
//
//   - wait-pin: {pin: RB7, value: 1, timeout: 50ms}
#include <memory>
#include <string>

#include "board/runner/duration.h"
#include "board/runner/scenario_step.h"
#include "board/runner/timed_wait.h"

namespace kestrel::runner {
namespace {

constexpr board::Cycles kDefaultTimeout = board::kSystemHz;  // 1 s

class WaitPin : public TimedWait {
 public:
  WaitPin(board::Pin& pin, bool level, board::Cycles timeout) : pin_(pin), level_(level), timeout_(timeout) {}

  Status start(StepContext& ctx) override {
    if (pin_.level() == level_) return Status::Done;
    if (!listening_) {
      // Pins keep their listeners for the run: one per step, quiet unless this step waits.
      listening_ = true;
      pin_.on_change([this](bool level) {
        if (waiting() && level == level_) satisfied();
      });
    }
    return wait(ctx, timeout_);
  }

 private:
  std::string timeout_message() override {
    return pin_.name() + " stayed " + (pin_.level() ? "1" : "0") + " for " + format_seconds(timeout_) +
           ", expected " + (level_ ? "1" : "0");
  }

  board::Pin& pin_;
  bool level_;
  board::Cycles timeout_;
  bool listening_ = false;
};

KESTREL_SCENARIO_STEP("wait-pin", [](const StepArgs& args) {
  args.expect_keys({"pin", "value"}, {"timeout"});
  board::Pin& pin = args.pin(args.value()["pin"]);
  const bool level = args.integer(args.value()["value"], 0, 1) == 1;
  const board::Cycles timeout = args.has("timeout") ? args.duration(args.value()["timeout"]) : kDefaultTimeout;
  return std::make_unique<WaitPin>(pin, level, timeout);
});

}  // namespace
}  // namespace kestrel::runner
