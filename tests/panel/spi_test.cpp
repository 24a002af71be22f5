// SPI1 on the board: frames take their wire time, the status bits follow them, the buffers
// behave as the data sheet's standard mode, and SpiChnOpen sets the channel up.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/spi.h"
#include "board/parts/ili9341_spi.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::Ili9341;
using kestrel::board::SpiFrame;
using kestrel::board::Spi1;

namespace {

struct Frames {
  explicit Frames(Board& board) { board.device<Spi1>().on_frame([this](const SpiFrame& f) { seen.push_back(f); }); }
  std::vector<SpiFrame> seen;
};

// Polls SPIBUSY as the driver does; returns the cycle of the first poll that saw it clear.
Cycles wait_not_busy(Board& board) {
  while (SPI1STATbits.SPIBUSY) {
  }
  return board.now();
}

TEST(Spi1, AFrameLastsItsBitsAtPbclkOverTwiceBrgPlusOne) {
  struct Case {
    std::uint32_t brg;
    std::uint32_t mode;  // SPI1CON width bits
    int bits;
    Cycles cycles;
  };
  const Case cases[] = {
      {0, 0, 8, 16},          {0, 0x400, 16, 32},  {0, 0x800, 32, 64},
      {1, 0x400, 16, 64},     {3, 0, 8, 64},       {9, 0x400, 16, 320},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cycles);
    Board board;
    Frames frames(board);
    SPI1BRG = c.brg;
    SPI1CON = 0x8020u | 0x10u | c.mode;  // on, master, SDI disabled
    SPI1BUF = 0xA5C3F00Fu;
    const Cycles start = board.now();
    EXPECT_TRUE(SPI1STATbits.SPIBUSY);
    EXPECT_TRUE(SPI1STATbits.SPITBE) << "the word moved to the shift register at once";
    const Cycles seen_idle = wait_not_busy(board);
    ASSERT_EQ(frames.seen.size(), 1u);
    const SpiFrame& f = frames.seen[0];
    EXPECT_EQ(f.bits, c.bits);
    EXPECT_EQ(f.start, start);
    EXPECT_EQ(f.end() - f.start, c.cycles);
    EXPECT_GE(seen_idle, f.end());
    EXPECT_LT(seen_idle, f.end() + 6) << "a poll costs 5 cycles";
    const std::uint32_t mask = c.bits == 32 ? 0xFFFFFFFFu : (1u << c.bits) - 1u;
    EXPECT_EQ(f.value, 0xA5C3F00Fu & mask);
  }
}

// SPI1 keeps its bit time and takes it again at every change of SPI1BRG (through the register
// and each companion) and of OSCCON.PBDIV; a locked write of OSCCON changes neither.
TEST(Spi1, EachFrameTakesTheBitTimeOfTheBrgAndPeripheralBusDivisorAtItsStart) {
  struct Step {
    const char* what;
    bool unlock_first;  // the SYSKEY sequence before the change (OSCCON takes writes only then)
    void (*change)();
    Cycles frame_cycles;  // of a 16-bit frame started after the change
  };
  const Step steps[] = {
      {"at reset", false, [] {}, 32},
      {"SPI1BRG", false, [] { SPI1BRG = 1; }, 64},
      {"SPI1BRGSET", false, [] { SPI1BRGSET = 2; }, 128},
      {"SPI1BRGCLR", false, [] { SPI1BRGCLR = 1; }, 96},
      {"SPI1BRGINV", false, [] { SPI1BRGINV = 3; }, 64},
      {"PBDIV while locked", false, [] { OSCCONbits.PBDIV = 2; }, 64},
      {"PBDIV 1:2", true, [] { OSCCONbits.PBDIV = 1; }, 128},
      {"PBDIV 1:8 through OSCCONSET", true, [] { OSCCONSET = 3u << 19; }, 512},
      {"a write of OSCCON that keeps PBDIV", true, [] { OSCCONbits.SLPEN = 0; }, 512},
      {"PBDIV 1:1 through OSCCONCLR", true, [] { OSCCONCLR = 3u << 19; }, 64},
  };
  Board board;
  Frames frames(board);
  SPI1CON = 0x8030u | 0x400u;  // on, master, SDI disabled, 16-bit frames
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    if (step.unlock_first) {
      SYSKEY = 0xAA996655u;
      SYSKEY = 0x556699AAu;
    }
    step.change();
    SYSKEY = 0;
    SPI1BUF = 0x1234;
    wait_not_busy(board);
    ASSERT_FALSE(frames.seen.empty());
    EXPECT_EQ(frames.seen.back().end() - frames.seen.back().start, step.frame_cycles);
    EXPECT_EQ(board.device<Spi1>().bit_cycles() * 16, step.frame_cycles);
  }
}

