// The ILI9341 controller core fed bytes directly, as any front end feeds it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "board/core/scheduler.h"
#include "board/parts/ili9341.h"

using kestrel::board::Cycles;
using kestrel::board::Ili9341;
using kestrel::board::PanelView;
using kestrel::board::Scheduler;

namespace {

constexpr Cycles kMs = 40000;

class Controller : public ::testing::Test {
 protected:
  Controller() : panel(clock) {
    clock.advance(10 * kMs);
    panel.reset();
    clock.advance(10 * kMs);
    send(0x11);
    clock.advance(10 * kMs);
    send(0x3A, {0x55});
  }
  void send(std::uint8_t command, std::vector<std::uint8_t> data = {}) {
    panel.command(command);
    for (std::uint8_t b : data) panel.data(b);
  }
  void window(int x0, int y0, int x1, int y1) {
    send(0x2A, {hi(x0), lo(x0), hi(x1), lo(x1)});
    send(0x2B, {hi(y0), lo(y0), hi(y1), lo(y1)});
  }
  void pixels(std::vector<std::uint16_t> words, std::uint8_t command = 0x2C) {
    panel.command(command);
    for (std::uint16_t w : words) {
      panel.data(static_cast<std::uint8_t>(w >> 8));
      panel.data(static_cast<std::uint8_t>(w));
    }
  }
  static std::uint8_t hi(int v) { return static_cast<std::uint8_t>((v >> 8) & 0xFF); }
  static std::uint8_t lo(int v) { return static_cast<std::uint8_t>(v & 0xFF); }

  Scheduler clock;
  Ili9341 panel;
};

TEST_F(Controller, MemoryAccessControlMapsCountersOntoMemoryExchangeFirst) {
  struct Case {
    std::uint8_t madctl;
    int column, row;  // where logical column 10, page 20 lands
  };
  const Case cases[] = {
      {0x00, 10, 20},   {0x40, 229, 20},  {0x80, 10, 299},  {0xC0, 229, 299},
      {0x20, 20, 10},   {0x60, 219, 10},  {0xA0, 20, 309},  {0xE0, 219, 309},
      {0x48, 229, 20},  {0xE8, 219, 309}, {0x28, 20, 10},   {0x88, 10, 299},
      {0x04, 10, 20},   {0x10, 10, 20},   // refresh order bits do not move memory writes
  };
  std::uint16_t word = 1;
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.madctl));
    send(0x36, {c.madctl});
    window(10, 20, 10, 20);
    pixels({word});
    EXPECT_EQ(panel.memory(c.column, c.row), word);
    ++word;
  }
}

