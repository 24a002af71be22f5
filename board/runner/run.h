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
#include "board/runner/image.h"

namespace kestrel::runner {

class Scenario;

enum class Outcome {
  kCompleted,  // ran to its limit or to the end of its scenario
  kFailed,     // an expectation failed (exit 1)
  kError,      // the modelled system faulted (exit 3)
};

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
  // True when the limit came from --for (the user asked for a cap).
  bool limit_given() const { return limit_given_; }
  void set_limit_given(bool given) { limit_given_ = given; }

  // What the run executes on the board: the image's main, unless an option replaced it in
  // before_run (--elf runs the chip's image under CPU emulation instead).
  const std::function<void()>& entry() const { return entry_ ? entry_ : image_.main; }
  void set_entry(std::function<void()> entry) { entry_ = std::move(entry); }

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

  // The modelled system faulted (set by the runner when a BoardError ends the run).
  void set_error(std::string message);

  Outcome outcome() const { return outcome_; }
  const std::string& failure() const { return failure_; }
  const std::string& error() const { return error_; }
  board::Cycles ended_at() const { return ended_at_; }
  void set_ended_at(board::Cycles at) { ended_at_ = at; }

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
  board::Cycles limit_ = kNoLimit;
  bool limit_given_ = false;
  const Scenario* scenario_ = nullptr;
  bool running_ = false;
  Outcome outcome_ = Outcome::kCompleted;
  std::string failure_;
  std::string error_;
  board::Cycles ended_at_ = 0;
  double wall_time_s_ = 0;
  std::vector<ReportContributor> contributors_;
};

}  // namespace kestrel::runner
