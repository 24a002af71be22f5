// The runs of ./kestrel check: each scenario on its image's executable, in a folder of its own,
// several at once, and what each run's exit code and report say.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "board/check/suite.h"

namespace kestrel::check {

struct RunResult {
  enum class Verdict { kPassed, kFailed, kBoardError, kBadInput };
  Verdict verdict = Verdict::kBadInput;
  int exit_code = -1;
  double sim_time_s = 0;
  double wall_time_s = 0;  // from the start of its process to its end
  std::string message;  // the failed step, the board error, or the bad input (one line)
  std::string stderr_text;
  std::vector<std::string> outputs;  // the files in it, sorted
};

struct RunSettings {
  std::string bin_dir;        // holds the images' executables
  std::string outputs_dir;    // each run gets a folder under it, named after its scenario's path
  std::vector<std::string> image_options;  // given to every run (e.g. --elf)
  unsigned processes = 1;
};

// The folder under `outputs_dir` that holds the outputs of `file`'s run.
std::string run_folder(const std::string& outputs_dir, const ScenarioFile& file);

// Runs every file, at most settings.processes at once. `on_result` is called for each file in
// the order of `files` (as soon as it and every file before it have finished).
std::vector<RunResult> run_all(const std::vector<ScenarioFile>& files, const RunSettings& settings,
                               const std::function<void(std::size_t, const RunResult&)>& on_result);

}  // namespace kestrel::check
