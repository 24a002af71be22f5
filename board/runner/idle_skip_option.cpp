// --idle-skip on|off: whether the board moves the clock over identical idle passes of the
// scheduling loop and over the polls of busy waits (board/core/idle_passes.h, Board::sfr_read),
// or executes every one of them. The outputs are the same either way, byte for byte; off is
// only slower, and is there to show that (tests/idle/idle_skip_test.cpp). With --elf it turns off
// the emulator's own skipping of the loop's passes and its moving over busy waits and known
// passes (board/emulator/idle_loop.h) as well.
#include <string>

#include <CLI/CLI.hpp>

#include "board/emulator/emulator.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/run.h"

namespace kestrel::runner {
namespace {

class IdleSkipOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--idle-skip", text_,
                   "on (default): move the clock over identical idle passes and busy-wait polls; "
                   "off: execute every one (the same outputs, slower)")
        ->type_name("on|off");
  }

  void before_run(Run& run) override {
    if (text_.empty() || text_ == "on") return;
    if (text_ != "off") throw InputError("--idle-skip: '" + text_ + "' is neither on nor off");
    run.board().set_idle_skipping(false);
    // Options run in the order of their names: --elf has set up the emulator by now.
    if (auto* emulator = run.emulator()) {
      emulator->set_idle_skipping(false);
      emulator->set_shortcuts(false);
    }
  }

 private:
  std::string text_;
};

KESTREL_RUNNER_OPTION("idle-skip", IdleSkipOption);

}  // namespace
}  // namespace kestrel::runner
