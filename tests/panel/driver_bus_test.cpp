// The SPI display driver's traffic: register writes against a recorder, the bytes the panel
// took, and what landed in its memory.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/core/costs.h"
#include "panel_rig.h"

using namespace panel_test;
namespace cost = kestrel::board::cost;

namespace {

std::vector<PanelCommand> window(std::uint16_t x0, std::uint16_t y0, std::uint16_t x1, std::uint16_t y1) {
  return {column_set(x0, x1), page_set(y0, y1), PanelCommand{0x2C, {}}};
}

TEST(SpiDriverStartUp, LeavesTheControllerAwakeDisplayingIn16BitsWithNothingUnknownOrEarly) {
  PanelRig rig;
  BusRecorder bus(rig.board);
  tft_init_hw();
  EXPECT_EQ(_width, 240);
  EXPECT_EQ(_height, 320);
  EXPECT_TRUE(bus.text().find("RPB11R") != std::string::npos) << bus.text();
  const Cycles t0 = rig.board.now();
  tft_begin();

  EXPECT_FALSE(rig.panel.asleep());
  EXPECT_TRUE(rig.panel.display_on());
  EXPECT_EQ(rig.panel.bits_per_pixel(), 16);
  EXPECT_EQ(rig.panel.memory_access_control(), 0x48);
  EXPECT_EQ(rig.panel.unknown_commands(), 0u);
  EXPECT_EQ(rig.panel.timing_violations(), 0u);
  EXPECT_EQ(rig.panel.hardware_resets(), 1u) << "the 20 ms low pulse resets; the power-on low level is too short";
  // 5 + 20 + 150 ms of reset timing and 120 ms after sleep out, plus the bytes themselves.
  const double ms = static_cast<double>(rig.board.now() - t0) / 40000.0;
  EXPECT_GT(ms, 295.0);
  EXPECT_LT(ms, 295.5);
  // Resting state: 16-bit frames, CS high, D/C low.
  EXPECT_TRUE(SPI1CONbits.MODE16);
  EXPECT_TRUE(rig.board.pins().find("RB1")->level());
  EXPECT_FALSE(rig.board.pins().find("RB0")->level());

  // The reset pulse: high 5 ms, low 20 ms, high 150 ms before the first command.
  std::vector<Cycles> reset_edges;
  Cycles first_command = 0;
  for (const auto& t : bus.tokens()) {
    if (t.text == "RST1" || t.text == "RST0") reset_edges.push_back(t.at);
    if (first_command == 0 && t.text == "8:EF") first_command = t.at;
  }
  ASSERT_EQ(reset_edges.size(), 4u);  // low (already low), high, low, high
  EXPECT_NEAR(static_cast<double>(reset_edges[2] - reset_edges[1]) / 40000.0, 5.0, 0.01);
  EXPECT_NEAR(static_cast<double>(reset_edges[3] - reset_edges[2]) / 40000.0, 20.0, 0.01);
  EXPECT_NEAR(static_cast<double>(first_command - reset_edges[3]) / 40000.0, 150.0, 0.01);
}

// Every command of the start-up with every one of its parameter bytes, as the panel took them:
// a changed VCOM level or gamma byte is as wrong as a missing command.
TEST(SpiDriverStartUp, SendsEveryStartUpCommandWithItsParametersInOrder) {
  PanelRig rig;
  ByteRecorder bytes(rig.panel);
  tft_init_hw();
  tft_begin();
  const std::vector<PanelCommand> expected = {
      {0xEF, {0x03, 0x80, 0x02}},
      {0xCF, {0x00, 0xC1, 0x30}},              // power control B
      {0xED, {0x64, 0x03, 0x12, 0x81}},        // power-on sequence control
      {0xE8, {0x85, 0x00, 0x78}},              // driver timing control A
      {0xCB, {0x39, 0x2C, 0x00, 0x34, 0x02}},  // power control A
      {0xF7, {0x20}},                          // pump ratio control
      {0xEA, {0x00, 0x00}},                    // driver timing control B
      {0xC0, {0x23}},                          // power control 1
      {0xC1, {0x10}},                          // power control 2
      {0xC5, {0x3E, 0x28}},                    // VCOM control 1
      {0xC7, {0x86}},                          // VCOM control 2
      {0x36, {0x48}},                          // memory access control, rotation 0
      {0x3A, {0x55}},                          // 16 bits per pixel
      {0xB1, {0x00, 0x18}},                    // frame rate control
      {0xB6, {0x08, 0x82, 0x27}},              // display function control
      {0xF2, {0x00}},                          // 3-gamma function off
      {0x26, {0x01}},                          // gamma curve 1
      {0xE0, {0x0F, 0x31, 0x2B, 0x0C, 0x0E, 0x08, 0x4E, 0xF1, 0x37, 0x07, 0x10, 0x03, 0x0E, 0x09, 0x00}},
      {0xE1, {0x00, 0x0E, 0x14, 0x03, 0x11, 0x07, 0x31, 0xC1, 0x48, 0x08, 0x0F, 0x0C, 0x31, 0x36, 0x0F}},
      {0x11, {}},  // sleep out
      {0x29, {}},  // display on
  };
  ASSERT_EQ(bytes.commands().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bytes.commands()[i].code, expected[i].code);
    EXPECT_EQ(bytes.commands()[i].data, expected[i].data) << "the parameters of command " << std::hex
                                                          << int(expected[i].code);
  }
}

