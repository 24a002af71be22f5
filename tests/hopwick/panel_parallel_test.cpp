// The parallel driver driving the ILI9341 controller core through the panel's 8080-style
// interface: start-up, rotation and drawing as a viewer sees the panel, and register reads
// answered by the controller.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/parts/ili9341.h"
#include "board/parts/ili9341_parallel.h"
#include "platform.h"
#include "tft_master.h"

using kestrel::board::Board;
using kestrel::board::Ili9341;
using kestrel::board::Ili9341Parallel;
using kestrel::board::Ili9341ParallelWiring;
using kestrel::board::Pin;
using kestrel::board::PanelPicture;
using kestrel::board::PanelView;

namespace {

class PanelParallel : public ::testing::Test {
 protected:
  void SetUp() override {
    ANSELA = 0;
    ANSELB = 0;
    tft_init_hw();
    tft_begin();
  }
  PanelPicture mounted() const { return panel.picture(PanelView::Mounted); }

  Board board;
  Ili9341& panel = Ili9341Parallel::attach(board);
};

TEST_F(PanelParallel, BeginLeavesTheControllerAwakeOnAndInSixteenBitsWithoutComplaint) {
  EXPECT_FALSE(panel.asleep());
  EXPECT_TRUE(panel.display_on());
  EXPECT_EQ(panel.bits_per_pixel(), 16);
  EXPECT_EQ(panel.memory_access_control(), 0x48) << "rotation is not applied by begin";
  // The only commands sent too early are the reset's four synchronising zero bytes (NOPs),
  // which follow the reset pulse at once; the controller takes nothing else before it is ready.
  EXPECT_EQ(panel.timing_violations(), 4u);
  nlohmann::json report;
  panel.report(report);
  for (const auto& note : report["panel"]["timing_notes"]) {
    EXPECT_EQ(note.get<std::string>().rfind("command 0x00 ", 0), 0u) << note;
  }
  EXPECT_GE(panel.hardware_resets(), 1u);
  const auto* front = board.find_part<Ili9341Parallel>();
  ASSERT_NE(front, nullptr);
  EXPECT_EQ(front->strobes_ignored(), 0u);
  tft_setRotation(1);
  EXPECT_EQ(panel.memory_access_control(), 0xE8);
}

TEST_F(PanelParallel, DrawingLandsWhereTheLandscapeFirmwareDrawsIt) {
  tft_setRotation(1);
  tft_fillScreen(0x0000);
  struct Case {
    const char* what;
    void (*draw)();
    int x, y;          // a pixel that must take the colour
    int off_x, off_y;  // one just outside that must stay black
    std::uint16_t color;
  };
  const Case cases[] = {
      {"rectangle, top-left corner", [] { tft_fillRect(10, 20, 5, 3, 0xF800); }, 10, 20, 9, 20, 0xF800},
      {"rectangle, bottom-right corner", [] { tft_fillRect(10, 20, 5, 3, 0xF800); }, 14, 22, 15, 22, 0xF800},
      {"pixel at the far corner", [] { tft_drawPixel(319, 239, 0x07E0); }, 319, 239, 318, 239, 0x07E0},
      {"line clipped at the left", [] { tft_drawFastHLine(-5, 30, 30, 0x001F); }, 24, 30, 25, 30, 0x001F},
      {"line clipped at the top", [] { tft_drawFastVLine(100, -5, 10, 0xFFE0); }, 100, 4, 100, 5, 0xFFE0},
      {"line clipped at the bottom", [] { tft_drawFastVLine(200, 230, 30, 0xFFFF); }, 200, 239, 199, 239, 0xFFFF},
      {"rectangle past the right edge", [] { tft_fillRect(315, 100, 20, 2, 0xBBCA); }, 319, 101, 319, 102, 0xBBCA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.draw();
    const PanelPicture p = mounted();
    EXPECT_EQ(p.at(c.x, c.y), c.color);
    EXPECT_EQ(p.at(c.off_x, c.off_y), 0x0000);
  }
  EXPECT_EQ(panel.pixels_dropped(), 0u) << "the driver clips; nothing falls off the memory";
}

TEST_F(PanelParallel, ReadRegAndReadIdAreAnsweredByTheController) {
  EXPECT_EQ(tft_readReg(0xD3), 0x00009341u);
  EXPECT_EQ(tft_readID(), 0x9341);
  // Drawing still works after the reads turned the data pins around.
  tft_setRotation(1);
  tft_fillRect(0, 0, 2, 2, 0xF800);
  EXPECT_EQ(mounted().at(1, 1), 0xF800);
}

// The interface takes the byte from the data pins however they are wired: in one run of port B
// as on hopwick's board, or scattered over both ports, out of order, in runs of several pins.
TEST(PanelParallelWiring, TheLatchedByteIsTheDataLinesLevelsWhereverTheyAreWired) {
  struct Case {
    const char* what;
    std::array<std::string, 8> data;
  };
  const Case cases[] = {
      {"hopwick's board", Ili9341ParallelWiring{}.data},
      {"both ports, out of order", {"RB8", "RB7", "RB2", "RB3", "RB4", "RA3", "RA4", "RB0"}},
      {"descending", {"RB8", "RB7", "RB5", "RB4", "RB3", "RB2", "RB1", "RB0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Ili9341ParallelWiring wiring;
    wiring.data = c.data;
    Ili9341& core = Ili9341Parallel::attach(board, wiring);
    auto pin = [&](const std::string& name) -> Pin& { return *board.pins().find(name); };
    // A byte on the data lines, latched by a WRX strobe with D/CX at `data`.
    auto send = [&](bool data, std::uint8_t byte) {
      for (std::size_t i = 0; i < 8; ++i) pin(c.data[i]).drive_external(((byte >> i) & 1) != 0);
      pin(wiring.dcx).drive_external(data);
      pin(wiring.wrx).drive_external(false);
      pin(wiring.wrx).drive_external(true);
    };
    pin(wiring.csx).drive_external(false);
    for (const std::uint8_t byte : {0x00, 0xFF, 0x01, 0x80, 0xA5, 0x5A, 0x48, 0x3C}) {
      send(false, 0x36);  // memory access control: its parameter byte reads back as it was taken
      send(true, byte);
      EXPECT_EQ(core.memory_access_control(), byte) << "byte 0x" << std::hex << int{byte};
    }
  }
}

}  // namespace
