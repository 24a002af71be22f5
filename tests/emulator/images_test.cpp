// The chip's images on their wired boards in this process: skipping identical passes of the
// scheduling loop changes nothing the board sees. Every pin's edges land at the same cycles, the
// serial line carries the same bytes and the panel holds the same pixels, with and without the
// skip. Moving over busy waits' turns and passes known to repeat changes nothing either, not even
// the emulator's counts; nor does stopping the core at breakpoints and on request and resuming.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/boards/wiring.h"
#include "board/core/board.h"
#include "board/emulator/emulator.h"
#include "board/mcu/uart.h"
#include "board/parts/ili9341.h"

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::emulator::ElfImage;
using kestrel::board::emulator::Emulator;

const std::string kChipImages = KESTREL_CHIP_IMAGES;
constexpr Cycles kSecond = 40'000'000;

struct Outcome {
  std::vector<std::vector<std::pair<Cycles, bool>>> edges;  // per pin
  std::string serial;
  std::uint64_t panel_hash = 0;
  std::string report;
  std::uint64_t skipped = 0;
  std::string counts;  // the emulator's
  std::uint64_t unseen_event_passes = 0;  // passes with unseen events moved over
  std::uint64_t caught_up_passes = 0;  // passes the core caught up on
  std::uint64_t straight_words = 0;  // register accesses straight from the translated code
  bool direct_registers = false;     // the core's registers were read where QEMU keeps them
};

struct Options {
  bool skipping = true;
  bool shortcuts = true;
  bool unseen_events = true;
  bool direct_words = true;  // word accesses to the registers straight from the translated code
  bool direct_registers = true;  // the core's registers read where QEMU keeps them
};

std::string counts_of(const kestrel::board::emulator::EmulationStats& s) {
  std::string text = std::to_string(s.instructions) + " instructions, " + std::to_string(s.blocks) + " blocks, " +
                     std::to_string(s.register_reads) + " reads, " + std::to_string(s.register_writes) +
                     " writes, " + std::to_string(s.waits) + " waits, " + std::to_string(s.skipped_passes) +
                     " passes skipped over " + std::to_string(s.skipped_cycles) + " cycles; interrupts";
  for (auto n : s.interrupts_taken) text += " " + std::to_string(n);
  return text;
}

Outcome run_image(const std::string& name, Cycles length, const Options& options) {
  const ElfImage image = ElfImage::read(kChipImages + "/" + name + ".elf");
  Board board(kestrel::board::ImageProperties{name, *image.config_words()});
  kestrel::boards::wire_image(name, board);
  for (auto* pin : board.pins().all()) pin->keep_history(true);
  Emulator emulator(board, image);
  emulator.set_idle_skipping(options.skipping);
  emulator.set_shortcuts(options.shortcuts);
  emulator.set_unseen_events(options.unseen_events);
  emulator.engine().set_direct_words(options.direct_words);
  emulator.engine().set_direct_registers(options.direct_registers);
  Outcome outcome;
  board.run([&] { emulator.run(); }, length);

  for (auto* pin : board.pins().all()) {
    auto& edges = outcome.edges.emplace_back();
    for (const auto& change : pin->history()) edges.emplace_back(change.at, change.level);
  }
  outcome.serial = board.device<kestrel::board::Uart2>().transmitted();
  if (const auto* panel = board.find_part<kestrel::board::Ili9341>()) {
    for (int row = 0; row < 320; ++row) {
      for (int column = 0; column < 240; ++column) {
        outcome.panel_hash = outcome.panel_hash * 1099511628211u + panel->memory(column, row);
      }
    }
  }
  nlohmann::json report;
  board.report(report);
  outcome.report = report.dump();
  outcome.skipped = emulator.stats().skipped_passes;
  outcome.counts = counts_of(emulator.stats());
  outcome.unseen_event_passes = emulator.idle_loop().unseen_event_passes();
  outcome.caught_up_passes = emulator.idle_loop().caught_up_passes();
  outcome.straight_words = emulator.engine().shortcuts().straight_words;
  outcome.direct_registers = emulator.engine().core_registers() != nullptr;
  return outcome;
}

void expect_same(const Outcome& a, const Outcome& b) {
  ASSERT_EQ(a.edges.size(), b.edges.size());
  for (std::size_t pin = 0; pin < a.edges.size(); ++pin) EXPECT_EQ(a.edges[pin], b.edges[pin]) << "pin #" << pin;
  EXPECT_EQ(a.serial, b.serial);
  EXPECT_EQ(a.panel_hash, b.panel_hash);
  EXPECT_EQ(a.report, b.report);
}

// Why a test of `name` cannot run (its chip image is missing), or empty.
std::string missing_elf(const std::string& name) {
  const std::string path = kChipImages + "/" + name + ".elf";
  if (std::filesystem::exists(path)) return "";
  return "no " + path + " (./kestrel target builds the chip images)";
}

struct ImageCase {
  const char* name;
  Cycles length;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class SkippingIdlePasses : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SkippingIdlePasses, ChangesNothingTheBoardSees) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(missing_elf(c.name), "");
  const Outcome skipped = run_image(c.name, c.length, Options{});
  Options every;
  every.skipping = false;
  const Outcome every_pass = run_image(c.name, c.length, every);
  EXPECT_GT(skipped.skipped, 1000u) << "the idle loop was never skipped over";
  EXPECT_EQ(every_pass.skipped, 0u);
  expect_same(skipped, every_pass);
}

