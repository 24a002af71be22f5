// DMA channel 1 through the library: the serial set-up's registers, cells and blocks, the
// pattern that ends a block, start requests, abort and suspend, and how firmware memory gets
// its physical address.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/dma.h"
#include "platform.h"
#include "pt_serial.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::Dma;

namespace {

void run_for(Board& board, Cycles n) {
  const Cycles until = board.now() + n;
  while (board.scheduler().has_pending() && board.scheduler().next_due() <= until) {
    board.scheduler().jump_to_next_event();
  }
  board.scheduler().advance(until - board.now());
}

constexpr std::uint32_t kChen = 1u << 7;
constexpr std::uint32_t kCforce = 1u << 7;
constexpr std::uint32_t kCabort = 1u << 6;
constexpr std::uint32_t kSuspend = 1u << 12;

TEST(DmaSerialSetUp, PtSetupLeavesUart2AndChannel1AsTheTerminalNeedsThem) {
  Board board;
  PT_setup_serial();
  Dma& dma = board.device<Dma>();
  struct Case {
    const char* name;
    std::uint32_t value;
    std::uint32_t expected;
  };
  const Case cases[] = {
      {"U2RXR", U2RXR, 4},
      {"RPB10R", RPB10R, 2},
      {"U2MODE", U2MODE, 0x8008u},  // ON, BRGH
      {"U2BRG", U2BRG, 86},
      {"U2STA enables", U2STA & 0x1400u, 0x1400u},
      {"DMACON.ON", DMACON & 0x8000u, 0x8000u},
      {"DCH1CON", DCH1CON & 0xFFu, 2},  // priority 2, not enabled
      {"DCH1ECON", DCH1ECON, 0x3730u},
      {"DCH1SSA", DCH1SSA, dma.map(PT_send_buffer + 1, 32)},
      {"DCH1DSA", DCH1DSA, 0x1F806220u},  // U2TXREG
      {"DCH1SSIZ", DCH1SSIZ, 32},
      {"DCH1DSIZ", DCH1DSIZ, 1},
      {"DCH1CSIZ", DCH1CSIZ, 1},
      {"DCH1INT", DCH1INT, 0x00080000u},  // block done enabled, no flag
      {"DCH1DAT", DCH1DAT, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
  EXPECT_LT(static_cast<std::uint32_t>(DCH1SSA), Dma::kRamBase + Dma::kRamSize) << "in the data RAM window";
}

class Channel1 : public ::testing::Test {
 protected:
  Board board;
  Dma& dma = board.device<Dma>();
  char source[8];
  char destination[8];

  void SetUp() override {
    std::memcpy(source, "ABCDEFGH", 8);
    std::memset(destination, '.', 8);
  }
  void open(std::uint32_t cell, std::uint32_t event_control) {
    DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_DEFAULT);
    DmaChnWriteEventControlFlags(DMA_CHANNEL1, event_control);
    DmaChnSetTxfer(DMA_CHANNEL1, source, destination, 8, 8, static_cast<int>(cell));
    DmaChnEnable(DMA_CHANNEL1);
  }
  void force() {
    DCH1ECONSET = kCforce;
    run_for(board, 100);
  }
  std::string moved() const { return std::string(destination, 8); }
};

TEST_F(Channel1, ACellMovesPerStartAndTheBlockEndsAtTheLargerSize) {
  open(3, 0);
  struct Step {
    const char* moved;
    std::uint32_t flags;  // DCH1INT flags after the cell
    bool enabled;
  };
  const Step steps[] = {
      {"ABC.....", DMA_EV_CELL_DONE, true},
      {"ABCDEF..", DMA_EV_CELL_DONE | DMA_EV_SRC_HALF | DMA_EV_DST_HALF, true},
      {"ABCDEFGH", DMA_EV_CELL_DONE | DMA_EV_SRC_HALF | DMA_EV_DST_HALF | DMA_EV_SRC_FULL |
                       DMA_EV_DST_FULL | DMA_EV_BLOCK_DONE,
       false},
  };
  for (const auto& s : steps) {
    force();
    SCOPED_TRACE(s.moved);
    EXPECT_EQ(moved(), s.moved);
    EXPECT_EQ(DmaChnGetEvFlags(DMA_CHANNEL1), s.flags);
    EXPECT_EQ((DCH1CON & kChen) != 0, s.enabled);
  }
  EXPECT_EQ(DCH1SPTR, 0u) << "pointers reset at the end of the block";
  EXPECT_EQ(dma.cells_moved(), 3u);
  EXPECT_EQ(dma.blocks_done(), 1u);
}

TEST_F(Channel1, APatternByteIsWrittenAndEndsTheBlock) {
  std::memcpy(source, "ab\0cdefg", 8);
  DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_MATCH);
  DmaChnSetTxfer(DMA_CHANNEL1, source, destination, 8, 8, 8);
  DmaChnSetMatchPattern(DMA_CHANNEL1, 0);
  DmaChnEnable(DMA_CHANNEL1);
  force();
  EXPECT_EQ(moved(), std::string("ab\0.....", 8));
  EXPECT_NE(DmaChnGetEvFlags(DMA_CHANNEL1) & DMA_EV_BLOCK_DONE, 0u);
  EXPECT_EQ(DCH1CON & kChen, 0u);
}

TEST_F(Channel1, StartRequestsCountWhileEnabledOrWithChaed) {
  constexpr int kIrq = 9;  // Timer 2's request, as any request could be
  struct Case {
    const char* name;
    bool enabled;
    bool chaed;
    int cells_at_request;
    int cells_after_enable;
  };
  const Case cases[] = {
      {"enabled", true, false, 1, 1},
      {"disabled: ignored", false, false, 0, 0},
      {"disabled with CHAED: noted, moved once enabled", false, true, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, c.chaed ? DMA_OPEN_DET_EN : DMA_OPEN_DEFAULT);
    DmaChnWriteEventControlFlags(DMA_CHANNEL1, DMA_EV_START_IRQ(kIrq) | DMA_EV_START_IRQ_EN);
    DmaChnSetTxfer(DMA_CHANNEL1, source, destination, 8, 8, 1);
    if (c.enabled) DmaChnEnable(DMA_CHANNEL1);
    const std::uint64_t before = dma.cells_moved();
    board.intc().raise(kIrq);
    board.intc().clear(kIrq);
    run_for(board, 100);
    EXPECT_EQ(dma.cells_moved() - before, static_cast<std::uint64_t>(c.cells_at_request));
    DmaChnEnable(DMA_CHANNEL1);
    run_for(board, 100);
    EXPECT_EQ(dma.cells_moved() - before, static_cast<std::uint64_t>(c.cells_after_enable));
  }
}

// The channel hears only the requests DCH1ECON names (the interrupt controller passes it no
// others), every one of them: a start request whose flag is still set from before moves a cell
// again, and a change of DCH1ECON changes what the channel hears at once.
TEST(Channel1Requests, TheRequestsDch1econNamesStartAndAbortEveryTimeTheyAreRaised) {
  constexpr int kT2 = 9, kT3 = 14, kT5 = 24;  // as any requests could be; none enabled as interrupts
  struct Case {
    const char* name;
    std::uint32_t econ;               // at the start
    std::uint32_t econ_later;         // written after the first raise (0: none)
    std::vector<int> raised;          // in order, flags never cleared
    std::uint64_t cells;              // moved in the end
    bool aborted;
  };
  const Case cases[] = {
      {"the start request, raised again while its flag is set", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN, 0,
       {kT2, kT2, kT2}, 3, false},
      {"other requests move nothing", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN, 0, {kT3, kT5}, 0, false},
      {"a start request without SIRQEN moves nothing", DMA_EV_START_IRQ(kT2), 0, {kT2, kT2}, 0, false},
      {"a start request the chip has no flag for never comes", DMA_EV_START_IRQ(200) | DMA_EV_START_IRQ_EN, 0,
       {kT2, kT3}, 0, false},
      {"the abort request aborts", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN | DMA_EV_ABORT_IRQ(kT3) |
           DMA_EV_ABORT_IRQ_EN, 0, {kT2, kT3, kT2}, 1, true},
      {"an abort request without AIRQEN does not", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN |
           DMA_EV_ABORT_IRQ(kT3), 0, {kT2, kT3, kT2}, 2, false},
      {"a new start request in DCH1ECON", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN,
       DMA_EV_START_IRQ(kT5) | DMA_EV_START_IRQ_EN, {kT2, kT2, kT5, kT5}, 3, false},
      {"an abort request named later", DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN,
       DMA_EV_START_IRQ(kT2) | DMA_EV_START_IRQ_EN | DMA_EV_ABORT_IRQ(kT5) | DMA_EV_ABORT_IRQ_EN,
       {kT2, kT5, kT2}, 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    char source[8] = "ABCDEFG";
    char destination[8] = {};
    DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_DEFAULT);
    DmaChnWriteEventControlFlags(DMA_CHANNEL1, c.econ);
    DmaChnSetTxfer(DMA_CHANNEL1, source, destination, 8, 8, 1);
    DmaChnEnable(DMA_CHANNEL1);
    for (std::size_t i = 0; i < c.raised.size(); ++i) {
      board.intc().raise(c.raised[i]);
      run_for(board, 100);
      if (i == 0 && c.econ_later != 0) DmaChnWriteEventControlFlags(DMA_CHANNEL1, c.econ_later);
    }
    EXPECT_EQ(board.device<Dma>().cells_moved(), c.cells);
    EXPECT_EQ((DmaChnGetEvFlags(DMA_CHANNEL1) & DMA_EV_ABORT) != 0, c.aborted);
  }
}

TEST_F(Channel1, AbortEndsTheTransferAndSuspendHoldsIt) {
  open(1, 0);
  force();
  EXPECT_EQ(DCH1SPTR, 1u);
  DCH1ECONSET = kCabort;
  EXPECT_NE(DmaChnGetEvFlags(DMA_CHANNEL1) & DMA_EV_ABORT, 0u);
  EXPECT_EQ(DCH1CON & kChen, 0u);
  EXPECT_EQ(DCH1SPTR, 0u);

  DmaChnEnable(DMA_CHANNEL1);
  DMACONSET = kSuspend;
  force();
  EXPECT_EQ(dma.cells_moved(), 1u) << "suspended: the forced cell waits";
  DMACONCLR = kSuspend;
  run_for(board, 100);
  EXPECT_EQ(dma.cells_moved(), 2u);
  EXPECT_EQ(DCH1SPTR, 1u) << "the block started over after the abort";
}

TEST_F(Channel1, FirmwareObjectsAreMappedIntoTheDataRamWindowOnce) {
  const std::uint32_t a = dma.map(source, 8);
  const std::uint32_t b = dma.map(destination, 8);
  EXPECT_EQ(dma.map(source, 8), a);
  EXPECT_EQ(dma.map(source + 2, 4), a + 2) << "inside a mapped object";
  EXPECT_NE(a, b);
  EXPECT_EQ(a % 4, 0u);
  EXPECT_EQ(b % 4, 0u);
  EXPECT_LT(std::max(a, b) + 8, Dma::kRamBase + Dma::kRamSize);
  EXPECT_EQ(dma.map(&U2TXREG, 1), 0x1F806220u) << "a register object is its register";
  EXPECT_EQ(dma.map(&LATBSET, 4), 0x1F886138u);
}

TEST_F(Channel1, AnAddressNoObjectIsMappedToStopsTheRunNamingIt) {
  open(1, 0);
  DCH1SSA = 0x00007000u;
  try {
    force();
    ADD_FAILURE() << "the read went through";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("0x00007000"), std::string::npos) << e.what();
  }
}

}  // namespace
