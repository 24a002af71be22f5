#include "board/runner/runner.h"

#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/junit_case.h"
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
  std::string junit;
};

std::string footer() {
  return "--for sets the run's length, with or without a scenario: the steps play inside it, and a\n"
         "scenario that would go on past it is cut (the summary says where). Without --for a run\n"
         "with a scenario ends after its last step, and one without lasts 10s. A one-line summary\n"
         "of the run goes to standard error.\n"
         "Scenario steps: " + step_kinds() + ".\n"
         "Exit codes: 0 completed, 1 an expectation failed, 2 bad input (options, scenario,\n"
         "outputs), 3 the modelled system faulted (the report is still written, with \"error\").";
}

// An option given an empty value (--report "", --elf "", --serial=) would otherwise be taken
// as not given, or as given without a value.
void refuse_empty_values(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const std::string_view before = i > 1 ? std::string_view(argv[i - 1]) : std::string_view();
    if (arg.empty() && before.starts_with("-") && before.find('=') == std::string_view::npos) {
      throw InputError(std::string(before) + ": the value is empty");
    }
    if (arg.empty()) throw InputError("argument " + std::to_string(i) + " is empty");
    if (arg.starts_with("--") && arg.ends_with("=")) {
      throw InputError(std::string(arg.substr(0, arg.size() - 1)) + ": the value is empty");
    }
  }
}

int run_checked(int argc, char** argv, const ImageEntry& image) {
  // The board outlives the options: an option may hold what reaches into the board (the
  // emulator of --elf), also when a later option refuses its input before the run.
  board::Board board(board::ImageProperties{image.name, image.devcfg});
  auto options = make_registered_options();

  CLI::App app{"Runs the " + image.name + " firmware on the virtual board, in simulated time.",
               image.name};
  CommandLine line;
  CLI::Option* for_option =
      app.add_option("--for", line.for_text,
                     "simulated time to run, with or without a scenario: 500ms, 10s, 2h, 1.5s, 250us "
                     "(without it: 10s, or until the scenario's last step)")
          ->type_name("DURATION");
  app.add_option("--scenario", line.scenario, "run the steps of a YAML scenario in simulated time")
      ->type_name("FILE.yaml");
  app.add_option("--report", line.report, "write the run's report as JSON")->type_name("FILE.json");
  app.add_option("--junit", line.junit, "write the run as a JUnit XML test case, for CI test reports")
      ->type_name("FILE.xml");
  for (auto& [name, option] : options) option->add_to(app);
  app.footer(footer());
  try {
    refuse_empty_values(argc, argv);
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
    if (!cycles) throw InputError("--for: " + duration_problem(line.for_text));
    limit = *cycles;
  }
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
  if (!line.scenario.empty()) run.files().add_input(line.scenario, "--scenario");
  if (!line.report.empty()) run.files().add_output(line.report, "--report");
  if (!line.junit.empty()) run.files().add_output(line.junit, "--junit");

  std::unique_ptr<Scenario> scenario;
  if (!line.scenario.empty()) {
    scenario = Scenario::load(line.scenario, run);
    run.set_scenario(scenario.get());
  }
  try {
    for (auto& [name, option] : options) option->before_run(run);
  } catch (...) {
    options.clear();  // while the board they connected to is still there (--elf's emulator)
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
  // The screenshots still being written (outside the run's wall time, like every output
  // written after the run), before anything else is written or said.
  run.finish_outputs();

  bool outputs_failed = !run.output_failures().empty();
  for (const std::string& message : run.output_failures()) std::cerr << image.name << ": " << message << '\n';
  // Each output written after the run: a failure is said and the run exits 2, the others go on.
  const auto write_output = [&](const auto& write) {
    try {
      write();
    } catch (const InputError& e) {
      std::cerr << image.name << ": " << e.what() << '\n';
      outputs_failed = true;
    }
  };
  for (auto& [name, option] : options) write_output([&] { option->after_run(run); });
  if (!line.report.empty()) {
    write_output([&] {
      write_file_atomically(line.report, build_report(run, scenario.get(), options).dump(2) + "\n");
    });
  }
  if (!line.junit.empty()) {
    // Last, so that it lists every output the run wrote.
    write_output([&] {
      write_file_atomically(line.junit, junit::to_xml(image.name, {junit_case(run, scenario.get())}));
    });
  }
  std::cerr << summary_line(run, scenario.get()) << '\n';

  const int code = exit_code(run.outcome());
  return outputs_failed && code == kExitCompleted ? kExitBadInput : code;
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
