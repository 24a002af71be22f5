// The panel's SPI front end: what reaches the controller is decided by the control lines at
// each bit's clock edge, by pin select, and by the clock mode.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "panel_rig.h"

using namespace panel_test;

namespace {

// Pins and SPI1 as the driver leaves them after tft_begin, without a start-up sequence.
class FrontEnd : public ::testing::Test {
 protected:
  FrontEnd() : bytes(rig.panel) {
    TRISBCLR = 0x7;
    LATBSET = 0x6;  // CS high, RESET high
    LATBCLR = 0x1;
    RPB11R = 3;
    SPI1CON = 0x8530u;  // on, master, CKE, SDI disabled, 16-bit
    bytes.clear();
  }
  // Spins until the cycle `at` has been reached.
  void until(Cycles at) {
    while (rig.board.now() < at) kestrel_nop();
  }
  void finish() {
    while (SPI1STATbits.SPIBUSY) {
    }
  }
  nlohmann::json spi_report() {
    nlohmann::json report;
    rig.board.report(report);
    return report["panel"]["spi"];
  }

  PanelRig rig;
  ByteRecorder bytes;
};

TEST_F(FrontEnd, DataCommandIsSampledAtTheEighthBitOfEachByte) {
  // A 16-bit frame takes 32 cycles; its first byte's last clock edge is at cycle 15.
  struct Case {
    Cycles dc_low_after;  // D/C goes low this many cycles after the frame starts
    std::vector<PanelCommand> seen;
  };
  const Case cases[] = {
      {40, {}},                                       // after the frame: both bytes data
      {20, {PanelCommand{0x34, {}}}},                 // between the bytes: the second is a command
      {8, {PanelCommand{0x12, {}}, PanelCommand{0x34, {}}}},  // before the first byte's last bit
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dc_low_after);
    bytes.clear();
    LATBSET = 0x1;  // data
    LATBCLR = 0x2;  // selected
    SPI1BUF = 0x1234;
    const Cycles start = rig.board.now();
    until(start + c.dc_low_after - 3);  // the write takes effect 3 cycles after it starts
    LATBCLR = 0x1;
    finish();
    LATBSET = 0x2;
    EXPECT_EQ(bytes.commands(), c.seen);
    if (c.dc_low_after == 40) {
      EXPECT_EQ(bytes.stray(), 2);
    }
  }
}

TEST_F(FrontEnd, ChipSelectRisingInsideAByteCutsIt) {
  LATBCLR = 0x2;  // selected, command mode
  SPI1BUF = 0x2A2B;
  const Cycles start = rig.board.now();
  until(start + 20 - 3);  // CS high in the middle of the second byte
  LATBSET = 0x2;
  finish();
  EXPECT_EQ(bytes.commands(), (std::vector<PanelCommand>{{0x2A, {}}}));
  EXPECT_EQ(spi_report()["bytes_cut_by_chip_select"], 1);

  // Selected again: the next frame starts a fresh byte, not the rest of the cut one.
  bytes.clear();
  LATBCLR = 0x2;
  SPI1BUF = 0x2C00;
  finish();
  LATBSET = 0x2;
  EXPECT_EQ(bytes.commands(), (std::vector<PanelCommand>{{0x2C, {}}, {0x00, {}}}));
}

TEST_F(FrontEnd, WithoutChipSelectNothingIsTaken) {
  SPI1BUF = 0x2929;
  finish();
  EXPECT_TRUE(bytes.commands().empty());
  EXPECT_EQ(spi_report()["bytes"], 0);
}

TEST_F(FrontEnd, TheDataLineCarriesSdo1OnlyWherePinSelectRoutesIt) {
  RPB11R = 0;
  TRISBCLR = 1u << 11;
  LATBSET = 1u << 11;  // RB11 as a port output, high
  LATBCLR = 0x2;
  SPI1BUF = 0x2900;
  finish();
  LATBSET = 0x2;
  EXPECT_EQ(bytes.commands(), (std::vector<PanelCommand>{{0xFF, {}}, {0xFF, {}}})) << "the pin's level in every bit";
  EXPECT_EQ(spi_report()["frames_without_sdo1_routed"], 1);
}

TEST_F(FrontEnd, ClockModesWithoutStableDataAtTheRisingEdgeAreNotRead) {
  struct Case {
    std::uint32_t con;
    bool read;
  };
  const Case cases[] = {{0x8430u, false}, {0x8530u, true}, {0x8470u, true}, {0x8570u, false}};
  int unreadable = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.con);
    bytes.clear();
    SPI1CON = c.con;
    LATBCLR = 0x2;
    SPI1BUF = 0x0013;
    finish();
    LATBSET = 0x2;
    EXPECT_EQ(bytes.commands().size(), c.read ? 2u : 0u);
    if (!c.read) ++unreadable;
  }
  EXPECT_EQ(spi_report()["frames_unreadable_clock_mode"], unreadable);
}

TEST_F(FrontEnd, TheResetLineResetsTheController) {
  LATBCLR = 0x2;
  SPI1BUF = 0x2929;
  finish();
  EXPECT_TRUE(rig.panel.display_on());
  const auto resets = rig.panel.hardware_resets();
  LATBCLR = 0x4;
  until(rig.board.now() + 400);
  LATBSET = 0x4;
  EXPECT_EQ(rig.panel.hardware_resets(), resets + 1);
  EXPECT_FALSE(rig.panel.display_on());
}

}  // namespace