TEST_F(Controller, TheWindowFillsRowByRowAndWrapsToItsStart) {
  window(5, 7, 7, 8);  // 3 x 2
  pixels({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(panel.memory(5, 7), 7);  // wrapped over the first two
  EXPECT_EQ(panel.memory(6, 7), 8);
  EXPECT_EQ(panel.memory(7, 7), 3);
  EXPECT_EQ(panel.memory(5, 8), 4);
  EXPECT_EQ(panel.memory(7, 8), 6);
  EXPECT_EQ(panel.memory(8, 7), 0) << "nothing outside the window";

  // Write continue goes on from where the last write stopped; memory write restarts.
  pixels({9}, 0x3C);
  EXPECT_EQ(panel.memory(7, 7), 9);
  pixels({10});
  EXPECT_EQ(panel.memory(5, 7), 10);
}

TEST_F(Controller, PixelsOutsideTheMemoryAreDroppedWithoutWrappingOntoIt) {
  struct Case {
    const char* name;
    std::uint8_t madctl;
    int x0, y0, x1, y1;
    std::uint64_t written, dropped;
  };
  const Case cases[] = {
      {"start at -2 as a 16-bit two's complement", 0x00, 0xFFFE, 0, 1, 0, 2, 2},
      {"columns past 239", 0x00, 238, 0, 241, 0, 2, 2},
      {"rows past 319", 0x00, 0, 318, 0, 321, 2, 2},
      {"exchanged: columns run to 319", 0x20, 318, 0, 321, 0, 2, 2},
      {"mirrored start at -1", 0xE8, 0xFFFF, 0, 0, 0, 1, 1},
      {"mirrored columns past 239", 0x40, 238, 0, 241, 0, 2, 2},
      {"mirrored rows past 319", 0x80, 0, 318, 0, 321, 2, 2},
      {"exchanged: pages run to 239", 0x20, 0, 238, 0, 241, 2, 2},
      {"exchanged and mirrored: columns past 319", 0xE0, 318, 5, 321, 5, 2, 2},
      {"exchanged and mirrored: pages past 239", 0xE0, 0, 238, 0, 241, 2, 2},
      {"exchanged and mirrored: start at -1", 0xE0, 0xFFFF, 0xFFFF, 0, 0, 1, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    send(0x36, {c.madctl});
    window(c.x0, c.y0, c.x1, c.y1);
    const auto written = panel.pixels_written();
    const auto dropped = panel.pixels_dropped();
    std::vector<std::uint16_t> words(c.written + c.dropped, 0x7777);
    pixels(words);
    EXPECT_EQ(panel.pixels_written() - written, c.written);
    EXPECT_EQ(panel.pixels_dropped() - dropped, c.dropped);
  }
  // Nothing wrapped to the far edges.
  EXPECT_EQ(panel.memory(239, 0), 0x7777) << "the 'columns past 239' case";
  EXPECT_EQ(panel.memory(0, 0), 0x7777);
  for (int r = 1; r < 318; ++r) EXPECT_EQ(panel.memory(239, r), 0) << r;
}

TEST_F(Controller, PixelFormatsDecideHowManyBytesMakeAPixel) {
  window(0, 0, 0, 0);
  send(0x3A, {0x66});  // 18 bits: three bytes, colour in the top six bits of each
  send(0x2C, {0xFC, 0x00, 0x84});
  EXPECT_EQ(panel.memory(0, 0), 0xF810);
  EXPECT_EQ(panel.bits_per_pixel(), 18);

  send(0x3A, {0x07});  // not a format the controller writes pixels in
  send(0x2C, {0x12, 0x34});
  EXPECT_EQ(panel.memory(0, 0), 0xF810);
  EXPECT_EQ(panel.bits_per_pixel(), 0);
  nlohmann::json report;
  panel.report(report);
  EXPECT_EQ(report["panel"]["pixel_format"], 0x07);
  EXPECT_EQ(report["panel"]["bits_per_pixel"], nullptr);
  EXPECT_EQ(report["panel"]["pixel_bytes_unformatted"], 2);
}

TEST_F(Controller, UnknownCommandsAreCountedTheirDataIgnoredAndNothingElseDisturbed) {
  window(3, 3, 3, 3);
  send(0x05, {0x99, 0x98});
  send(0xFE);
  send(0x05);
  pixels({0x4242});
  EXPECT_EQ(panel.memory(3, 3), 0x4242);
  EXPECT_EQ(panel.unknown_commands(), 3u);
  nlohmann::json report;
  panel.report(report);
  EXPECT_EQ(report["panel"]["unknown_command_codes"]["0x05"], 2);
  EXPECT_EQ(report["panel"]["unknown_command_codes"]["0xFE"], 1);
  EXPECT_EQ(report["panel"]["stray_data_bytes"], 2);
}

TEST_F(Controller, ExtraParameterBytesAreIgnoredAndShortListsAccepted) {
  send(0x36, {0x48, 0x99});  // one parameter; the second byte changes nothing
  EXPECT_EQ(panel.memory_access_control(), 0x48);
  send(0xB6, {0x08, 0x82, 0x27});  // three of its four parameters, as the start-up sends it
  send(0xEF, {0x03, 0x80, 0x02});  // undocumented, sent by the start-up
  EXPECT_EQ(panel.unknown_commands(), 0u);
  nlohmann::json report;
  panel.report(report);
  EXPECT_EQ(report["panel"]["excess_parameter_bytes"], 1);
}

TEST_F(Controller, ResetsRestoreTheRegistersAndKeepTheMemory) {
  window(1, 1, 1, 1);
  pixels({0xBEEF});
  send(0x36, {0xE8});
  send(0x29);
  send(0x21);
  for (int way = 0; way < 2; ++way) {
    SCOPED_TRACE(way == 0 ? "software reset" : "hardware reset");
    if (way == 0) {
      send(0x01);
    } else {
      panel.set_reset_line(false);
      clock.advance(400);  // 10 us
      panel.set_reset_line(true);
    }
    EXPECT_TRUE(panel.asleep());
    EXPECT_FALSE(panel.display_on());
    EXPECT_FALSE(panel.inverted());
    EXPECT_EQ(panel.memory_access_control(), 0x00);
    EXPECT_EQ(panel.pixel_format(), 0x66);
    EXPECT_EQ(panel.memory(1, 1), 0xBEEF);
    clock.advance(10 * kMs);
    send(0x36, {0xE8});
    send(0x29);
  }
}

TEST_F(Controller, ResetLineHoldsOffInputAndOnlyAPulseOfTenMicrosecondsResets) {
  const auto resets = panel.hardware_resets();
  panel.set_reset_line(false);
  send(0x29);
  EXPECT_FALSE(panel.display_on()) << "nothing is taken while RESX is low";
  clock.advance(200);  // 5 us
  panel.set_reset_line(true);
  EXPECT_EQ(panel.hardware_resets(), resets);
  panel.set_reset_line(false);
  clock.advance(400);
  panel.set_reset_line(true);
  EXPECT_EQ(panel.hardware_resets(), resets + 1);
}

TEST_F(Controller, CommandsSentBeforeTheControllerIsReadyAreCountedButTakeEffect) {
  EXPECT_EQ(panel.timing_violations(), 0u);
  panel.reset();
  clock.advance(4 * kMs);
  send(0x11);  // 4 ms after reset
  EXPECT_FALSE(panel.asleep());
  clock.advance(2 * kMs);
  send(0x29);  // 2 ms after sleep out
  clock.advance(50 * kMs);
  send(0x10);  // sleep in 52 ms after sleep out
  EXPECT_TRUE(panel.asleep());
  EXPECT_EQ(panel.timing_violations(), 3u);
  nlohmann::json report;
  panel.report(report);
  ASSERT_EQ(report["panel"]["timing_notes"].size(), 3u);
  EXPECT_NE(report["panel"]["timing_notes"][2].get<std::string>().find("120 ms after sleep out"), std::string::npos);
}

TEST_F(Controller, ReadsAnswerAfterADummyByte) {
  struct Case {
    std::uint8_t command;
    std::vector<std::uint8_t> answer;
  };
  send(0x36, {0x48});
  send(0x29);
  const Case cases[] = {
      {0xD3, {0x00, 0x00, 0x93, 0x41}},
      {0x0B, {0x00, 0x48}},
      {0x0C, {0x00, 0x55}},
      {0x0A, {0x00, 0x9C}},  // booster on, sleep out, normal mode, display on
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.command));
    panel.command(c.command);
    std::vector<std::uint8_t> got;
    for (std::size_t i = 0; i < c.answer.size(); ++i) got.push_back(panel.read());
    EXPECT_EQ(got, c.answer);
  }
  // Memory reads give 18-bit pixels, one byte per colour in its top six bits.
  send(0x36, {0x00});
  window(2, 2, 3, 2);
  pixels({0xF800, 0x07FF});
  panel.command(0x2E);
  std::vector<std::uint8_t> got;
  for (int i = 0; i < 7; ++i) got.push_back(panel.read());
  EXPECT_EQ(got, (std::vector<std::uint8_t>{0x00, 0xFC, 0x00, 0x00, 0x00, 0xFC, 0xFC}));
}

TEST_F(Controller, AViewerSeesColoursThroughTheBgrFilter) {
  struct Case {
    std::uint8_t madctl;
    bool inverted;
    std::uint16_t word;
    std::array<std::uint8_t, 3> seen;
  };
  const Case cases[] = {
      {0x08, false, 0xF800, {255, 0, 0}},     {0x00, false, 0xF800, {0, 0, 255}},
      {0x08, false, 0x001F, {0, 0, 255}},     {0x08, false, 0x07E0, {0, 255, 0}},
      {0xE8, false, 0xFFE0, {255, 255, 0}},   {0x08, true, 0xF800, {0, 255, 255}},
      {0x08, false, 0x8410, {132, 130, 132}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.word);
    send(0x36, {c.madctl});
    send(c.inverted ? 0x21 : 0x20);
    EXPECT_EQ(panel.seen_rgb(c.word), c.seen);
  }
}

TEST_F(Controller, PicturesTurnTheMemoryAsMountedAndAsTheGlass) {
  // What is drawn after E8h reads upright in the mounted view; after 48h in the glass view.
  struct Case {
    std::uint8_t madctl;
    PanelView view;
    int width, height;
  };
  const Case cases[] = {{0xE8, PanelView::Mounted, 320, 240}, {0x48, PanelView::Glass, 240, 320}};
  for (const auto& c : cases) {
    send(0x36, {c.madctl});
    window(0, 0, c.width - 1, c.height - 1);
    std::vector<std::uint16_t> words;
    for (int y = 0; y < c.height; ++y) {
      for (int x = 0; x < c.width; ++x) words.push_back(static_cast<std::uint16_t>(x * 7 + y * 3));
    }
    pixels(words);
    const auto picture = panel.picture(c.view);
    ASSERT_EQ(picture.width, c.width);
    ASSERT_EQ(picture.height, c.height);
    for (int y = 0; y < c.height; y += 13) {
      for (int x = 0; x < c.width; x += 11) EXPECT_EQ(picture.at(x, y), x * 7 + y * 3) << x << "," << y;
    }
  }
}


// The cycle of the bus's last byte, which wait-panel-idle waits after: none before the first
// byte, and a byte at cycle 0 is one (the core keeps "none" as a cycle the clock never reaches).
TEST(ControllerActivity, TheLastBusActivityIsNoneBeforeTheFirstByteAndCycleZeroCounts) {
  Scheduler clock;
  Ili9341 panel(clock);
  EXPECT_EQ(panel.last_bus_activity(), std::nullopt);
  panel.command(0x00);  // a no-op at cycle 0, taken before the controller is ready
  EXPECT_EQ(panel.last_bus_activity(), std::optional<Cycles>(0));
  clock.advance(7);
  panel.data16(0x1234);  // data that no command takes
  EXPECT_EQ(panel.last_bus_activity(), std::optional<Cycles>(7));
}

// A front end may hand the core a 16-bit data word whole (data16); the core must take it as the
// two bytes it stands for in every state, not only in the middle of a 16-bit memory write.
TEST(ControllerWords, ADataWordActsAsItsTwoBytesInEveryState) {
  enum Kind { Command, Byte, Word };
  struct Step {
    Kind kind;
    std::uint16_t value;
  };
  struct Case {
    const char* what;
    std::vector<Step> steps;
  };
  const std::vector<Case> cases = {
      {"pixels of a 16-bit memory write", {{Command, 0x2C}, {Word, 0x1234}, {Word, 0xF800}}},
      {"a word after an odd byte straddles two pixels",
       {{Command, 0x2C}, {Byte, 0x12}, {Word, 0x3456}, {Word, 0x7800}}},
      {"words as the parameters of the column and page address set",
       {{Command, 0x2A}, {Word, 0x0001}, {Word, 0x0002}, {Command, 0x2B}, {Word, 0x0001},
        {Word, 0x0001}, {Command, 0x2C}, {Word, 0xAAAA}, {Word, 0x5555}, {Word, 0x0F0F}}},
      {"pixels of an 18-bit memory write",
       {{Command, 0x3A}, {Byte, 0x66}, {Command, 0x2C}, {Word, 0xFC00}, {Word, 0x84FC}}},
      {"data with no command taking it", {{Word, 0xBEEF}}},
      {"memory write continue", {{Command, 0x2C}, {Word, 0x0001}, {Command, 0x3C}, {Word, 0x0002}}},
      {"a coordinate word that straddles the start and the end",
       {{Command, 0x2A}, {Byte, 0x00}, {Word, 0x0100}, {Byte, 0x02}, {Command, 0x2B}, {Word, 0x0000},
        {Byte, 0x00}, {Byte, 0x01}, {Command, 0x2C}, {Word, 0xAAAA}, {Word, 0x5555}, {Word, 0x0F0F}}},
      {"words beyond the parameters a command takes",
       {{Command, 0x2A}, {Word, 0x0000}, {Word, 0x0001}, {Word, 0x0002}, {Command, 0x2B}, {Byte, 0x00},
        {Byte, 0x00}, {Byte, 0x00}, {Word, 0x0001}, {Command, 0x2C}, {Word, 0x1234}}},
      {"words as the parameters of other commands",
       {{Command, 0xCB}, {Word, 0x392C}, {Word, 0x0034}, {Word, 0x0200}, {Command, 0x36}, {Word, 0x0048},
        {Command, 0x2C}, {Word, 0x1234}, {Word, 0x5678}}},
      {"a word for an unknown command and for a read", {{Command, 0xFE}, {Word, 0x1234}, {Command, 0x09}, {Word, 0x0001}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scheduler clock;
    Ili9341 by_word(clock);
    Ili9341 by_byte(clock);
    auto both = [&](auto&& f) {
      f(by_word);
      f(by_byte);
    };
    both([](Ili9341& p) { p.reset(); });
    clock.advance(10 * kMs);
    both([](Ili9341& p) { p.command(0x11); });
    clock.advance(10 * kMs);
    both([](Ili9341& p) {
      p.command(0x3A);
      p.data(0x55);
    });
    for (const Step& step : c.steps) {
      clock.advance(100);  // each step at a cycle of its own, so the last bus activity tells them apart
      const auto byte = static_cast<std::uint8_t>(step.value);
      switch (step.kind) {
        case Command: both([&](Ili9341& p) { p.command(byte); }); break;
        case Byte: both([&](Ili9341& p) { p.data(byte); }); break;
        case Word:
          by_word.data16(step.value);
          by_byte.data(static_cast<std::uint8_t>(step.value >> 8));
          by_byte.data(byte);
          break;
      }
    }
    nlohmann::json word_report, byte_report;
    by_word.report(word_report);
    by_byte.report(byte_report);
    EXPECT_EQ(word_report, byte_report);
    EXPECT_EQ(by_word.last_bus_activity(), by_byte.last_bus_activity()) << "the bus's last activity";
    for (int row = 0; row < 4; ++row) {
      for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(by_word.memory(column, row), by_byte.memory(column, row)) << column << "," << row;
      }
    }
  }
}

}  // namespace