TEST(Spi1, TheFrameWidthIsTakenWhenTheFrameStarts) {
  Board board;
  Frames frames(board);
  SPI1CON = 0x8030u;  // 8-bit frames
  SPI1BUF = 0x2A;
  SPI1CONSET = 0x400;  // 16-bit from the next frame on, while the first is still on the wire
  SPI1BUF = 0x1234;    // waits in the transmit buffer
  const std::uint32_t stat = SPI1STAT;  // one read: the first frame is 16 cycles long
  EXPECT_FALSE(stat & (1u << 3)) << "SPITBE";
  EXPECT_TRUE(stat & (1u << 1)) << "SPITBF";
  wait_not_busy(board);
  ASSERT_EQ(frames.seen.size(), 2u);
  EXPECT_EQ(frames.seen[0].bits, 8);
  EXPECT_EQ(frames.seen[0].value, 0x2Au);
  EXPECT_EQ(frames.seen[1].bits, 16);
  EXPECT_EQ(frames.seen[1].value, 0x1234u);
  EXPECT_EQ(frames.seen[1].start, frames.seen[0].end()) << "back to back";
}

TEST(Spi1, AWordWrittenWhileTheTransmitBufferIsFullIsLost) {
  Board board;
  Frames frames(board);
  SPI1CON = 0x8430u;
  SPI1BUF = 1;
  SPI1BUF = 2;
  SPI1BUF = 3;  // lost: the buffer holds one word
  wait_not_busy(board);
  ASSERT_EQ(frames.seen.size(), 2u);
  EXPECT_EQ(frames.seen[1].value, 2u);
  nlohmann::json report;
  board.report(report);
  EXPECT_EQ(report["spi1"]["writes_lost"], 1);
}

TEST(Spi1, UnreadWordsOverflowTheReceiveBufferUntilCleared) {
  Board board;
  SPI1CON = 0x8430u;
  SPI1BUF = 1;
  wait_not_busy(board);
  EXPECT_TRUE(SPI1STATbits.SPIRBF);
  EXPECT_FALSE(SPI1STATbits.SPIROV);
  SPI1BUF = 2;
  wait_not_busy(board);
  EXPECT_TRUE(SPI1STATbits.SPIROV);
  EXPECT_EQ(static_cast<std::uint32_t>(SPI1BUF), 0u) << "SDI disabled: zeros come in";
  EXPECT_FALSE(SPI1STATbits.SPIRBF);
  SPI1STATCLR = 1u << 6;
  EXPECT_FALSE(SPI1STATbits.SPIROV);
}

// The whole status word through the channel's states: every change of a flag reaches what a
// read (and a debugger's peek) of SPI1STAT gives. Bits: SPIRBF 0, SPITBF 1, SPITBE 3, SPIRBE 5,
// SPIROV 6, SPIBUSY 11.
TEST(Spi1, TheStatusWordFollowsEveryChangeOfTheChannel) {
  Board board;
  struct Step {
    const char* what;
    void (*act)(Board&);
    std::uint32_t stat;
  };
  const Step steps[] = {
      {"reset, off", [](Board&) {}, 0x28},
      {"on, idle", [](Board&) { SPI1CON = 0x8430u; }, 0x28},
      {"a word on the wire", [](Board&) { SPI1BUF = 1; }, 0x828},
      {"a second word waiting", [](Board&) { SPI1BUF = 2; }, 0x822},
      {"both frames ended, the second overflowed", [](Board& b) { wait_not_busy(b); }, 0x49},
      {"the received word read", [](Board&) { (void)static_cast<std::uint32_t>(SPI1BUF); }, 0x68},
      {"the overflow cleared", [](Board&) { SPI1STATCLR = 1u << 6; }, 0x28},
      {"a word received", [](Board& b) { SPI1BUF = 3; wait_not_busy(b); }, 0x09},
      {"turned off with a word on the wire", [](Board&) { SPI1BUF = 4; SPI1CONCLR = 0x8000u; }, 0x28},
  };
  const std::uint32_t stat_pa = kestrel::board::Bus::address_of("SPI1STAT");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.act(board);
    EXPECT_EQ(board.bus().peek(stat_pa), step.stat);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI1STAT), step.stat);
  }
}

