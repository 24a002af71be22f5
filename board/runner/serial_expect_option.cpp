// --expect-serial TEXT and --fail-serial TEXT: one-line checks of what UART2 sends, for CI
// without a scenario.
//
//   --expect-serial TEXT  the run succeeds and ends as soon as UART2 has sent TEXT; a run that
//                         ends first (its length, its scenario) fails with exit 1
//   --fail-serial TEXT    the run fails with exit 1 as soon as UART2 sends TEXT
//
// TEXT may write a carriage return as \r, a line feed as \n, a tab as \t, a backslash as \\ and
// any byte as \xHH. The bytes count when their frame has been sent completely, as a terminal
// would have them. Both options may be given together, each once.
#include <cstdint>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>

#include "board/mcu/uart.h"
#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/run.h"
#include "board/runner/serial_text.h"

namespace kestrel::runner {
namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// TEXT with its escapes turned into bytes; throws InputError naming the option for a bad one.
std::string unescape(const std::string& text, const char* option) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      out += text[i];
      continue;
    }
    const char next = i + 1 < text.size() ? text[i + 1] : '\0';
    switch (next) {
      case 'r': out += '\r'; ++i; continue;
      case 'n': out += '\n'; ++i; continue;
      case 't': out += '\t'; ++i; continue;
      case '\\': out += '\\'; ++i; continue;
      case 'x': {
        const int high = i + 2 < text.size() ? hex_digit(text[i + 2]) : -1;
        const int low = i + 3 < text.size() ? hex_digit(text[i + 3]) : -1;
        if (high >= 0 && low >= 0) {
          out += static_cast<char>(high * 16 + low);
          i += 3;
          continue;
        }
        break;
      }
      default: break;
    }
    throw InputError(std::string(option) + ": '" + text + "' has a bad escape at character " +
                     std::to_string(i + 1) + " (known: \\r \\n \\t \\\\ \\xHH)");
  }
  if (out.empty()) throw InputError(std::string(option) + ": the text is empty");
  return out;
}

bool ends_with(const std::string& all, const std::string& tail) {
  return all.size() >= tail.size() && all.compare(all.size() - tail.size(), tail.size(), tail) == 0;
}

class SerialExpectOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--expect-serial", expect_text_,
                   "succeed and end the run as soon as UART2 has sent TEXT (\\r, \\n, \\xHH allowed); "
                   "fail if the run ends first")
        ->type_name("TEXT");
    app.add_option("--fail-serial", fail_text_, "fail the run as soon as UART2 sends TEXT")->type_name("TEXT");
  }

  void before_run(Run& run) override {
    if (expect_text_.empty() && fail_text_.empty()) return;
    if (!expect_text_.empty()) expect_ = unescape(expect_text_, "--expect-serial");
    if (!fail_text_.empty()) fail_ = unescape(fail_text_, "--fail-serial");
    run_ = &run;
    board::Uart2& uart = run.board().device<board::Uart2>();
    uart_ = &uart;
    uart.on_transmitted([this](std::uint8_t) { sent(); });
  }

  void after_run(Run& run) override {
    if (expect_.empty() || seen_ || run.outcome() != Outcome::kCompleted) return;
    run.fail("--expect-serial: UART2 did not send " + serial_quoted(expect_) + " in " + format_seconds(run.ended_at()) +
             "; it sent " + serial_tail(uart_->transmitted()));
  }

 private:
  void sent() {
    const std::string& all = uart_->transmitted();
    if (!fail_.empty() && ends_with(all, fail_)) {
      run_->fail("UART2 sent " + serial_quoted(fail_) + " at " + format_seconds(run_->now()) + " (--fail-serial)");
    }
    if (!expect_.empty() && !seen_ && ends_with(all, expect_)) {
      seen_ = true;
      run_->end_now("UART2 sent " + serial_quoted(expect_) + " (--expect-serial)");
    }
  }

  std::string expect_text_;
  std::string fail_text_;
  std::string expect_;
  std::string fail_;
  bool seen_ = false;
  Run* run_ = nullptr;
  const board::Uart2* uart_ = nullptr;
};

KESTREL_RUNNER_OPTION("serial-expect", SerialExpectOption);

}  // namespace
}  // namespace kestrel::runner
