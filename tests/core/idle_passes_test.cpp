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

}  // namespace
