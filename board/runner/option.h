// Command-line options added by features, each from its own source file.
//
//   class ScreenshotOption : public kestrel::runner::RunnerOption {
//     void add_to(CLI::App& app) override { app.add_option("--screenshot", path_, "..."); }
//     void before_run(Run& run) override { ... validate, connect to the board ... }
//     void after_run(Run& run) override { ... write outputs with write_file_atomically ... }
//     void report(const Run& run, nlohmann::json& report) const override { ... }
//     std::string path_;
//   };
//   KESTREL_RUNNER_OPTION("screenshot", ScreenshotOption);
//
// Every run creates a fresh instance of every registered option, adds them to the command line
// in the order of their registration names, and calls the hooks in that order:
//
//   add_to      declares the option(s) on the command line (CLI11); values land in members.
//   before_run  after the board is built and wired and the scenario is loaded, before the
//               firmware runs. Validate here and throw InputError for bad values (exit 2,
//               nothing is written); add the files the option reads and writes to
//               run.files(). Set up traces, listeners, events on the board.
//   after_run   after the run ended, whatever its outcome (also after a BoardError). Write the
//               option's outputs here, with write_file_atomically. May call run.fail().
//   report      adds the option's own fields to the report.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/runner/registration.h"

namespace CLI {
class App;
}

namespace kestrel::runner {

class Run;

class RunnerOption {
 public:
  virtual ~RunnerOption() = default;
  virtual void add_to(CLI::App& app) = 0;
  virtual void before_run(Run& /*run*/) {}
  virtual void after_run(Run& /*run*/) {}
  virtual void report(const Run& /*run*/, nlohmann::json& /*report*/) const {}
  // True when the option, as given, puts a person at the board (--window): the image's
  // default scenario is then not run unless --scenario names it. Asked after parsing.
  virtual bool interactive() const { return false; }
};

using OptionFactory = std::function<std::unique_ptr<RunnerOption>()>;

struct OptionRegistration {
  OptionRegistration(std::string_view name, OptionFactory factory);
};

// One fresh instance of every registered option, ordered by registration name.
std::vector<std::pair<std::string, std::unique_ptr<RunnerOption>>> make_registered_options();

}  // namespace kestrel::runner

#define KESTREL_RUNNER_OPTION(NAME, TYPE)                                                   \
  static const ::kestrel::runner::OptionRegistration KESTREL_RUNNER_UNIQUE(                 \
      kestrel_runner_option_)(NAME, []() -> std::unique_ptr<::kestrel::runner::RunnerOption> { \
        return std::make_unique<TYPE>();                                                    \
      })
