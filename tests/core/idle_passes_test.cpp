// Skipping identical idle passes of the scheduling loop changes nothing the chip shows: every
// pin edge lands on the same cycle as when every pass is executed.
#include <gtest/gtest.h>

#include <vector>

#include "board/core/board.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::Pin;

namespace {

struct pt pt_fast, pt_slow, pt_poll;

char protothread_fast(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 7);
    LATBINV = 1u << 7;
  }
  PT_END(pt);
}

char protothread_slow(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 13);
    LATBINV = 1u << 8;
  }
  PT_END(pt);
}

// Follows an input pin by polling it every pass (a pure read of PORTB).
char protothread_poll(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, (PORTB & (1u << 4)) != 0);
    LATBSET = 1u << 9;
    PT_YIELD_UNTIL(pt, (PORTB & (1u << 4)) == 0);
    LATBCLR = 1u << 9;
  }
  PT_END(pt);
}

void firmware_main() {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  TRISBCLR = (1u << 7) | (1u << 8) | (1u << 9);
  PT_INIT(&pt_fast);
  PT_INIT(&pt_slow);
  PT_INIT(&pt_poll);
  while (1) {
    PT_SCHEDULE(protothread_fast(&pt_fast));
    PT_SCHEDULE(protothread_slow(&pt_slow));
    PT_SCHEDULE(protothread_poll(&pt_poll));
  }
}

struct Outcome {
  std::vector<std::vector<Pin::Change>> histories;
  std::uint64_t skipped = 0;
};

Outcome run(bool skipping) {
  Board board;
  board.set_idle_skipping(skipping);
  for (int bit : {7, 8, 9}) board.pins().b(bit).keep_history(true);
  // A part toggles RB4 at odd moments, unrelated to the tick.
  bool level = false;
  Event toggler([&] {
    level = !level;
    board.pins().b(4).drive_external(level);
    board.scheduler().schedule_in(toggler, 123457);
  });
  board.scheduler().schedule(toggler, 1000003);
  board.run(firmware_main, 40'000'000);  // one simulated second
  Outcome outcome;
  for (int bit : {7, 8, 9}) outcome.histories.push_back(board.pins().b(bit).history());
  outcome.skipped = board.idle_passes().skipped_passes();
  return outcome;
}

TEST(IdlePasses, SkippingLandsEveryEdgeOnTheSameCycle) {
  const Outcome executed = run(false);
  const Outcome skipped = run(true);
  EXPECT_EQ(executed.skipped, 0u);
  EXPECT_GT(skipped.skipped, 100000u) << "the idle passes between ticks were not skipped";
  ASSERT_EQ(executed.histories.size(), skipped.histories.size());
  for (std::size_t i = 0; i < executed.histories.size(); ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(executed.histories[i].size(), skipped.histories[i].size());
    EXPECT_GT(executed.histories[i].size(), 50u);
    for (std::size_t k = 0; k < executed.histories[i].size(); ++k) {
      EXPECT_EQ(executed.histories[i][k].at, skipped.histories[i][k].at) << "edge " << k;
    }
  }
}

// ---- Device events during known passes ------------------------------------------------------
//
// Events that change nothing the threads read leave a known pass standing, so the skip goes on
// past them; an event that changes a register the pass reads, even one read earlier in the pass
// than the event fires, ends it. Either way every edge lands where it lands when every pass runs.

namespace events {

struct pt pt_watch, pt_enable, pt_spin, pt_memory;  // and the first test's pt_fast, toggling RB7
volatile std::uint32_t seen_period = 0;
// Where DMA channel 1 puts PR3's low byte at each Timer 2 request, and what the thread saw there.
volatile std::uint8_t dma_byte = 0;
std::uint8_t seen_byte = 0;

// First in the pass: reads PR2 early, so that most events fire after its read.
char protothread_watch(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, PR2 != seen_period);
    seen_period = PR2;
    LATBINV = 1u << 9;
  }
  PT_END(pt);
}

// Enables Timer 3's request after 300 ms; an event has raised its flag before that.
char protothread_enable(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 300);
  INTSetVectorPriority(static_cast<INT_VECTOR>(12), INT_PRIORITY_LEVEL_2);  // Timer 3
  IEC0SET = 1u << 14;
  while (1) PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

// Follows a byte of memory that DMA writes: it reads no register at all.
char protothread_memory(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, dma_byte != seen_byte);
    seen_byte = dma_byte;
    LATBINV = 1u << 10;
  }
  PT_END(pt);
}

char protothread_spin(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

void timer3_handler() {
  LATBINV = 1u << 8;
  IFS0CLR = 1u << 14;
}

void firmware_main() {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  TRISBCLR = (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10);
  seen_period = PR2;
  DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_AUTO);
  DmaChnWriteEventControlFlags(DMA_CHANNEL1, DMA_EV_START_IRQ_EN | DMA_EV_START_IRQ(9));  // Timer 2
  DmaChnSetTxfer(DMA_CHANNEL1, &PR3, &dma_byte, 1, 1, 1);
  DmaChnEnable(DMA_CHANNEL1);
  PT_INIT(&pt_watch);
  PT_INIT(&pt_fast);
  PT_INIT(&pt_enable);
  PT_INIT(&pt_spin);
  PT_INIT(&pt_memory);
  while (1) {
    PT_SCHEDULE(protothread_watch(&pt_watch));
    PT_SCHEDULE(protothread_fast(&pt_fast));
    PT_SCHEDULE(protothread_enable(&pt_enable));
    PT_SCHEDULE(protothread_spin(&pt_spin));
    PT_SCHEDULE(protothread_memory(&pt_memory));
  }
}