// A debugger's peek (Bus::peek) at SPI1BUF leaves the received word waiting (SPIRBF set).
TEST(Spi1, APeekAtTheBufferLeavesTheReceivedWordWaiting) {
  Board board;
  SPI1CON = 0x8430u;
  SPI1BUF = 1;
  wait_not_busy(board);
  ASSERT_TRUE(SPI1STATbits.SPIRBF);
  const Cycles now = board.now();
  EXPECT_EQ(board.bus().peek(kestrel::board::Bus::address_of("SPI1BUF")), 0u) << "SDI disabled: zeros came in";
  EXPECT_EQ(board.now(), now);
  EXPECT_TRUE(SPI1STATbits.SPIRBF);
}

TEST(Spi1, TurningTheChannelOffCutsTheFrameOnTheWire) {
  Board board;
  Frames frames(board);
  SPI1CON = 0x8430u;
  SPI1BUF = 0xFFFF;
  SPI1CONCLR = 0x8000;
  EXPECT_FALSE(SPI1STATbits.SPIBUSY);
  for (int i = 0; i < 20; ++i) kestrel_nop();
  EXPECT_TRUE(frames.seen.empty());
  SPI1BUF = 0x1111;  // ignored while off
  SPI1CONSET = 0x8000;
  for (int i = 0; i < 40; ++i) kestrel_nop();
  EXPECT_TRUE(frames.seen.empty());
  SPI1BUF = 0x2222;  // on again: taken, in the width SPI1CON still gives
  wait_not_busy(board);
  ASSERT_EQ(frames.seen.size(), 1u);
  EXPECT_EQ(frames.seen[0].bits, 16);
  EXPECT_EQ(frames.seen[0].value, 0x2222u);
}

TEST(Spi1, ClockPolarityAndEdgeTravelWithTheFrame) {
  struct Case {
    std::uint32_t con;
    bool idle_high, active_to_idle, rising_edge_safe;
  };
  const Case cases[] = {{0x0000, false, false, false},
                        {0x0100, false, true, true},
                        {0x0040, true, false, true},
                        {0x0140, true, true, false}};
  Board board;
  Frames frames(board);
  for (const auto& c : cases) {
    SPI1CON = 0;
    SPI1CON = 0x8030u | c.con;
    SPI1BUF = 0x55;
    wait_not_busy(board);
    ASSERT_FALSE(frames.seen.empty());
    EXPECT_EQ(frames.seen.back().clock_idle_high, c.idle_high);
    EXPECT_EQ(frames.seen.back().data_on_active_to_idle, c.active_to_idle);
    EXPECT_EQ(frames.seen.back().sampled_on_rising_edge(), c.rising_edge_safe);
  }
}

TEST(Spi1, SdoReachesAPinOnlyThroughPinSelect) {
  Board board;
  auto& rb11 = *board.pins().find("RB11");
  SPI1CON = 0x8430u;
  SPI1BUF = 0x0001;  // last bit 1: SDO idles high after the frame
  wait_not_busy(board);
  EXPECT_FALSE(rb11.level()) << "not routed yet";
  RPB11R = 3;
  EXPECT_TRUE(rb11.level());
  EXPECT_TRUE(rb11.driven_by_chip());
  RPB11R = 0;
  EXPECT_FALSE(rb11.driven_by_chip());
}

TEST(Spi1, ModesTheBoardDoesNotModelStopTheRunSayingSo) {
  struct Case {
    std::uint32_t con;
    std::uint32_t con2;
    const char* says;
  };
  const Case cases[] = {{0x8000u, 0, "slave mode"},
                        {0x8020u | (1u << 16), 0, "enhanced buffers"},
                        {0x8020u | (1u << 31), 0, "framed mode"},
                        {0x8020u, 1u << 7, "audio mode"}};
  // SPI1CON2 written before SPI1CON and after it, the channel on with a modelled mode first:
  // SPI1BUF takes the modes as they are when it is written.
  for (const bool con2_last : {false, true}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.says);
      SCOPED_TRACE(con2_last);
      Board board;
      if (con2_last) {
        SPI1CON = 0x8020u;
        SPI1BUF = 1;  // a frame in a mode the board models
        SPI1CON = c.con;
        SPI1CON2 = c.con2;
      } else {
        SPI1CON2 = c.con2;
        SPI1CON = c.con;
      }
      try {
        SPI1BUF = 1;
        ADD_FAILURE() << c.says << " went through";
      } catch (const BoardError& e) {
        EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
      }
    }
  }
}