// ventaro: the banner by DMA, a second of drawing and speed readings; corvale: past its first
// sleep and the alarm that wakes it; blink: the console and the LED on a bare board.
INSTANTIATE_TEST_SUITE_P(Images, SkippingIdlePasses,
                         ::testing::Values(ImageCase{"ventaro", 3 * kSecond / 2}, ImageCase{"corvale", 11 * kSecond},
                                           ImageCase{"blink", 3 * kSecond}),
                         [](const auto& info) { return std::string(info.param.name); });

// The turns of busy waits and the passes known to repeat, moved over, come out as if they ran:
// the board sees the same, and the emulator counts the same instructions, blocks and reads.
class MovingOverKnownWork : public ::testing::TestWithParam<ImageCase> {};

// Runs the case with every shortcut on and as `executing` says, and expects the same of both,
// the emulator's counts included; gives the two outcomes.
std::pair<Outcome, Outcome> moved_and_executed(const ImageCase& c, const Options& executing) {
  std::pair<Outcome, Outcome> runs{run_image(c.name, c.length, Options{}), run_image(c.name, c.length, executing)};
  expect_same(runs.first, runs.second);
  EXPECT_EQ(runs.first.counts, runs.second.counts);
  return runs;
}

TEST_P(MovingOverKnownWork, CountsAndChangesNothing) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(missing_elf(c.name), "");
  Options executing;
  executing.shortcuts = false;
  moved_and_executed(c, executing);
}

// hopwick: its parallel driver's start-up waits on the core timer (delay_ms), then the game.
const auto kEveryImage = ::testing::Values(ImageCase{"ventaro", 3 * kSecond / 2}, ImageCase{"corvale", 11 * kSecond},
                                           ImageCase{"hopwick", 3 * kSecond}, ImageCase{"blink", 3 * kSecond});
std::string image_name(const ::testing::TestParamInfo<ImageCase>& info) { return info.param.name; }
INSTANTIATE_TEST_SUITE_P(Images, MovingOverKnownWork, kEveryImage, image_name);

// Passes with events in them that the known pass cannot see (ventaro's PWM edges), moved over,
// and passes the core catches up on after an event it sees (the tick, a capture, the end of the
// run inside a pass) come out as if every such pass ran: the board sees the same and the
// emulator counts the same. The lengths end the runs at different cycles of a pass, so that
// the end of the run falls inside passes of every kind.
class MovingOverUnseenEvents : public ::testing::TestWithParam<ImageCase> {};

TEST_P(MovingOverUnseenEvents, CountsAndChangesNothing) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(missing_elf(c.name), "");
  Options executing;
  executing.unseen_events = false;
  const auto [moved, executed] = moved_and_executed(c, executing);
  EXPECT_GT(moved.unseen_event_passes, 0u) << "no pass with an event in it was moved over";
  EXPECT_GT(moved.caught_up_passes, 0u) << "the core never caught up with the board";
  EXPECT_EQ(executed.unseen_event_passes, 0u);
  EXPECT_EQ(executed.caught_up_passes, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, MovingOverUnseenEvents,
                         ::testing::Values(ImageCase{"ventaro", 3 * kSecond / 2},
                                           ImageCase{"ventaro", 3 * kSecond / 2 + 37},
                                           ImageCase{"ventaro", 3 * kSecond / 2 + 91},
                                           ImageCase{"ventaro", 2 * kSecond + 5003},
                                           ImageCase{"corvale", 11 * kSecond},
                                           ImageCase{"blink", 3 * kSecond}),
                         [](const auto& info) {
                           return std::string(info.param.name) + "_" + std::to_string(info.param.length);
                         });

// The images' word accesses to the registers, straight from the translated code to the board
// (unicorn_engine.h), come out as through QEMU's helpers: the board sees the same and the
// emulator counts the same.
class StraightWordAccesses : public ::testing::TestWithParam<ImageCase> {};

TEST_P(StraightWordAccesses, CountAndChangeNothing) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(missing_elf(c.name), "");
  Options helpers;
  helpers.direct_words = false;
  const auto [straight, through_helpers] = moved_and_executed(c, helpers);
  EXPECT_GT(straight.straight_words, 1000u);
  EXPECT_EQ(through_helpers.straight_words, 0u);
}

INSTANTIATE_TEST_SUITE_P(Images, StraightWordAccesses, kEveryImage, image_name);

// The core's registers read where QEMU keeps them (unicorn_engine.h) rather than through
// Unicorn's API, as the idle loop takes them at every visit of its head: the engine finds them
// there in every image, and the board sees the same and the emulator counts the same.
class CoreRegistersInQemusState : public ::testing::TestWithParam<ImageCase> {};

TEST_P(CoreRegistersInQemusState, ReadAsTheApiReadsThem) {
  const ImageCase& c = GetParam();
  ASSERT_EQ(missing_elf(c.name), "");
  Options api;
  api.direct_registers = false;
  const auto [direct, through_api] = moved_and_executed(c, api);
  EXPECT_TRUE(direct.direct_registers);
  EXPECT_FALSE(through_api.direct_registers);
}

INSTANTIATE_TEST_SUITE_P(Images, CoreRegistersInQemusState, kEveryImage, image_name);

}  // namespace
