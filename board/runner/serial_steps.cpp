// Scenario steps on the serial line, through the board's serial adapter (the terminal's end).
//
//   - write-serial: "sp 1500\r"
//   - write-serial: {text: "sp 1500\r", gap: 5ms}
//       Types the bytes into the chip's RX line, one frame after the other (one frame time
//       apart, as a terminal sends a paste), or with `gap` of idle line between the frames (as
//       a person types); the step ends when the last byte's stop bit is out.
//       As on the chip, bytes typed before the firmware has switched UART2's receiver on are
//       lost, and a frame it starts to hear halfway through is misread: type after the
//       firmware is up (for instance after waiting for its banner).
//   - wait-serial: {text: "sp 1500\r\n", timeout: 1s}
//       Waits until the terminal has received `text` from the chip. The search starts where the
//       previous wait-serial's match ended (the start of the run for the first), so text that
//       came before the step started counts, and each match is used once. `timeout` (default
//       1 s) is how long it waits; if the text has not come by then the run fails, saying what
//       came instead.
//
// Both need an image with a serial adapter on its board.
#include <algorithm>
#include <memory>
#include <string>
#include <string_view>

#include "board/parts/serial_adapter.h"
#include "board/runner/duration.h"
#include "board/runner/scenario_step.h"
#include "board/runner/serial_text.h"
#include "board/runner/timed_wait.h"

namespace kestrel::runner {
namespace {

constexpr board::Cycles kDefaultTimeout = board::kSystemHz;  // 1 s

board::SerialAdapter& adapter_of(const StepArgs& args) {
  auto* adapter = args.board().find_part<board::SerialAdapter>();
  if (adapter == nullptr) args.error("the image has no serial port on its board");
  return *adapter;
}

// An expected text in a message: its start when it is long.
std::string quoted_start(const std::string& bytes) {
  if (bytes.size() <= kShownSerialTail) return serial_quoted(bytes);
  return serial_quoted(bytes.substr(0, kShownSerialTail)) + "... (" + std::to_string(bytes.size()) + " bytes)";
}

class WriteSerial : public Step {
 public:
  WriteSerial(board::SerialAdapter& adapter, std::string bytes, board::Cycles gap)
      : adapter_(adapter), bytes_(std::move(bytes)), gap_(gap) {}
  ~WriteSerial() override {
    if (ctx_ != nullptr && next_event_.pending()) ctx_->board().scheduler().cancel(next_event_);
  }

  Status start(StepContext& ctx) override {
    if (bytes_.empty()) return Status::Done;
    ctx_ = &ctx;
    remaining_ = bytes_.size() + adapter_.pending();  // what is queued before goes first
    adapter_.on_sent([this](std::uint8_t) {
      if (ctx_ == nullptr || remaining_ == 0) return;
      if (--remaining_ == 0) {
        ctx_->done();
      } else if (gap_ > 0 && next_ < bytes_.size() && adapter_.pending() == 0) {
        ctx_->board().scheduler().schedule(next_event_, ctx_->after(gap_));
      }
    });
    if (gap_ == 0) {
      adapter_.send(bytes_);
      next_ = bytes_.size();
    } else {
      send_next();
    }
    return Status::Pending;
  }

 private:
  void send_next() {
    if (next_ < bytes_.size()) adapter_.send(bytes_.substr(next_++, 1));
  }

  board::SerialAdapter& adapter_;
  std::string bytes_;
  board::Cycles gap_;
  StepContext* ctx_ = nullptr;
  std::size_t remaining_ = 0;
  std::size_t next_ = 0;
  board::Event next_event_{[this] { send_next(); }};
};

class WaitSerial : public TimedWait {
 public:
  WaitSerial(board::SerialAdapter& adapter, std::string text, board::Cycles timeout)
      : adapter_(adapter), text_(std::move(text)), timeout_(timeout) {}

  Status start(StepContext& ctx) override {
    started_ = adapter_.read_mark();
    if (found()) return Status::Done;
    adapter_.on_receive([this](std::uint8_t) {
      if (waiting() && found()) satisfied();
    });
    return wait(ctx, timeout_);
  }

 private:
  bool found() {
    const std::size_t at = adapter_.received().find(text_, adapter_.read_mark());
    if (at == std::string::npos) return false;
    adapter_.set_read_mark(at + text_.size());
    return true;
  }

  std::string timeout_message() override {
    const std::string& all = adapter_.received();
    const std::string_view since = std::string_view(all).substr(std::min(started_, all.size()));
    return quoted_start(text_) + " not received within " + format_seconds(timeout_) + "; received " +
           serial_tail(since);
  }

  board::SerialAdapter& adapter_;
  std::string text_;
  board::Cycles timeout_;
  std::size_t started_ = 0;
};

KESTREL_SCENARIO_STEP("write-serial", [](const StepArgs& args) {
  board::SerialAdapter& adapter = adapter_of(args);
  if (args.value().IsMap()) {
    args.expect_keys({"text"}, {"gap"});
    const board::Cycles gap = args.has("gap") ? args.duration(args.value()["gap"]) : 0;
    return std::make_unique<WriteSerial>(adapter, args.text(args.value()["text"]), gap);
  }
  if (!args.value().IsScalar()) {
    args.error("give the bytes to type as a string, e.g. \"sp 1500\\r\", or {text: ..., gap: 5ms}");
  }
  return std::make_unique<WriteSerial>(adapter, args.text(args.value()), 0);
});

KESTREL_SCENARIO_STEP("wait-serial", [](const StepArgs& args) {
  board::SerialAdapter& adapter = adapter_of(args);
  args.expect_keys({"text"}, {"timeout"});
  std::string text = args.text(args.value()["text"]);
  if (text.empty()) args.error_at(args.value()["text"], "text is empty: give the text to wait for");
  const board::Cycles timeout =
      args.has("timeout") ? args.duration(args.value()["timeout"]) : kDefaultTimeout;
  return std::make_unique<WaitSerial>(adapter, std::move(text), timeout);
});

}  // namespace
}  // namespace kestrel::runner