TEST(SpiChnOpen, SetsMasterModeFlagsAndTheDivider) {
  struct Case {
    std::uint32_t divider;
    std::uint32_t brg;
  };
  const Case cases[] = {{2, 0}, {4, 1}, {8, 3}, {1, 0}};
  for (const auto& c : cases) {
    Board board;
    SPI1BRG = 77;
    SPI1STATCLR = 0;
    SpiChnOpen(SPI_CHANNEL1, SPI_OPEN_ON | SPI_OPEN_MSTEN | SPI_OPEN_CKE_REV | SPI_OPEN_DISSDI, c.divider);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI1CON), 0x8130u);
    EXPECT_EQ(static_cast<std::uint32_t>(SPI1BRG), c.brg);
    EXPECT_EQ(board.device<Spi1>().bit_cycles(), 2 * (c.brg + 1));
  }
}

}  // namespace

// A part's front end is called directly and other listeners through a function, all in the
// order they were added: one added before the panel's front end sees the frame before the
// panel has it, one added after sees the panel with it.
TEST(Spi1, FrameListenersAreCalledInTheOrderTheyWereAddedThePanelAmongThem) {
  Board board;
  std::vector<std::optional<Cycles>> before, after;
  Ili9341* panel = nullptr;
  board.device<Spi1>().on_frame([&](const SpiFrame&) { before.push_back(panel->last_bus_activity()); });
  panel = &kestrel::board::Ili9341Spi::attach(board);
  board.device<Spi1>().on_frame([&](const SpiFrame&) { after.push_back(panel->last_bus_activity()); });
  TRISBCLR = 0x3;
  LATBCLR = 0x3;  // chip select low, D/C low: commands
  RPB11R = 3;     // SDO1 on the panel's data line
  SPI1CON = 0x8130u;  // on, master, CKE, SDI disabled, 8-bit
  std::vector<Cycles> ends;
  for (std::uint32_t code : {0x00u, 0x00u}) {
    SPI1BUF = code;
    while (SPI1STATbits.SPIBUSY) {
    }
    ends.push_back(board.now());
  }
  ASSERT_EQ(before.size(), 2u);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(before[0], std::nullopt) << "the panel had no byte yet";
  ASSERT_TRUE(after[0].has_value());
  ASSERT_TRUE(before[1].has_value());
  EXPECT_EQ(before[1], after[0]) << "the second frame's first listener sees the panel as the first left it";
  ASSERT_TRUE(after[1].has_value());
  EXPECT_GT(*after[1], *after[0]);
  EXPECT_LE(*after[1], ends[1]);
}

// An event of another device due at the very cycle of a frame's end fires before the frame's
// end when it was scheduled first and after it otherwise, as any two events at one cycle.
TEST(Spi1, AnotherEventAtTheCycleOfAFramesEndFiresInTheOrderScheduled) {
  for (const bool event_first : {true, false}) {
    SCOPED_TRACE(event_first);
    Board board;
    Frames frames(board);
    SPI1CON = 0x8530u;  // on, master, CKE, SDI disabled, 16-bit: 32 cycles a frame
    std::vector<bool> busy_seen;
    kestrel::board::Event other([&] { busy_seen.push_back(board.device<Spi1>().busy()); });
    // The frame starts when SPI1BUF's write takes effect, 3 cycles after the access begins.
    const Cycles frame_end = board.now() + 3 + 32;
    if (event_first) board.scheduler().schedule(other, frame_end);
    SPI1BUF = 0xBEEF;
    if (!event_first) board.scheduler().schedule(other, frame_end);
    const Cycles seen_idle = wait_not_busy(board);
    ASSERT_EQ(frames.seen.size(), 1u);
    ASSERT_EQ(frames.seen[0].end(), frame_end);
    EXPECT_EQ(busy_seen, std::vector<bool>{event_first}) << "the frame was still on the wire only for the first";
    EXPECT_GE(seen_idle, frame_end);
    EXPECT_LT(seen_idle, frame_end + 5);
  }
}
