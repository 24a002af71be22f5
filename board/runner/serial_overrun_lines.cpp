// The report's uart2.overrun_lines: how many lines typed on the terminal UART2's receiver
// overran during. The runtime's line reader discards such a line when it ends (its bytes are
// incomplete), so this is the number of lines the firmware dropped.
//
// Counted at the terminal's end of the line (the board's serial adapter), for every byte typed:
// the line is marked when UART2 counted an overrun while the byte was on the wire, and a
// carriage return that UART2 took ends the line, counted if it was marked. A carriage return
// lost to the overrun does not end the line: the firmware never saw it, and the line goes on
// into the next one, as in the firmware.
#include <cstdint>

#include <nlohmann/json.hpp>

#include "board/mcu/uart.h"
#include "board/parts/serial_adapter.h"
#include "board/runner/option.h"
#include "board/runner/run.h"

namespace kestrel::runner {
namespace {

class SerialOverrunLines : public RunnerOption {
 public:
  void add_to(CLI::App& /*app*/) override {}  // always on, for images with a serial adapter

  void before_run(Run& run) override {
    board::SerialAdapter* adapter = run.board().find_part<board::SerialAdapter>();
    if (adapter == nullptr) return;
    uart_ = &run.board().device<board::Uart2>();
    taken_ = uart_->received_bytes();
    overruns_ = uart_->overruns();
    adapter->on_sent([this](std::uint8_t byte) { sent(byte); });
  }

  void report(const Run& /*run*/, nlohmann::json& report) const override {
    if (uart_ != nullptr) report["uart2"]["overrun_lines"] = lines_;
  }

 private:
  void sent(std::uint8_t byte) {
    const bool overran = uart_->overruns() != overruns_;
    const bool taken = uart_->received_bytes() != taken_;
    overruns_ = uart_->overruns();
    taken_ = uart_->received_bytes();
    if (overran) marked_ = true;
    if (taken && byte == '\r') {
      if (marked_) ++lines_;
      marked_ = false;
    }
  }

  const board::Uart2* uart_ = nullptr;
  std::uint64_t taken_ = 0;
  std::uint64_t overruns_ = 0;
  bool marked_ = false;
  std::uint64_t lines_ = 0;
};

KESTREL_RUNNER_OPTION("serial-overrun-lines", SerialOverrunLines);

}  // namespace
}  // namespace kestrel::runner