TEST(SpiDriverPixel, FarCornerIsTheEightStepSequenceWithItsWaits) {
  PanelRig rig;
  rig.start(0);
  BusRecorder bus(rig.board);
  ByteRecorder bytes(rig.panel);
  tft_drawPixel(239, 319, 0xF81F);

  EXPECT_EQ(bus.text(),
            "DC0 CS0 M8 8:2A M16 CS1 "
            "DC1 CS0 16:00EF CS1 CS0 16:00F0 CS1 "
            "DC0 CS0 M8 8:2B M16 CS1 "
            "DC1 CS0 16:013F CS1 CS0 16:0140 CS1 "
            "DC0 CS0 M8 8:2C M16 CS1 "
            "DC1 CS0 16:F81F CS1");
  EXPECT_EQ(bytes.commands(), (std::vector<PanelCommand>{column_set(239, 240), page_set(319, 320),
                                                         PanelCommand{0x2C, {0xF8, 0x1F}}}));
  EXPECT_EQ(rig.panel.memory(0, 319), 0xF81F) << "rotation 0 mirrors columns";

  // After each SPI1BUF write the driver waits a fixed number of no-ops before its next
  // register write, which takes effect only once the frame has left the wire (8 bits: 16
  // cycles, 16 bits: 32 cycles at 20 MHz).
  const auto& t = bus.tokens();
  std::vector<int> waits;
  for (std::size_t i = 0; i + 1 < t.size(); ++i) {
    if (t[i].text.find(':') == std::string::npos) continue;
    const Cycles gap = t[i + 1].at - t[i].at;
    waits.push_back(static_cast<int>((gap - cost::kRegisterWrite) / cost::kNop));
    const Cycles frame = t[i].text[0] == '8' ? 16 : 32;
    EXPECT_GE(gap, frame) << t[i].text;
  }
  EXPECT_EQ(waits, (std::vector<int>{15, 40, 40, 23, 40, 40, 23, 40}));
  EXPECT_EQ(rig.panel.pixels_written(), 76800u + 1u);
}

TEST(SpiDriverPixel, PointsOffThePanelSendNothing) {
  PanelRig rig;
  rig.start(1);  // 320 x 240
  BusRecorder bus(rig.board);
  const std::pair<int, int> points[] = {{-1, 10}, {10, -1}, {320, 10}, {10, 240}, {-32768, 32767}};
  for (const auto& [x, y] : points) {
    tft_drawPixel(static_cast<int16_t>(x), static_cast<int16_t>(y), 0xFFFF);
    EXPECT_EQ(bus.text(), "") << x << ", " << y;
  }
}

struct BoxCase {
  const char* name;
  int rotation;
  int x, y, w, h;
  std::vector<PanelCommand> window;  // empty: nothing at all is sent
  std::size_t pixels;
};

