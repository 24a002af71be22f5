// --serial ENDPOINT and --realtime: the board's serial port on the host, and pacing to the
// wall clock (serial_port.h).
//
//   --serial stdio   type into the chip from this terminal and see what it sends
//   --serial pty     a pseudo-terminal for picocom, screen or minicom; its path is printed
//   --serial FILE    a transcript of what the chip sent, written at the end of the run
//   --realtime       hold simulated time to the wall clock (implied by stdio and pty)
//
// Without --serial there is no endpoint; the report's uart2 section still has what UART2 sent.
// An interactive run without --for and without a scenario lasts until Ctrl-C. The endpoint is
// opened before the firmware runs, so a port that cannot be opened stops the run at once.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "board/parts/serial_adapter.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/run.h"
#include "board/runner/serial_port.h"

namespace kestrel::runner {
namespace {

class SerialOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--serial", endpoint_,
                   "the serial port: stdio (this terminal), pty (a pseudo-terminal for picocom, "
                   "screen or minicom) or FILE (a transcript of what the chip sends)")
        ->type_name("ENDPOINT");
    app.add_flag("--realtime", realtime_, "hold simulated time to the wall clock (stdio and pty do)");
  }

  // A person at the terminal drives the run: the image's default scenario does not run then.
  bool interactive() const override { return endpoint_ == "stdio" || endpoint_ == "pty"; }

  void before_run(Run& run) override {
    if (!endpoint_.empty()) {
      adapter_ = run.board().find_part<board::SerialAdapter>();
      if (adapter_ == nullptr) {
        throw InputError("--serial: " + run.image().name + " has no serial port on its board");
      }
      open_endpoint_ = open_serial_endpoint(endpoint_, run.image().name);
      board::SerialAdapter* adapter = adapter_;
      SerialEndpoint* endpoint = open_endpoint_.get();
      adapter->on_receive([endpoint](std::uint8_t byte) { endpoint->output(byte); });
    }
    const bool interactive = open_endpoint_ && open_endpoint_->interactive();
    if (interactive && !run.limit_given() && run.scenario() == nullptr) run.set_limit(Run::kNoLimit);
    if (interactive || realtime_) {
      pacer_ = std::make_unique<WallClockPacer>(run, [this] {
        if (open_endpoint_ && open_endpoint_->interactive()) {
          const std::string typed = open_endpoint_->poll_input();
          if (!typed.empty()) adapter_->send(typed);
        }
      });
      pacer_->start();
    }
  }

  void after_run(Run&) override {
    if (pacer_) pacer_->stop();
    pacer_.reset();
    if (open_endpoint_) open_endpoint_->finish(*adapter_);
  }

 private:
  std::string endpoint_;
  bool realtime_ = false;
  board::SerialAdapter* adapter_ = nullptr;
  std::unique_ptr<SerialEndpoint> open_endpoint_;
  std::unique_ptr<WallClockPacer> pacer_;
};

KESTREL_RUNNER_OPTION("serial", SerialOption);

}  // namespace
}  // namespace kestrel::runner
