// --elf [FILE]: runs the chip's own image instead of the natively compiled firmware. The image
// executes instruction by instruction under CPU emulation (board/emulator) against the same
// wired board, so scenarios, the report, screenshots, traces, serial endpoints and the window
// work as in a native run. Without FILE it runs this image's ELF from the chip build.
//
// The file is read and checked in before_run, so a bad ELF is refused (exit 2) before
// anything runs or is written. Its configuration words must be the image's: the board's clocks
// were set up from those. Its note .note.kestrel.image must name this image: the board is wired
// for it.
//
// --gdb PORT debugs the emulated image with gdb (gdb_option.h).
//
// Report: "emulation" with the ELF and the work done (instructions, blocks, register reads and
// writes, waits, and the identical passes of the scheduling loop skipped over and the simulated
// time they took); "interrupts" counts the interrupts the emulated core took.
#include <cstdio>
#include <memory>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "board/emulator/emulator.h"
#include "board/runner/errors.h"
#include "board/runner/gdb_option.h"
#include "board/runner/option.h"
#include "board/runner/run.h"

#ifndef KESTREL_CHIP_IMAGE_DIR
#define KESTREL_CHIP_IMAGE_DIR "build/chip/images"
#endif

namespace kestrel::runner {
namespace {

using board::emulator::ElfError;
using board::emulator::ElfImage;
using board::emulator::EmulationStats;
using board::emulator::Emulator;

std::string config_text(const std::array<std::uint32_t, 4>& words) {
  std::string text;
  for (std::uint32_t word : words) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%s0x%08X", text.empty() ? "" : " ", word);
    text += hex;
  }
  return text;
}

class ElfOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    option_ = app.add_option("--elf", path_,
                             "run the chip's image under CPU emulation instead of the native firmware: "
                             "FILE, or without it this image's ELF from the chip build (" KESTREL_CHIP_IMAGE_DIR ")")
                  ->expected(0, 1)
                  ->type_name("[FILE.elf]");
    gdb_.add_to(app, option_);
  }

  void before_run(Run& run) override {
    if (option_ == nullptr || option_->count() == 0) return;
    const bool default_path = path_.empty();
    if (default_path) path_ = std::string(KESTREL_CHIP_IMAGE_DIR) + "/" + run.image().name + ".elf";
    run.files().add_input(path_, "--elf");
    std::unique_ptr<ElfImage> image;
    try {
      image = std::make_unique<ElfImage>(ElfImage::read(path_));
    } catch (const ElfError& e) {
      std::string message = std::string("--elf: ") + e.what();
      if (default_path) message += " (build the chip images with ./kestrel target, or give --elf a file)";
      throw InputError(message);
    }
    const auto words = image->config_words();
    if (!words) {
      throw InputError("--elf: " + path_ + ": programs no configuration words (DEVCFG0..3 at the end of boot flash)");
    }
    if (*words != run.board().image().devcfg) {
      throw InputError("--elf: " + path_ + ": its configuration words (DEVCFG0..3 " + config_text(*words) +
                       ") are not " + run.image().name + "'s (" + config_text(run.board().image().devcfg) +
                       "); run an ELF with the image it was built from");
    }
    // Images can share their configuration words (ventaro and hopwick do), not their boards.
    const auto& made_for = image->image_name();
    if (!made_for) {
      throw InputError("--elf: " + path_ + ": names no image (it has no .note.kestrel.image); the chip build's " +
                       "images name theirs (./kestrel target)");
    }
    if (*made_for != run.image().name) {
      throw InputError("--elf: " + path_ + ": an image of " + *made_for + ", not of " + run.image().name +
                       "; run it on its own board (./kestrel run " + *made_for + " --elf FILE)");
    }
    emulator_ = std::make_unique<Emulator>(run.board(), *image);
    run.set_emulator(emulator_.get());
    gdb_.before_run(run, *emulator_);
    run.set_entry([this] { emulator_->run(); });
  }

  void after_run(Run& run) override {
    if (!emulator_) return;
    gdb_.after_run(run);
    stats_ = emulator_->stats();
    ran_ = true;
    run.set_emulator(nullptr);
    emulator_.reset();  // while the board is still there
  }

  void report(const Run&, nlohmann::json& report) const override {
    if (!ran_) return;
    nlohmann::json interrupts = nlohmann::json::object();
    for (std::size_t v = 0; v < stats_.interrupts_taken.size(); ++v) {
      if (stats_.interrupts_taken[v] != 0) interrupts[std::to_string(v)] = stats_.interrupts_taken[v];
    }
    report["interrupts"] = interrupts;
    report["emulation"] = {{"elf", path_},
                           {"instructions", stats_.instructions},
                           {"blocks", stats_.blocks},
                           {"register_reads", stats_.register_reads},
                           {"register_writes", stats_.register_writes},
                           {"waits", stats_.waits},
                           {"skipped_passes", stats_.skipped_passes},
                           {"skipped_s", static_cast<double>(stats_.skipped_cycles) / board::kSystemHz}};
  }

 private:
  CLI::Option* option_ = nullptr;
  std::string path_;
  std::unique_ptr<Emulator> emulator_;
  GdbOption gdb_;  // debugs emulator_, so it goes first
  EmulationStats stats_;
  bool ran_ = false;
};

}  // namespace

KESTREL_RUNNER_OPTION("elf", ElfOption);

}  // namespace kestrel::runner
