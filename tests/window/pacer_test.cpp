// The window's pacing: when simulated time may run on the wall clock. Wall times here are
// numbers handed to the pacer, never the test's own clock.
#include "board/window/pacer.h"

#include <gtest/gtest.h>

namespace {

using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::window::Pacer;

constexpr Cycles ms(double n) { return static_cast<Cycles>(n * kSystemHz / 1000.0); }

TEST(Pacer, RealTimeHoldsEachCycleToItsWallTime) {
  Pacer pacer(1.0);
  pacer.on_tick(0, 10.0);
  EXPECT_NEAR(pacer.wait(ms(500), 10.2), 0.3, 1e-9);
  EXPECT_NEAR(pacer.wait(ms(500), 10.5), 0.0, 1e-9);
  EXPECT_NEAR(pacer.wait(ms(500), 11.0), 0.0, 1e-9);  // late: no waiting
  EXPECT_EQ(pacer.next_tick(ms(500)), ms(501));      // a tick every millisecond
}

TEST(Pacer, TimesRealTimeScalesTheWaitAndTheTick) {
  Pacer pacer(4.0);
  pacer.on_tick(0, 0.0);
  EXPECT_NEAR(pacer.wait(ms(1000), 0.0), 0.25, 1e-9);
  EXPECT_EQ(pacer.next_tick(0), ms(4));
  Pacer slow(1.0 / 16);
  slow.on_tick(0, 0.0);
  EXPECT_NEAR(slow.wait(ms(100), 0.0), 1.6, 1e-9);
  EXPECT_EQ(slow.next_tick(0), ms(1) / 16);
}

TEST(Pacer, FallingBehindStartsAfreshInsteadOfRacingToCatchUp) {
  Pacer pacer(1.0);
  pacer.on_tick(0, 0.0);
  pacer.on_tick(ms(1000), 1.2);  // 0.2 s late: within the lag allowed
  EXPECT_FALSE(pacer.behind());
  EXPECT_NEAR(pacer.wait(ms(1500), 1.2), 0.3, 1e-9);
  pacer.on_tick(ms(2000), 3.0);  // 1 s late
  EXPECT_TRUE(pacer.behind());
  // Anchored at the late tick: the next half second of simulated time takes half a second.
  EXPECT_NEAR(pacer.wait(ms(2500), 3.0), 0.5, 1e-9);
  pacer.on_tick(ms(2500), 3.4);  // early again
  EXPECT_FALSE(pacer.behind());
}

TEST(Pacer, FasterAndSlowerWalkTheSpeedsAndReanchor) {
  Pacer pacer(1.0);
  EXPECT_EQ(pacer.speed_text(), "real time");
  pacer.on_tick(0, 0.0);
  pacer.faster(ms(1000), 5.0);  // anchored at (1 s, 5.0): no wait at the change
  EXPECT_DOUBLE_EQ(pacer.speed(), 2.0);
  EXPECT_EQ(pacer.speed_text(), "x2");
  EXPECT_NEAR(pacer.wait(ms(1000), 5.0), 0.0, 1e-9);
  EXPECT_NEAR(pacer.wait(ms(2000), 5.0), 0.5, 1e-9);
  for (int i = 0; i < 5; ++i) pacer.faster(0, 0);
  EXPECT_DOUBLE_EQ(pacer.speed(), 64.0);
  pacer.faster(0, 0);
  EXPECT_TRUE(pacer.unlimited());
  EXPECT_EQ(pacer.speed_text(), "as fast as possible");
  EXPECT_NEAR(pacer.wait(ms(100000), 0.0), 0.0, 1e-9);
  pacer.slower(0, 0);
  EXPECT_DOUBLE_EQ(pacer.speed(), 64.0);
  pacer.real_time(0, 0);
  for (int i = 0; i < 4; ++i) pacer.slower(0, 0);
  EXPECT_EQ(pacer.speed_text(), "x1/16");
  pacer.slower(0, 0);  // the slowest stays
  EXPECT_EQ(pacer.speed_text(), "x1/16");
}

TEST(Pacer, ASpeedFromTheCommandLineMovesToItsListedNeighbours) {
  Pacer pacer(3.0);
  EXPECT_EQ(pacer.speed_text(), "x3");
  pacer.faster(0, 0);
  EXPECT_DOUBLE_EQ(pacer.speed(), 4.0);
  Pacer other(3.0);
  other.slower(0, 0);
  EXPECT_DOUBLE_EQ(other.speed(), 2.0);
}

TEST(Pacer, PausedHoldsAndAStepRunsExactlyItsLengthThenPausesAgain) {
  Pacer pacer(1.0);
  pacer.on_tick(0, 0.0);
  pacer.toggle_pause(ms(250), 0.25);
  EXPECT_TRUE(pacer.paused());
  EXPECT_FALSE(pacer.step_end());
  EXPECT_EQ(pacer.step_size_text(), "10 ms");
  pacer.step(ms(250));
  ASSERT_TRUE(pacer.step_end());
  EXPECT_EQ(*pacer.step_end(), ms(260));
  // A step runs as fast as it can, with a tick exactly at its end.
  EXPECT_NEAR(pacer.wait(ms(255), 0.0), 0.0, 1e-9);
  EXPECT_EQ(pacer.next_tick(ms(250)), ms(260));
  pacer.on_tick(ms(255), 100.0);
  EXPECT_TRUE(pacer.step_end());
  pacer.on_tick(ms(260), 100.0);
  EXPECT_TRUE(pacer.paused());
  EXPECT_FALSE(pacer.step_end());

  pacer.larger_step();
  pacer.larger_step();
  EXPECT_EQ(pacer.step_size_text(), "1 s");
  pacer.larger_step();
  pacer.larger_step();  // the longest stays
  EXPECT_EQ(pacer.step_size_text(), "10 s");
  pacer.step(ms(260));
  // A long step still ticks every second of simulated time, so the window keeps listening.
  EXPECT_EQ(pacer.next_tick(ms(260)), ms(1260));
  EXPECT_EQ(pacer.next_tick(ms(9800)), ms(10260));
  for (int i = 0; i < 6; ++i) pacer.smaller_step();
  EXPECT_EQ(pacer.step_size_text(), "1 ms");

  // Resuming starts the pace afresh at the paused moment.
  pacer.toggle_pause(ms(260), 50.0);  // cancels the step: still paused
  EXPECT_TRUE(pacer.paused());
  pacer.toggle_pause(ms(260), 50.0);
  EXPECT_FALSE(pacer.paused());
  EXPECT_NEAR(pacer.wait(ms(1260), 50.0), 1.0, 1e-9);
}

TEST(Pacer, AsFastAsPossibleAimsItsTicksAtAFewMillisecondsOfWallTime) {
  // A host that runs the board at 80 x real time.
  Pacer pacer(std::nullopt);
  constexpr double kWallPerCycle = 1.0 / (80.0 * kSystemHz);
  Cycles now = 0;
  double wall = 0.0;
  for (int i = 0; i < 40; ++i) {
    pacer.on_tick(now, wall);
    const Cycles next = pacer.next_tick(now);
    wall += static_cast<double>(next - now) * kWallPerCycle;
    now = next;
  }
  const double tick_wall = static_cast<double>(pacer.next_tick(now) - now) * kWallPerCycle;
  EXPECT_NEAR(tick_wall, Pacer::kUnlimitedTickWall, Pacer::kUnlimitedTickWall * 0.1);

  // A slow host: ticks never drop below a millisecond of simulated time; a fast one: never
  // above a second.
  Pacer slow(std::nullopt);
  slow.on_tick(0, 0.0);
  slow.on_tick(ms(1), 10.0);
  EXPECT_EQ(slow.next_tick(ms(1)) - ms(1), Pacer::kMinTick);
  Pacer fast(std::nullopt);
  Cycles t = 0;
  for (int i = 0; i < 20; ++i) {
    fast.on_tick(t, static_cast<double>(i) * 1e-9);
    t = fast.next_tick(t);
  }
  EXPECT_EQ(fast.next_tick(t) - t, Pacer::kMaxTick);
}

}  // namespace