TEST(SpiDriverBoxes, ClipRightAndBottomOnlyAndZeroSizesOpenAnEmptyWindow) {
  const BoxCase cases[] = {
      {"trimmed to 10 x 20", 0, 230, 300, 30, 40, window(230, 300, 239, 319), 200},
      {"inside", 3, 10, 20, 3, 2, window(10, 20, 12, 21), 6},
      {"zero width", 3, 10, 20, 0, 5, window(10, 20, 9, 24), 0},
      {"zero height", 3, 10, 20, 5, 0, window(10, 20, 14, 19), 0},
      {"negative width", 3, 10, 20, -4, 5, window(10, 20, 5, 24), 0},
      {"start left of the panel is not moved", 3, -5, 0, 10, 1, window(0xFFFB, 0, 4, 0), 10},
      {"starting right of the panel", 3, 320, 0, 5, 5, {}, 0},
      {"starting below the panel", 3, 0, 240, 5, 5, {}, 0},
  };
  PanelRig rig;
  rig.start(3);
  ByteRecorder bytes(rig.panel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tft_setRotation(static_cast<std::uint8_t>(c.rotation));
    bytes.clear();
    tft_fillRect(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.w),
                 static_cast<int16_t>(c.h), 0x07E0);
    if (c.window.empty()) {
      EXPECT_TRUE(bytes.commands().empty());
      continue;
    }
    ASSERT_EQ(bytes.commands().size(), 3u);
    EXPECT_EQ(bytes.commands()[0], c.window[0]);
    EXPECT_EQ(bytes.commands()[1], c.window[1]);
    EXPECT_EQ(bytes.commands()[2].code, 0x2C);
    EXPECT_EQ(bytes.commands()[2].data, pixels(c.pixels, 0x07E0));
  }
}

struct LineCase {
  const char* name;
  bool horizontal;
  int x, y, length;
  std::vector<PanelCommand> window;  // empty: nothing is sent
  std::size_t pixels;
  std::size_t on_panel;  // pixels that land in memory
};

TEST(SpiDriverLines, ClipRightAndBottomKeepANegativeStartAndDrawNothingForNegativeLengths) {
  const LineCase cases[] = {
      {"start at x = -5 is not moved", true, -5, 10, 20, window(0xFFFB, 10, 14, 10), 20, 15},
      {"start at y = -3 is not moved", false, 7, -3, 5, window(7, 0xFFFD, 7, 1), 5, 2},
      {"trimmed at the right", true, 310, 5, 20, window(310, 5, 319, 5), 10, 10},
      {"trimmed at the bottom", false, 5, 230, 20, window(5, 230, 5, 239), 10, 10},
      {"length zero opens the window", true, 10, 10, 0, window(10, 10, 9, 10), 0, 0},
      {"vertical length zero", false, 10, 10, 0, window(10, 10, 10, 9), 0, 0},
      {"negative length draws nothing", true, 10, 10, -3, {}, 0, 0},
      {"negative vertical length draws nothing", false, 10, 10, -1, {}, 0, 0},
      {"starting right of the panel", true, 320, 10, 5, {}, 0, 0},
  };
  PanelRig rig;
  rig.start(3);
  ByteRecorder bytes(rig.panel);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes.clear();
    const std::uint64_t before = rig.panel.pixels_written();
    if (c.horizontal) {
      tft_drawFastHLine(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.length), 0x001F);
    } else {
      tft_drawFastVLine(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), static_cast<int16_t>(c.length), 0x001F);
    }
    EXPECT_EQ(rig.panel.pixels_written() - before, c.on_panel);
    if (c.window.empty()) {
      EXPECT_TRUE(bytes.commands().empty());
      continue;
    }
    ASSERT_EQ(bytes.commands().size(), 3u);
    EXPECT_EQ(bytes.commands()[0], c.window[0]);
    EXPECT_EQ(bytes.commands()[1], c.window[1]);
    EXPECT_EQ(bytes.commands()[2].data, pixels(c.pixels, 0x001F));
  }
}

TEST(SpiDriverLines, ANegativeStartDrawsOnlyTheVisiblePartWithoutWrapping) {
  PanelRig rig;
  rig.start(3);
  tft_drawFastHLine(-5, 10, 20, 0x001F);
  std::set<std::pair<int, int>> expected;
  for (int x = 0; x < 15; ++x) expected.insert({x, 10});
  EXPECT_EQ(rig.pixels_of(0x001F), expected);
}

struct RotationCase {
  std::uint8_t m;
  std::uint8_t parameter;
  int width, height;
};

