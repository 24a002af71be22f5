// expect-pin: {pin: NAME, value: 0 or 1}. Checks the pin's level at this moment of simulated
// time; a different level fails the run (exit code 1).
//
//   - expect-pin: {pin: RB7, value: 1}
#include <memory>
#include <string>

#include "board/runner/duration.h"
#include "board/runner/scenario_step.h"

namespace kestrel::runner {
namespace {

class ExpectPin : public Step {
 public:
  ExpectPin(board::Pin& pin, bool level) : pin_(pin), level_(level) {}

  Status start(StepContext& ctx) override {
    if (pin_.level() != level_) {
      ctx.fail(pin_.name() + " is " + (pin_.level() ? "1" : "0") + " at " +
               format_seconds(ctx.now()) + ", expected " + (level_ ? "1" : "0"));
    }
    return Status::Done;
  }

 private:
  board::Pin& pin_;
  bool level_;
};

KESTREL_SCENARIO_STEP("expect-pin", [](const StepArgs& args) {
  args.expect_keys({"pin", "value"});
  board::Pin& pin = args.pin(args.value()["pin"]);
  const bool level = args.integer(args.value()["value"], 0, 1) == 1;
  return std::make_unique<ExpectPin>(pin, level);
});

}  // namespace
}  // namespace kestrel::runner
