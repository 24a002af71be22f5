// Skipping busy waits on SPI1STAT changes nothing the firmware or the parts see: every frame
// starts and ends on the same cycle, every wait ends on the same cycle, as when every poll is
// executed, and an interrupt handler that comes inside a wait runs on the same cycle and sees
// the same; reads that only look alike are not skipped.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/spi.h"
#include "platform.h"
#include "timer2_interrupts.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::SpiFrame;
using kestrel::board::Spi1;

namespace {

// When Timer 2's handler ran and what it read of SPI1STAT (a read from another place, between
// two polls of the wait it interrupts).
std::vector<std::pair<Cycles, std::uint32_t>> g_handled;
void t2_handler() {
  g_handled.emplace_back(Board::current().now(), SPI1STAT);
  IFS0CLR = 1u << 9;
}

struct Outcome {
  std::vector<Cycles> frame_starts, frame_ends, waits_ended, ticks;
  std::vector<std::uint32_t> status_at_ticks;  // SPI1STAT as each unrelated event saw it
  std::vector<std::pair<Cycles, std::uint32_t>> handled;
  Cycles end = 0;
  std::uint64_t skipped = 0;
};

// `quiet`: whether the firmware's reads may take the board's quiet path (board.h). Without it, a
// request of software interrupt 0 is flagged and enabled at priority 0, which the CPU never
// takes but which sends every read through the full path; with it, the same writes leave the
// flag clear, so both runs make the same accesses. `observed`: an access observer that does
// nothing, which sends every write (and read) through the full path, and executes every poll.
Outcome run(bool skipping, bool quiet = true, bool observed = false) {
  Board board;
  board.set_idle_skipping(skipping);
  if (observed) board.set_access_observer([](std::uint32_t, bool, std::uint32_t) {});
  Outcome out;
  kestrel_interrupts_enable();
  IEC0SET = 1u << 1;
  if (quiet) {
    IFS0CLR = 1u << 1;
  } else {
    IFS0SET = 1u << 1;
  }
  board.device<Spi1>().on_frame([&](const SpiFrame& f) {
    out.frame_starts.push_back(f.start);
    out.frame_ends.push_back(f.end());
  });
  // An unrelated device event at odd moments, some of them inside a wait.
  Event tick([&] {
    out.ticks.push_back(board.now());
    out.status_at_ticks.push_back(board.bus().peek(kestrel::board::reg::SPI1STAT::pa));
    board.scheduler().schedule_in(tick, 37);
  });
  board.scheduler().schedule(tick, 101);
  g_handled.clear();
  start_timer2_interrupts(board, 1013, t2_handler);
  SPI1CON = 0x8020u | 0x10u;  // on, master, SDI disabled, 8-bit
  for (std::uint32_t brg : {0u, 1u, 3u, 9u, 40u}) {
    SPI1BRG = brg;
    for (std::uint32_t mode : {0u, 0x400u, 0x800u}) {
      SPI1CONCLR = 0xC00u;
      SPI1CONSET = mode;
      for (std::uint32_t word = 0; word < 20; ++word) {
        while (!SPI1STATbits.SPITBE) {
        }
        SPI1BUF = 0x5A00u + word;
        while (SPI1STATbits.SPIBUSY) {
        }
        out.waits_ended.push_back(board.now());
      }
    }
  }
  board.scheduler().cancel(tick);
  INTDisableInterrupts();
  out.handled = g_handled;
  out.end = board.now();
  out.skipped = board.skipped_polls();
  return out;
}

// Every frame, wait, event and handler run of `b` on the same cycle as in `a` (which has them).
void expect_same_timing(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.frame_starts.size(), 300u);
  EXPECT_EQ(a.frame_starts, b.frame_starts);
  EXPECT_EQ(a.frame_ends, b.frame_ends);
  EXPECT_EQ(a.waits_ended, b.waits_ended);
  EXPECT_EQ(a.ticks, b.ticks);
  EXPECT_EQ(a.status_at_ticks, b.status_at_ticks);
  EXPECT_GT(a.handled.size(), 100u);
  EXPECT_EQ(a.handled, b.handled);
  EXPECT_EQ(a.end, b.end);
}

TEST(BusyWait, SkippingLandsEveryFrameAndEveryWaitOnTheSameCycle) {
  const Outcome executed = run(false);
  const Outcome skipped = run(true);
  EXPECT_EQ(executed.skipped, 0u);
  EXPECT_GT(skipped.skipped, 1000u) << "the polls of the busy waits were not skipped";
  expect_same_timing(executed, skipped);
}

TEST(BusyWait, TheQuietReadPathGivesWhatTheFullPathGives) {
  const Outcome full = run(true, false);
  const Outcome quiet = run(true, true);
  EXPECT_GT(full.skipped, 1000u) << "the full path skips busy waits too";
  EXPECT_EQ(full.skipped, quiet.skipped);
  expect_same_timing(full, quiet);
}

