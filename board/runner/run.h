// One run of an image on the board, as the runner's extensions see it: the board, the limit,
// the scenario, the outcome, and what goes into the report.
//
// Options and scenario steps get the Run in their hooks. Everything that happens inside the
// run happens in simulated time on the board's scheduler; nothing here reads the wall clock
// except wall_time_s.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/core/board.h"
#include "board/runner/errors.h"
#include "board/runner/image.h"
#include "board/runner/output_file.h"

namespace kestrel::board::emulator {
class Emulator;
}

namespace kestrel::runner {

class Scenario;

enum class Outcome {
  kCompleted,  // ran to its limit or to the end of its scenario
  kFailed,     // an expectation failed (exit 1)
  kError,      // the modelled system faulted (exit 3)
};

// The exit code of a run that ended so (its outputs all written).
constexpr int exit_code(Outcome outcome) {
  switch (outcome) {
    case Outcome::kFailed: return kExitExpectationFailed;
    case Outcome::kError: return kExitBoardError;
    case Outcome::kCompleted: break;
  }
  return kExitCompleted;
}

class Run {
 public:
  static constexpr board::Cycles kNoLimit = ~board::Cycles{0};

  Run(const ImageEntry& image, board::Board& board) : image_(image), board_(board) {}
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  const ImageEntry& image() const { return image_; }
  board::Board& board() const { return board_; }
  board::Cycles now() const { return board_.now(); }

  // The simulated time at which the run ends unless its scenario ends it first: --for, or
  // kNoLimit for a scenario run without --for. An option may change it in before_run.
  board::Cycles limit() const { return limit_; }
  void set_limit(board::Cycles limit) { limit_ = limit; }
  // True when the limit came from --for: the run then lasts that long even when its scenario
  // finishes earlier.
  bool limit_given() const { return limit_given_; }
  void set_limit_given(bool given) { limit_given_ = given; }

  // What the run executes on the board: the image's main, unless an option replaced it in
  // before_run (--elf runs the chip's image under CPU emulation instead).
  const std::function<void()>& entry() const { return entry_ ? entry_ : image_.main; }
  void set_entry(std::function<void()> entry) { entry_ = std::move(entry); }

  // The emulated core running the chip's image (--elf sets it in before_run, and clears it in
  // after_run before the emulator goes), or nullptr in a native run.
  board::emulator::Emulator* emulator() const { return emulator_; }
  void set_emulator(board::emulator::Emulator* emulator) { emulator_ = emulator; }

  // The scenario being run, or nullptr.
  const Scenario* scenario() const { return scenario_; }
  void set_scenario(const Scenario* scenario) { scenario_ = scenario; }

  bool running() const { return running_; }
  void set_running(bool running) { running_ = running; }

  // An expectation failed: records `message` (which names what failed and where) and ends
  // the run at the current simulated time; the runner exits with 1. The first failure wins.
  void fail(std::string message);
  // Ends the run at the current simulated time, as a completed run.
  void end_now();
  // The same, saying why for the summary line (e.g. "UART2 sent \"OK\" (--expect-serial)").
  void end_now(std::string why);
  const std::string& ended_because() const { return ended_because_; }

  // The modelled system faulted (set by the runner when a BoardError ends the run).
  void set_error(std::string message);

  Outcome outcome() const { return outcome_; }
  const std::string& failure() const { return failure_; }
  const std::string& error() const { return error_; }
  board::Cycles ended_at() const { return ended_at_; }
  void set_ended_at(board::Cycles at) { ended_at_ = at; }

  // The files the run reads and writes (output_file.h): every option and step that reads or
  // writes a file adds it before the run, so an output never replaces an input or another
  // output.
  RunFiles& files() { return files_; }

  // An output could not be written during the run (a screenshot step on a full disk): the
  // runner prints `message` when the run has ended and exits with 2 if nothing worse happened.
  void output_failed(std::string message) { output_failures_.push_back(std::move(message)); }
  const std::vector<std::string>& output_failures() const { return output_failures_; }

  // An output made and written on another thread while the run goes on (a screenshot step's
  // picture): `make` gives the file's bytes there, from what it holds (a copy of the panel),
  // never from the board. One such output is made at a time, in the order asked for: this
  // first waits for the one before. A failure is recorded as output_failed("WHERE: message")
  // once it is known, at the latest in finish_outputs().
  void write_output_later(std::string path, std::string where, std::function<std::string()> make);
  // Waits until the outputs asked for with write_output_later are written or have failed. The
  // runner calls it when the run has ended, before it writes any other output; a step that
  // reads or writes a file during the run calls it first (a reference picture may be the
  // screenshot of a step before).
  void finish_outputs();

  double wall_time_s() const { return wall_time_s_; }
  void set_wall_time_s(double seconds) { wall_time_s_ = seconds; }

  // For objects that live during the run (a step, a listener): adds to the report when it is
  // written. Contributors run in the order they were added, after the board's sections.
  using ReportContributor = std::function<void(nlohmann::json& report)>;
  void on_report(ReportContributor contributor) { contributors_.push_back(std::move(contributor)); }
  const std::vector<ReportContributor>& report_contributors() const { return contributors_; }

 private:
  const ImageEntry& image_;
  board::Board& board_;
  std::function<void()> entry_;
  board::emulator::Emulator* emulator_ = nullptr;
  board::Cycles limit_ = kNoLimit;
  bool limit_given_ = false;
  const Scenario* scenario_ = nullptr;
  bool running_ = false;
  Outcome outcome_ = Outcome::kCompleted;
  std::string failure_;
  std::string error_;
  std::string ended_because_;
  board::Cycles ended_at_ = 0;
  double wall_time_s_ = 0;
  std::vector<ReportContributor> contributors_;
  RunFiles files_;
  std::vector<std::string> output_failures_;
  std::string later_where_;  // the step of the output being written later
  BackgroundOutput later_;   // last: waited for before the rest goes
};

}  // namespace kestrel::runner
