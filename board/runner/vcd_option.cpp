// --vcd FILE --trace PINS: a value-change dump of the chosen pins over the whole run.
//
// The traced pins keep their level history from the start of the run; the dump is written from
// it when the run has ended (also after a board error, up to the moment of the error).
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"
#include "board/runner/vcd.h"

namespace kestrel::runner {
namespace {

class VcdOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--vcd", path_, "write a value-change dump of the --trace pins (GTKWave, sigrok-cli -i)")
        ->type_name("FILE");
    app.add_option("--trace", names_, "pins to dump with --vcd, comma-separated, e.g. RB7,RB10")
        ->type_name("PINS")
        ->delimiter(',');
  }

  void before_run(Run& run) override {
    if (path_.empty() && names_.empty()) return;
    if (path_.empty()) throw InputError("--trace: give --vcd FILE to write the trace to");
    if (names_.empty()) throw InputError("--vcd: give --trace PINS, the pins to dump (e.g. RB7,RB10)");
    check_output_path(path_, "--vcd");
    for (std::string name : names_) {
      const std::string given = name;
      name.erase(std::remove_if(name.begin(), name.end(),
                                [](unsigned char c) { return std::isspace(c) != 0; }),
                 name.end());
      std::transform(name.begin(), name.end(), name.begin(),
                     [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
      board::Pin* pin = run.board().pins().find(name);
      if (pin == nullptr) {
        throw InputError("--trace: no pin '" + given + "' on this chip (RA0 to RA4, RB0 to RB15 but RB6 and RB12)");
      }
      if (std::find(pins_.begin(), pins_.end(), pin) == pins_.end()) pins_.push_back(pin);
    }
    for (board::Pin* pin : pins_) pin->keep_history(true);
  }

  void after_run(Run& run) override {
    if (pins_.empty()) return;
    std::vector<VcdSignal> signals;
    for (const board::Pin* pin : pins_) {
      signals.push_back(VcdSignal{pin->name(), pin->initial_level(), pin->history()});
    }
    write_file_atomically(path_, [&](std::ostream& out) {
      write_vcd(out, run.image().name, signals, run.board().now());
    });
  }

 private:
  std::string path_;
  std::vector<std::string> names_;
  std::vector<board::Pin*> pins_;
};

KESTREL_RUNNER_OPTION("vcd", VcdOption);

}  // namespace
}  // namespace kestrel::runner
