// --vcd FILE --trace PINS: a value-change dump of the chosen pins over the whole run.
//
// The dump is written as the run goes, from the traced pins' changes, to a temporary file next
// to FILE, so that its memory stays the same however long the run; when the run has ended (also
// after a board error, up to the moment of the error) the file is completed and renamed to FILE.
#include <algorithm>
#include <cctype>
#include <memory>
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
  ~VcdOption() override {
    // A run refused before it started: no dump, and no temporary file left.
    if (dump_) {
      dump_->writer.reset();
      dump_->file.reset();
    }
  }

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
    run.files().add_output(path_, "--vcd");
    std::vector<board::Pin*> pins;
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
      if (std::find(pins.begin(), pins.end(), pin) == pins.end()) pins.push_back(pin);
    }
    std::vector<std::string> names;
    std::vector<bool> initial;
    for (const board::Pin* pin : pins) {
      names.push_back(pin->name());
      initial.push_back(pin->level());
    }
    // The pins outlive this option (the board goes last): their listeners reach the dump
    // through a state they share, emptied when the dump is complete.
    dump_ = std::make_shared<Dump>();
    dump_->file = std::make_unique<OutputFile>(path_);
    dump_->writer = std::make_unique<VcdWriter>(dump_->file->stream(), run.image().name, names, initial);
    board::Board& board = run.board();
    for (std::size_t i = 0; i < pins.size(); ++i) {
      pins[i]->on_change([dump = dump_, &board, i](bool level) {
        if (dump->writer) dump->writer->change(board.now(), i, level);
      });
    }
  }

  void after_run(Run& run) override {
    if (!dump_) return;
    dump_->writer->finish(run.board().now());
    dump_->writer.reset();
    const std::unique_ptr<OutputFile> file = std::move(dump_->file);
    file->commit();
  }

 private:
  std::string path_;
  std::vector<std::string> names_;
  struct Dump {
    std::unique_ptr<OutputFile> file;
    std::unique_ptr<VcdWriter> writer;
  };
  std::shared_ptr<Dump> dump_;
};

KESTREL_RUNNER_OPTION("vcd", VcdOption);

}  // namespace
}  // namespace kestrel::runner
