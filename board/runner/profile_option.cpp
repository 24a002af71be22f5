// --profile FILE [--profile-trace FILE.json]: where the chip image's cycles go, in an --elf run
// (board/emulator/profiler.h; docs/profiling.md).
//
//   FILE          the table: every function with its calls, instructions, inclusive and
//                 exclusive cycles and their share of the run, then the interrupt handlers with
//                 their runs and longest run
//   FILE.folded   folded stacks, one "frame;frame;... cycles" line per stack, for flame graphs
//   FILE.json     (--profile-trace) a Chrome trace-event file: handler runs, main's calls (the
//                 threads), waits, sleeps and skipped passes on the simulated time line
//
// The profiler only watches the emulated core, so a profiled run's other outputs (report,
// pictures, serial, traces) are those of the same run without it. Both options need --elf; an
// output that cannot be written is refused before the run (exit 2).
#include <memory>
#include <string>

#include <CLI/CLI.hpp>

#include "board/emulator/emulator.h"
#include "board/emulator/profiler.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"

namespace kestrel::runner {
namespace {

using board::emulator::Profiler;

class ProfileOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--profile", path_,
                   "with --elf: where the chip image's cycles go, as a table in FILE and folded stacks in "
                   "FILE.folded (docs/profiling.md)")
        ->type_name("FILE");
    app.add_option("--profile-trace", trace_path_,
                   "with --elf: interrupts, threads, waits and sleeps on the simulated time line, as a Chrome "
                   "trace-event file for Perfetto or chrome://tracing")
        ->type_name("FILE.json");
  }

  void before_run(Run& run) override {
    if (path_.empty() && trace_path_.empty()) return;
    const char* option = path_.empty() ? "--profile-trace" : "--profile";
    if (run.emulator() == nullptr) {
      throw InputError(std::string(option) +
                       ": profiles the chip's image under emulation, so it needs --elf (./kestrel run " +
                       run.image().name + " --elf " + option + " ...)");
    }
    if (!path_.empty()) {
      run.files().add_output(path_, "--profile");
      run.files().add_output(path_ + ".folded", "--profile");
    }
    if (!trace_path_.empty()) run.files().add_output(trace_path_, "--profile-trace");
    board::emulator::Emulator& emulator = *run.emulator();
    profiler_ = std::make_unique<Profiler>(emulator.image(), emulator, run.now());
    profiler_->set_tracing(!trace_path_.empty());
  }

  void after_run(Run& run) override {
    if (!profiler_) return;
    profiler_->finish(run.ended_at());
    if (!path_.empty()) {
      write_file_atomically(path_, [this](std::ostream& out) { profiler_->write_table(out); });
      write_file_atomically(path_ + ".folded", [this](std::ostream& out) { profiler_->write_folded(out); });
    }
    if (!trace_path_.empty()) {
      write_file_atomically(trace_path_, [this](std::ostream& out) { profiler_->write_trace(out); });
    }
  }

 private:
  std::string path_;
  std::string trace_path_;
  std::unique_ptr<Profiler> profiler_;
};

}  // namespace

KESTREL_RUNNER_OPTION("profile", ProfileOption);

}  // namespace kestrel::runner
