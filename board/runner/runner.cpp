#include "board/runner/runner.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/report.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"

namespace kestrel::runner {
namespace {

constexpr board::Cycles kDefaultLength = 10 * board::kSystemHz;

struct CommandLine {
  std::string for_text;
  bool for_given = false;
  std::string scenario;
  std::string report;
};

std::string footer() {
  return "A run ends after --for (default 10s), or after the last step of its scenario; with a\n"
         "scenario, --for caps it. A one-line summary of the run goes to standard error.\n"
         "Scenario steps: " + step_kinds() + ".\n"
         "Exit codes: 0 completed, 1 an expectation failed, 2 bad input (options, scenario,\n"
         "outputs), 3 the modelled system faulted (the report is still written, with \"error\").";
}

int run_checked(int argc, char** argv, const ImageEntry& image) {
  auto options = make_registered_options();

  CLI::App app{"Runs the " + image.name + " firmware on the virtual board, in simulated time.",
               image.name};
  CommandLine line;
  CLI::Option* for_option =
      app.add_option("--for", line.for_text, "simulated time to run: 500ms, 10s, 2h, 1.5s, 250us (default 10s)")
          ->type_name("DURATION");
  app.add_option("--scenario", line.scenario, "run the steps of a YAML scenario in simulated time")
      ->type_name("FILE.yaml");
  app.add_option("--report", line.report, "write the run's report as JSON")->type_name("FILE.json");
  for (auto& [name, option] : options) option->add_to(app);
  app.footer(footer());
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return kExitCompleted;
  } catch (const CLI::ParseError& e) {
    throw InputError(std::string(e.what()) + " ('" + image.name + " --help' lists the options)");
  }
  line.for_given = for_option->count() > 0;

  bool interactive = false;
  for (const auto& [name, option] : options) interactive = interactive || option->interactive();
  if (line.scenario.empty() && !interactive) line.scenario = image.default_scenario;
  board::Cycles limit = line.scenario.empty() ? kDefaultLength : Run::kNoLimit;
  if (line.for_given) {
    const auto cycles = parse_duration(line.for_text);
    if (!cycles) {
      throw InputError("--for: '" + line.for_text + "' is not a duration (" +
                       std::string(kDurationHint) + ")");
    }
    limit = *cycles;
  }
  if (!line.report.empty()) check_output_path(line.report, "--report");

  board::Board board(board::ImageProperties{image.name, image.devcfg});
  if (image.wire) {
    try {
      image.wire(board);
    } catch (const board::BoardError& e) {
      std::cerr << image.name << ": board error while wiring the board: " << e.what() << '\n';
      return kExitBoardError;
    }
  }
  Run run(image, board);
  run.set_limit(limit);
  run.set_limit_given(line.for_given);

  std::unique_ptr<Scenario> scenario;
  if (!line.scenario.empty()) {
    scenario = Scenario::load(line.scenario, run);
    run.set_scenario(scenario.get());
  }
  try {
    for (auto& [name, option] : options) option->before_run(run);
  } catch (...) {
    options.clear();  // what they connected to the board (the emulator) goes before the board
    throw;
  }

  // The run: the firmware's main (or what an option put in its place) on this thread, in
  // simulated time, until the board ends it.
  if (scenario) scenario->start();
  run.set_running(true);
  const auto wall_start = std::chrono::steady_clock::now();
  try {
    board.run(run.entry(), run.limit());
  } catch (const board::BoardError& e) {
    run.set_error(e.what());
  }
  const std::chrono::duration<double> wall = std::chrono::steady_clock::now() - wall_start;
  run.set_running(false);
  run.set_wall_time_s(wall.count());
  run.set_ended_at(board.now());

  bool outputs_failed = false;
  for (auto& [name, option] : options) {
    try {
      option->after_run(run);
    } catch (const InputError& e) {
      std::cerr << image.name << ": " << e.what() << '\n';
      outputs_failed = true;
    }
  }
  if (!line.report.empty()) {
    try {
      write_file_atomically(line.report, build_report(run, scenario.get(), options).dump(2) + "\n");
    } catch (const InputError& e) {
      std::cerr << image.name << ": " << e.what() << '\n';
      outputs_failed = true;
    }
  }
  std::cerr << summary_line(run, scenario.get()) << '\n';

  switch (run.outcome()) {
    case Outcome::kError: return kExitBoardError;
    case Outcome::kFailed: return kExitExpectationFailed;
    case Outcome::kCompleted: break;
  }
  return outputs_failed ? kExitBadInput : kExitCompleted;
}

}  // namespace

int run_image(int argc, char** argv, const ImageEntry& image) {
  try {
    if (!image.main) throw std::logic_error("the image has no main");
    return run_checked(argc, argv, image);
  } catch (const InputError& e) {
    std::cerr << image.name << ": " << e.what() << '\n';
    return kExitBadInput;
  } catch (const board::BoardError& e) {
    std::cerr << image.name << ": board error: " << e.what() << '\n';
    return kExitBoardError;
  } catch (const std::exception& e) {
    std::cerr << image.name << ": internal error: " << e.what() << '\n';
    return kExitBoardError;
  }
}

}  // namespace kestrel::runner
