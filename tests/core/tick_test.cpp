// The millisecond tick: Timer 5 at 40001 cycles a period, counted by its level-2 handler.
#include <gtest/gtest.h>

#include <set>

#include "board/core/board.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Cycles;

namespace {

constexpr Cycles kTick = 40001;

void boot(Board&) {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  PT_setup();
}

void spin_until_tick(std::uint32_t n) {
  while (time_tick_millsec < n) kestrel_nop();
}

TEST(Tick, StaysZeroUntilInterruptsAreEnabled) {
  Board board;
  time_tick_millsec = 77;
  boot(board);
  EXPECT_EQ(time_tick_millsec, 0u);
  while (board.now() < 5 * kTick) kestrel_nop();  // Timer 5 flags, but nothing is taken
  EXPECT_EQ(time_tick_millsec, 0u);
  EXPECT_TRUE(board.intc().flag(24));
  INTEnableSystemMultiVectoredInt();
  EXPECT_EQ(time_tick_millsec, 1u) << "the pending flag is one tick";
}

TEST(Tick, AThousandTicksTake40001000Cycles) {
  Board board;
  boot(board);
  INTEnableSystemMultiVectoredInt();
  spin_until_tick(1);
  const Cycles first = board.now();
  spin_until_tick(1001);
  EXPECT_EQ(board.now() - first, 1000 * kTick);
  EXPECT_EQ(board.cpu().interrupts_taken()[20], 1001u);
}

Cycles g_handler_cycles;

void long_level2_handler() {
  Board& board = Board::current();
  const Cycles until = board.now() + g_handler_cycles;
  while (board.now() < until) kestrel_nop();
  IFS0CLR = 1u << 9;
  IEC0CLR = 1u << 9;  // once only
}

// Ticks that fall due while another level-2 handler runs merge into one pending tick.
TEST(Tick, ALongLevel2HandlerMakesTheCounterFallBehind) {
  Board board;
  board.cpu().bind(8, 2, long_level2_handler);
  g_handler_cycles = 3 * kTick + kTick / 2;
  boot(board);
  IPC2SET = 2u << 2;
  IEC0SET = 1u << 9;
  INTEnableSystemMultiVectoredInt();
  spin_until_tick(10);
  const Cycles start = board.now();
  IFS0SET = 1u << 9;  // the long handler runs now
  spin_until_tick(20);
  const Cycles elapsed = board.now() - start;
  const auto due = static_cast<std::uint32_t>(elapsed / kTick);
  // 3.5 periods inside the handler: three or four ticks fell due there and counted as one.
  EXPECT_GE(10 + due - time_tick_millsec, 2u);
  EXPECT_LE(10 + due - time_tick_millsec, 3u);
}

TEST(Tick, SetUpWithoutTheTerminalTouchesNoUartDmaOrPinSelect) {
  Board board;
  std::set<std::uint32_t> touched;
  board.set_access_observer([&](std::uint32_t pa, bool, std::uint32_t) { touched.insert(pa & ~0xFu); });
  PT_setup();
  for (const char* name : {"U2MODE", "U2STA", "U2TXREG", "U2BRG", "DMACON", "DCH1CON", "DCH1ECON",
                           "U2RXR", "RPB10R"}) {
    EXPECT_EQ(touched.count(Bus::address_of(name)), 0u) << name;
  }
  // What it does touch: the tick's timer and interrupt registers, wait states, digital pins.
  for (const char* name : {"T5CON", "PR5", "IPC5", "IEC0", "IFS0", "ANSELA", "ANSELB", "BMXCON"}) {
    EXPECT_EQ(touched.count(Bus::address_of(name)), 1u) << name;
  }
  EXPECT_EQ(static_cast<std::uint32_t>(PR5), 40000u);
  EXPECT_EQ((IPC5 >> 2) & 7u, 2u);
}

TEST(Tick, SystemSetUpLeavesRamWithoutWaitStateAndBusAtFullSpeed) {
  Board board;
  boot(board);
  EXPECT_EQ(BMXCON & 0x40u, 0u);
  EXPECT_EQ((OSCCON >> 19) & 3u, 0u);
  EXPECT_EQ(CHECON & 7u, 1u) << "one flash wait state at 40 MHz";
}

}  // namespace