// The writes of SPI1BUF, SPI1CON and SPI1BRG come at every offset from the unrelated event (every
// 37 cycles) and Timer 2's period: those within whose cost an event falls due take the full path
// in both runs, the others the quiet one without the observer.
TEST(BusyWait, TheQuietWritePathGivesWhatTheFullPathGives) {
  const Outcome full = run(true, true, true);
  const Outcome quiet = run(true, true, false);
  EXPECT_EQ(full.skipped, 0u) << "an access observer sees every poll";
  expect_same_timing(full, quiet);
}

// A request that a part raises outside any access (here: the test itself, between two yields)
// is taken at the next yield, as the full path takes it: the quiet yield leaves every yield
// with a request flagged and enabled to the full path.
TEST(BusyWait, ARequestRaisedBetweenYieldsIsTakenAtTheNextOneOnEitherPath) {
  for (const bool skipping : {false, true}) {  // off: every yield on the full path
    SCOPED_TRACE(skipping ? "quiet yields" : "every yield in full");
    Board board;
    board.set_idle_skipping(skipping);
    g_handled.clear();
    start_timer2_interrupts(board, 60000, t2_handler);  // its own period match far away
    // Yields at places that never repeat, so that no pass is known and none is moved over.
    const int thread = 0;
    const char places[5] = {};
    for (int i = 0; i < 4; ++i) kestrel_thread_yield(&thread, &places[i]);
    board.intc().raise(kestrel::board::irq::T2);
    const Cycles raised = board.now();
    kestrel_thread_yield(&thread, &places[4]);
    ASSERT_EQ(g_handled.size(), 1u);
    EXPECT_EQ(g_handled.front().first, raised + kestrel::board::cost::kThreadYield +
                                           kestrel::board::cost::kInterruptEntry);
  }
}

TEST(BusyWait, TwoReadsFromDifferentPlacesAreEachExecuted) {
  Board board;
  SPI1BRG = 40;  // a 16-bit frame lasts 1312 cycles
  SPI1CON = 0x8020u | 0x10u | 0x400u;
  SPI1BUF = 0x1234u;
  const Cycles start = board.now();
  const bool busy1 = SPI1STATbits.SPIBUSY;
  const bool busy2 = SPI1STATbits.SPIBUSY;
  const bool busy3 = SPI1STATbits.SPIBUSY;
  EXPECT_TRUE(busy1 && busy2 && busy3);
  EXPECT_EQ(board.now() - start, 15u) << "three reads of 5 cycles each";
  EXPECT_EQ(board.skipped_polls(), 0u);
}

// A wait that also watches a cell of the firmware's memory, which a device writes in an event
// (as a DMA channel does: Board::memory_written) while SPI1STAT stays busy. The wait ends at the
// first poll after the write, with skipping as with every poll executed, wherever the write falls:
// within the first polls (each on the full path, where a poll within whose cost the write fires
// repeats the one before in place, register and value, but not in what happened), or within the
// polls moved over.
volatile std::uint32_t g_cell = 0;

Cycles wait_with_a_write_at(bool skipping, Cycles offset) {
  Board board;
  board.set_idle_skipping(skipping);
  g_cell = 0;
  Event write([&] {
    g_cell = 1;
    board.memory_written();
  });
  SPI1BRG = 40;  // a 16-bit frame lasts 1312 cycles
  SPI1CON = 0x8020u | 0x10u | 0x400u;
  SPI1BUF = 0x1234u;
  board.scheduler().schedule(write, board.now() + offset);
  while (SPI1STATbits.SPIBUSY && g_cell == 0) {
  }
  EXPECT_EQ(g_cell, 1u) << "the frame ended first";
  return board.now();
}

TEST(BusyWait, AWaitEndsAtTheFirstPollAfterADeviceWritesTheMemoryItWatches) {
  for (Cycles offset = 1; offset <= 80; ++offset) {
    SCOPED_TRACE(offset);
    EXPECT_EQ(wait_with_a_write_at(true, offset), wait_with_a_write_at(false, offset));
  }
}

TEST(BusyWait, NotSkippedWithAnAccessObserver) {
  Board board;
  std::uint64_t reads = 0;
  board.set_access_observer([&](std::uint32_t, bool write, std::uint32_t) { reads += write ? 0 : 1; });
  SPI1BRG = 40;
  SPI1CON = 0x8020u | 0x10u | 0x400u;
  SPI1BUF = 0x1234u;
  while (SPI1STATbits.SPIBUSY) {
  }
  EXPECT_EQ(board.skipped_polls(), 0u);
  EXPECT_GE(reads, 1312u / 5u) << "the observer sees every poll";
}

}  // namespace