struct Outcome {
  std::vector<std::vector<Pin::Change>> histories;
  Cycles cycles = 0;
  std::uint64_t skipped = 0;
  std::uint64_t events_passed = 0;
};

// What the board does to the chip from outside while the image runs.
struct Events {
  Cycles noise_period = 0;    // an input nobody reads toggles (a PWM's edges, as it were)
  Cycles change_period = 0;   // PR2, which the watcher reads, takes a new value
  bool change_back = false;   // and a second event at the same cycle puts the old one back
  bool noise_with_change = false;  // an event that changes nothing at the cycle of each change
  bool flag_early = false;    // Timer 3's flag raised at 100 ms, enabled at 300 ms, and at 500 ms
  Cycles dma_period = 0;      // PR3 takes a new value and DMA copies it into the firmware's memory
};

Outcome run(const Events& e, bool skipping) {
  seen_period = 0;
  dma_byte = seen_byte = 0;
  pt_watch = pt_fast = pt_enable = pt_spin = pt_memory = {};
  Board board;
  board.set_idle_skipping(skipping);
  board.cpu().bind(12, 2, timer3_handler);
  for (int bit : {7, 8, 9, 10}) board.pins().b(bit).keep_history(true);
  auto& period = board.bus().at(kestrel::board::reg::PR2::id);
  auto& copied = board.bus().at(kestrel::board::reg::PR3::id);

  bool level = false;
  Event noise([&] {
    level = !level;
    board.pins().b(4).drive_external(level);
    board.scheduler().schedule_in(noise, e.noise_period);
  });
  Event quiet([] {});
  std::uint32_t old_value = 0;
  Event back([&] { period.set(old_value); });
  std::uint32_t next_value = 1;
  Cycles gap = e.change_period;
  Event change([&] {
    old_value = period.value();
    period.set(next_value++ & 0xFFFF);
    if (e.change_back && next_value % 3 == 0) board.scheduler().schedule(back, board.now());
    gap += 37;  // irregular, so that the changes fall at every place of a pass
    board.scheduler().schedule_in(change, gap);
    if (e.noise_with_change) board.scheduler().schedule(quiet, board.now() + gap);
  });
  Event raise([&] { board.intc().raise(14); });
  Event raise_again([&] { board.intc().raise(14); });
  std::uint32_t dma_value = 0;
  Event dma_start([&] {
    copied.set(++dma_value & 0xFF);
    board.intc().raise(9);  // Timer 2's request, not enabled as an interrupt: DMA's start
    board.scheduler().schedule_in(dma_start, e.dma_period + dma_value % 41);
  });
  if (e.noise_period != 0) board.scheduler().schedule(noise, 1'000'003);
  if (e.dma_period != 0) board.scheduler().schedule(dma_start, 3'000'017);
  if (e.change_period != 0) board.scheduler().schedule(change, 2'000'011);
  if (e.flag_early) {
    board.scheduler().schedule(raise, 4'000'000);
    board.scheduler().schedule(raise_again, 20'000'000);
  }
  board.run(firmware_main, 40'000'000);  // one simulated second

  Outcome outcome;
  for (int bit : {7, 8, 9, 10}) outcome.histories.push_back(board.pins().b(bit).history());
  outcome.cycles = board.now();
  outcome.skipped = board.idle_passes().skipped_passes();
  outcome.events_passed = board.idle_passes().events_passed();
  return outcome;
}

struct Case {
  const char* what;
  Events events;
  bool passes_events;  // whether the skip is expected to go on past some events
};

TEST(IdlePasses, EventsDuringKnownPassesLandEveryEdgeOnTheSameCycle) {
  const Case cases[] = {
      {"an input nobody reads toggling", {.noise_period = 5001}, true},
      {"a register the pass reads changing", {.change_period = 50'021}, false},
      {"both", {.noise_period = 5001, .change_period = 50'021}, true},
      {"a change and its undoing at the same cycle",
       {.noise_period = 5001, .change_period = 50'021, .change_back = true}, true},
      {"an event that changes nothing at the cycle of each change",
       {.change_period = 50'021, .noise_with_change = true}, false},
      {"a flag raised while its interrupt is off, taken when it is enabled",
       {.noise_period = 5001, .flag_early = true}, true},
      {"DMA writing the firmware's memory, which no register shows",
       {.noise_period = 5001, .dma_period = 50'021}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome executed = run(c.events, false);
    const Outcome skipped = run(c.events, true);
    EXPECT_EQ(executed.skipped, 0u);
    EXPECT_GT(skipped.skipped, 100000u);
    if (c.passes_events) {
      EXPECT_GT(skipped.events_passed, 100u);
    }
    EXPECT_EQ(executed.cycles, skipped.cycles);
    ASSERT_EQ(executed.histories.size(), skipped.histories.size());
    for (std::size_t i = 0; i < executed.histories.size(); ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(executed.histories[i].size(), skipped.histories[i].size());
      for (std::size_t k = 0; k < executed.histories[i].size(); ++k) {
        EXPECT_EQ(executed.histories[i][k].at, skipped.histories[i][k].at) << "edge " << k;
      }
    }
    if (c.events.change_period != 0) {
      EXPECT_GT(executed.histories[2].size(), 300u);
    }
    if (c.events.flag_early) {
      EXPECT_EQ(executed.histories[1].size(), 2u);
    }
    if (c.events.dma_period != 0) {
      EXPECT_GT(executed.histories[3].size(), 500u);
    }
  }
}

}  // namespace events

}  // namespace
