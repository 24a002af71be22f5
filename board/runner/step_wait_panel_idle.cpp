// wait-panel-idle: {for: DURATION, timeout: DURATION}. Waits until no byte has reached the
// panel's controller for `for` (default 5 ms): a redraw is then over, so a screenshot or a
// check of the screen that follows never catches one half done. Idle time before the step
// counts. `timeout` (default 1 s) is how long it waits; a bus that is never quiet that long
// fails the run, saying when the panel last took a byte.
//
//   - wait-panel-idle: {for: 5ms, timeout: 1s}
//   - wait-panel-idle: {}              # the same, by default
//   - wait-panel-idle: 20ms           # `for` alone
#include <algorithm>
#include <memory>
#include <string>

#include "board/runner/duration.h"
#include "board/runner/scenario_step.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

constexpr board::Cycles kDefaultQuiet = 5 * board::kSystemHz / 1000;  // 5 ms
constexpr board::Cycles kDefaultTimeout = board::kSystemHz;           // 1 s

class WaitPanelIdle : public Step {
 public:
  WaitPanelIdle(const board::Ili9341& panel, board::Cycles quiet, board::Cycles timeout)
      : panel_(panel), quiet_(quiet), timeout_(timeout) {}
  ~WaitPanelIdle() override {
    if (ctx_ != nullptr && check_.pending()) ctx_->board().scheduler().cancel(check_);
  }

  Status start(StepContext& ctx) override {
    ctx_ = &ctx;
    deadline_ = ctx.after(timeout_);
    if (idle()) return Status::Done;
    schedule_check();
    return Status::Pending;
  }

 private:
  // Idle since the last byte, or since the start of the run when none has come yet.
  board::Cycles idle_since() const { return panel_.last_bus_activity().value_or(0); }
  bool idle() const { return ctx_->now() - idle_since() >= quiet_; }

  void schedule_check() {
    ctx_->board().scheduler().schedule(check_, std::min(idle_since() + quiet_, deadline_));
  }

  void check() {
    if (idle()) {
      ctx_->done();
    } else if (ctx_->now() >= deadline_) {
      ctx_->fail("the panel's bus was not idle for " + format_seconds(quiet_) + " within " +
                 format_seconds(timeout_) + " (its last byte at " + format_seconds(idle_since()) + ")");
    } else {
      schedule_check();
    }
  }

  const board::Ili9341& panel_;
  board::Cycles quiet_;
  board::Cycles timeout_;
  board::Cycles deadline_ = 0;
  StepContext* ctx_ = nullptr;
  board::Event check_{[this] { check(); }};
};

KESTREL_SCENARIO_STEP("wait-panel-idle", [](const StepArgs& args) {
  const board::Ili9341* panel = find_panel(args.board());
  if (panel == nullptr) args.error("this board has no panel to wait for");
  board::Cycles quiet = kDefaultQuiet;
  board::Cycles timeout = kDefaultTimeout;
  const YAML::Node& value = args.value();
  if (value.IsScalar()) {
    quiet = args.duration(value);
  } else if (value.IsDefined() && !value.IsNull()) {
    args.expect_keys({}, {"for", "timeout"});
    if (args.has("for")) quiet = args.duration(value["for"]);
    if (args.has("timeout")) timeout = args.duration(value["timeout"]);
  }
  if (quiet == 0) args.error("'for' is 0: give how long the bus must be quiet, e.g. 5ms");
  return std::make_unique<WaitPanelIdle>(*panel, quiet, timeout);
});

}  // namespace
}  // namespace kestrel::runner
