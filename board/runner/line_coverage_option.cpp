// --line-coverage FILE.json: with --elf, which lines of the firmware's sources the chip image
// executed, from the executed addresses and the ELF's line table (board/emulator/line_coverage.h),
// in gcovr's JSON format. `./kestrel check --coverage --elf` runs the scenarios with it and hands
// the files to gcovr, next to the native build's gcov data (docs/profiling.md).
//
// The ELF must carry a line table (the chip build for coverage, build/coverage/chip, compiles
// with -g); one without it, or --line-coverage without --elf, or an output that cannot be
// written, is refused before the run (exit 2). The run's other outputs are those of the same
// run without it.
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "board/emulator/emulator.h"
#include "board/emulator/line_coverage.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"

#ifndef KESTREL_SOURCE_DIR
#define KESTREL_SOURCE_DIR "."
#endif

namespace kestrel::runner {
namespace {

using board::emulator::LineCoverage;

class LineCoverageOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--line-coverage", path_,
                   "with --elf: the firmware's source lines the chip image executed, from its line table, as "
                   "gcovr JSON (./kestrel check --coverage --elf)")
        ->type_name("FILE.json");
  }

  void before_run(Run& run) override {
    if (path_.empty()) return;
    if (run.emulator() == nullptr) {
      throw InputError("--line-coverage: maps the chip image's executed addresses to lines, so it needs --elf");
    }
    run.files().add_output(path_, "--line-coverage");
    try {
      coverage_ = std::make_unique<LineCoverage>(run.emulator()->image().name(), KESTREL_SOURCE_DIR,
                                                 std::vector<std::string>{"apps/", "runtime/", "display/",
                                                                          "graphics/", "input/"});
    } catch (const board::emulator::ElfError& e) {
      throw InputError(std::string("--line-coverage: ") + e.what());
    }
    run.emulator()->add_observer(coverage_.get());
  }

  void after_run(Run&) override {
    if (!coverage_) return;
    write_file_atomically(path_, [this](std::ostream& out) { coverage_->write_gcovr_json(out); });
  }

 private:
  std::string path_;
  std::unique_ptr<LineCoverage> coverage_;
};

}  // namespace

KESTREL_RUNNER_OPTION("line-coverage", LineCoverageOption);

}  // namespace kestrel::runner