TEST(SpiDriverRotation, TakesTheRotationModFourAndFillScreenCoversThePanel) {
  const RotationCase cases[] = {{0, 0x48, 240, 320}, {1, 0x28, 320, 240}, {2, 0x88, 240, 320},
                                {3, 0xE8, 320, 240}, {7, 0xE8, 320, 240}, {254, 0x88, 240, 320}};
  PanelRig rig;
  tft_init_hw();
  tft_begin();
  ByteRecorder bytes(rig.panel);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m));
    bytes.clear();
    tft_setRotation(c.m);
    EXPECT_EQ(bytes.commands(), (std::vector<PanelCommand>{{0x36, {c.parameter}}}));
    EXPECT_EQ(_width, c.width);
    EXPECT_EQ(_height, c.height);
    EXPECT_EQ(rotation, 0) << "the driver keeps the rotation to itself";

    bytes.clear();
    const std::uint64_t before = rig.panel.pixels_written();
    tft_fillScreen(0x1234);
    const auto w = static_cast<std::uint16_t>(c.width - 1);
    const auto h = static_cast<std::uint16_t>(c.height - 1);
    EXPECT_EQ(bytes.commands()[0], column_set(0, w));
    EXPECT_EQ(bytes.commands()[1], page_set(0, h));
    EXPECT_EQ(bytes.commands()[2].data.size(), 76800u * 2);
    EXPECT_EQ(rig.panel.pixels_written() - before, 76800u);
  }
  EXPECT_EQ(rig.panel.pixels_dropped(), 0u);
}

TEST(SpiDriverRotation, EachRotationPutsTheOriginAtItsOwnCornerOfTheGlass) {
  // Where logical (0, 0) and (5, 0) land in memory: the x axis of each rotation.
  struct Case {
    std::uint8_t m;
    int origin_column, origin_row, next_column, next_row;
  };
  const Case cases[] = {{0, 239, 0, 234, 0}, {1, 0, 0, 0, 5}, {2, 0, 319, 5, 319}, {3, 239, 319, 239, 314}};
  PanelRig rig;
  rig.start(0);
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m));
    tft_setRotation(c.m);
    tft_fillScreen(0);
    tft_drawPixel(0, 0, 0xAAAA);
    tft_drawPixel(5, 0, 0x5555);
    EXPECT_EQ(rig.panel.memory(c.origin_column, c.origin_row), 0xAAAA);
    EXPECT_EQ(rig.panel.memory(c.next_column, c.next_row), 0x5555);
  }
}

TEST(SpiDriverColor, Color565KeepsTheTopBitsOfEachChannel) {
  struct Case {
    std::uint8_t r, g, b;
    std::uint16_t packed;
  };
  const Case cases[] = {{0x12, 0x34, 0x56, 0x11AA}, {255, 0, 0, 0xF800}, {0, 255, 0, 0x07E0},
                        {0, 0, 255, 0x001F},       {255, 255, 255, 0xFFFF}, {0x07, 0x03, 0x07, 0x0000}};
  for (const auto& c : cases) EXPECT_EQ(tft_color565(c.r, c.g, c.b), c.packed);
}

TEST(SpiDriverDelay, SpinsUntilTheCoreTimerReachesItsTarget) {
  struct Case {
    bool ms;
    std::uint32_t amount;
    std::uint32_t target;
  };
  const Case cases[] = {{true, 5, 100000}, {true, 0, 0}, {false, 3, 60}, {false, 1000, 20000}};
  PanelRig rig;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    rig.board.cpu().set_core_timer(0xFFFF0000u);  // delays start from 0 whatever the count was
    if (c.ms) {
      delay_ms(c.amount);
    } else {
      delay_us(c.amount);
    }
    const std::uint32_t count = rig.board.cpu().core_timer();
    EXPECT_GE(count, c.target);
    EXPECT_LT(count, c.target + 8) << "returns at the first poll that reaches the target";
  }
}

TEST(SpiDriverWire, ChipSelectAndDataCommandNeverMoveWhileAFrameIsOnTheWire) {
  PanelRig rig;
  rig.start(3);
  tft_drawPixel(3, 4, 0xFFFF);
  tft_fillRect(10, 10, 30, 20, 0xF800);
  tft_drawFastVLine(100, 0, 240, 0x07E0);
  tft_fillScreen(0x001F);
  nlohmann::json report;
  rig.board.report(report);
  EXPECT_EQ(report["panel"]["spi"]["bytes_cut_by_chip_select"], 0);
  EXPECT_EQ(report["panel"]["stray_data_bytes"], 0);
  EXPECT_EQ(report["panel"]["unknown_commands"], 0);
  EXPECT_EQ(report["spi1"]["writes_lost"], 0);
}

}  // namespace
