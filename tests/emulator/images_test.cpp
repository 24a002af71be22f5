// The chip's images on their wired boards in this process: skipping identical passes of the
// scheduling loop changes nothing the board sees. Every pin's edges land at the same cycles, the
// serial line carries the same bytes and the panel holds the same pixels, with and without the
// skip.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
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
};

Outcome run_image(const std::string& name, Cycles length, bool skipping) {
  const ElfImage image = ElfImage::read(kChipImages + "/" + name + ".elf");
  Board board(kestrel::board::ImageProperties{name, *image.config_words()});
  kestrel::boards::wire_image(name, board);
  for (auto* pin : board.pins().all()) pin->keep_history(true);
  Emulator emulator(board, image);
  emulator.set_idle_skipping(skipping);
  board.run([&] { emulator.run(); }, length);

  Outcome outcome;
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
  return outcome;
}

struct ImageCase {
  const char* name;
  Cycles length;
};
void PrintTo(const ImageCase& c, std::ostream* os) { *os << c.name; }

class SkippingIdlePasses : public ::testing::TestWithParam<ImageCase> {};

TEST_P(SkippingIdlePasses, ChangesNothingTheBoardSees) {
  const ImageCase& c = GetParam();
  ASSERT_TRUE(std::filesystem::exists(kChipImages + "/" + c.name + ".elf"))
      << "no " << kChipImages << "/" << c.name << ".elf (./kestrel target builds the chip images)";
  const Outcome skipped = run_image(c.name, c.length, true);
  const Outcome every_pass = run_image(c.name, c.length, false);
  EXPECT_GT(skipped.skipped, 1000u) << "the idle loop was never skipped over";
  EXPECT_EQ(every_pass.skipped, 0u);
  ASSERT_EQ(skipped.edges.size(), every_pass.edges.size());
  for (std::size_t pin = 0; pin < skipped.edges.size(); ++pin) {
    EXPECT_EQ(skipped.edges[pin], every_pass.edges[pin]) << "pin #" << pin;
  }
  EXPECT_EQ(skipped.serial, every_pass.serial);
  EXPECT_EQ(skipped.panel_hash, every_pass.panel_hash);
  EXPECT_EQ(skipped.report, every_pass.report);
}

// ventaro: the banner by DMA, a second of drawing and speed readings; corvale: past its first
// sleep and the alarm that wakes it; blink: the console and the LED on a bare board.
INSTANTIATE_TEST_SUITE_P(Images, SkippingIdlePasses,
                         ::testing::Values(ImageCase{"ventaro", 3 * kSecond / 2}, ImageCase{"corvale", 11 * kSecond},
                                           ImageCase{"blink", 3 * kSecond}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
