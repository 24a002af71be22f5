// A scenario: the steps of a YAML file, parsed in full before the run, then run one after the
// other in simulated time (see scenario_step.h for the file format and for adding step kinds).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/core/scheduler.h"
#include "board/runner/scenario_step.h"

namespace kestrel::runner {

class Run;

class Scenario {
 public:
  // Parses the whole file, a list of steps or a map of name, image and steps (scenario_form.h).
  // Throws InputError naming the file, line and step of the first problem: a file that cannot
  // be read, a folder, a file larger than a scenario can be, YAML that does not parse, a key
  // that is not a plain value or is given twice in one map, a scenario for another image, an
  // item that is not a step, an unknown step kind, a bad value, times that add up to more than
  // the board's clock counts. Nothing else is thrown (fuzz/scenario_fuzz.cpp checks that).
  static std::unique_ptr<Scenario> load(const std::string& path, Run& run);
  // The same for the text of a file (`path` names it in messages).
  static std::unique_ptr<Scenario> parse(const std::string& text, const std::string& path, Run& run);

  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;
  ~Scenario();

  const std::string& file() const { return file_; }
  // The scenario's name, when the file gives one (its map form's 'name'); empty otherwise.
  const std::string& name() const { return name_; }
  std::size_t size() const { return entries_.size(); }
  const StepOrigin& origin(std::size_t position) const { return entries_.at(position).origin; }

  // Starts the first step at the current cycle (from a board event; call before Board::run).
  void start();

  // Steps that have completed, and whether all have.
  std::size_t completed() const { return completed_; }
  bool finished() const { return completed_ == entries_.size(); }
  // The cycle at which the last step completed (when finished).
  board::Cycles finished_at() const { return finished_at_; }
  // The step that was running when the run ended, if it had not completed; nullptr otherwise.
  const StepOrigin* unfinished() const;

  // The report's "scenario" section.
  void report(nlohmann::json& report) const;

 private:
  friend class StepContext;
  struct Entry {
    StepOrigin origin;
    std::unique_ptr<Step> step;
  };

  Scenario(std::string file, Run& run);
  void advance();
  void step_done(std::size_t position);

  std::string file_;
  std::string name_;
  Run& run_;
  std::vector<Entry> entries_;
  std::vector<std::unique_ptr<StepContext>> contexts_;
  std::size_t completed_ = 0;
  std::size_t next_ = 0;
  bool pending_ = false;
  board::Cycles finished_at_ = 0;
  board::Event advance_event_;
};

}  // namespace kestrel::runner
