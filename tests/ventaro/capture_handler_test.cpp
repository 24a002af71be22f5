// ventaro's speed measurement: ic_setup, and IC1Int turning the interval between two falling
// edges on RPB13 into rpm, with its redraw flag, on the board's input capture and Timer 2.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/timer.h"
#include "board/parts/fan.h"
#include "fan_main.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Fan;
using kestrel::board::Timer2;

namespace {

constexpr Cycles kTick = 256;  // one Timer 2 tick at 1:256

class CaptureHandler : public ::testing::Test {
 protected:
  void SetUp() override {
    // The image's globals as at reset.
    time1 = time2 = period = prev_period = 0;
    freq = 0.0f;
    freq_update = 1;
    board.pins().b(13).drive_external(true);  // the tachometer line rests high
    INTEnableSystemMultiVectoredInt();
    ic_setup();
    timer_start = board.device<Timer2>().period_start();
  }

  // A falling edge when Timer 2 reads `count` (ticks since it started, wrapping at 65536),
  // and the line back up 100 ticks later. The handler runs at the next instrumented point.
  void fall_at_tick(std::uint64_t ticks) {
    const Cycles at = timer_start + ticks * kTick + kTick / 2;
    ASSERT_GT(at, board.now());
    board.scheduler().advance(at - board.now());
    board.pins().b(13).drive_external(false);
    kestrel_nop();
    board.scheduler().advance(100 * kTick);
    board.pins().b(13).drive_external(true);
    kestrel_nop();
  }

  std::uint64_t handled() { return board.cpu().interrupts_taken()[5]; }

  Board board;
  Cycles timer_start = 0;
};

TEST_F(CaptureHandler, IcSetupWiresTimer2AndTheCaptureInterrupt) {
  EXPECT_EQ(static_cast<std::uint32_t>(IC1R), 3u);
  EXPECT_EQ(static_cast<std::uint32_t>(T2CON), 0x8070u);
  EXPECT_EQ(static_cast<std::uint32_t>(PR2), 0xFFFFu);
  EXPECT_EQ(static_cast<std::uint32_t>(IC1CON) & 0xFFE7u, 0x8082u);
  EXPECT_EQ((static_cast<std::uint32_t>(IPC1) >> 10) & 7u, 2u) << "priority 2";
  EXPECT_EQ((static_cast<std::uint32_t>(IPC1) >> 8) & 3u, 0u) << "sub-priority 0";
  EXPECT_EQ(static_cast<std::uint32_t>(IEC0) & 0x40u, 0x40u);
}

// ---- Speeds from capture spacings ---------------------------------------------------------

struct SpacingCase {
  const char* name;
  std::int32_t ticks;
  float rpm;  // bit for bit, from the float operations in their order
};
void PrintTo(const SpacingCase& c, std::ostream* os) { *os << c.name; }

class Spacing : public CaptureHandler, public ::testing::WithParamInterface<SpacingCase> {};

TEST_P(Spacing, GivesTheSpeedInRpm) {
  const SpacingCase& c = GetParam();
  fall_at_tick(1000);
  const float first = freq;
  fall_at_tick(1000 + static_cast<std::uint64_t>(c.ticks));
  EXPECT_EQ(handled(), 2u);
  EXPECT_EQ(period, c.ticks);
  EXPECT_EQ(freq, c.rpm) << "after the first edge freq was " << first;
  EXPECT_EQ(time2, time1);
  EXPECT_EQ(static_cast<std::uint32_t>(IFS0) & 0x40u, 0u) << "acknowledged";
  EXPECT_EQ(static_cast<std::uint32_t>(IC1CON) & 0x8u, 0u) << "the FIFO was read empty";
}

INSTANTIATE_TEST_SUITE_P(Ventaro, Spacing,
                         ::testing::Values(SpacingCase{"ticks_9375", 9375, 999.99994f},
                                           SpacingCase{"ticks_4687", 4687, 2000.2135f},
                                           SpacingCase{"ticks_23437", 23437, 400.00854f},
                                           SpacingCase{"ticks_23438", 23438, 0.0f}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureHandler, TheFirstEdgeIsMeasuredFromZero) {
  fall_at_tick(9375);  // Timer 2 reads 9375: measured against time2 = 0
  EXPECT_EQ(period, 9375);
  EXPECT_EQ(freq, 999.99994f);
}

TEST_F(CaptureHandler, AnEdgeAtCountZeroLeavesTheSpeedAtZero) {
  freq_update = 0;
  fall_at_tick(65536);  // the count has just wrapped to 0
  EXPECT_EQ(time1, 0);
  EXPECT_EQ(period, 0);
  EXPECT_EQ(freq, 0.0f);
  EXPECT_EQ(freq_update, 0) << "period 0 equals the previous period 0";
}

// ---- Redraw flag --------------------------------------------------------------------------

TEST_F(CaptureHandler, APairAcrossTheTimerWrapKeepsTheSpeedAndAsksForARedraw) {
  fall_at_tick(50000);
  fall_at_tick(50000 + 9375);  // 59375
  ASSERT_EQ(freq, 999.99994f);
  freq_update = 0;
  fall_at_tick(65536 + 3000);  // Timer 2 wrapped: capture 3000 after 59375
  EXPECT_EQ(time1, 3000);
  EXPECT_EQ(period, 3000 - 59375);
  EXPECT_EQ(freq, 999.99994f) << "a negative period is skipped";
  EXPECT_EQ(freq_update, 1) << "the period changed";
}

TEST_F(CaptureHandler, EqualPeriodsLeaveTheFlagAlone) {
  fall_at_tick(1000);
  fall_at_tick(1000 + 4687);
  fall_at_tick(1000 + 2 * 4687);
  freq_update = 0;  // as the display thread does after painting
  fall_at_tick(1000 + 3 * 4687);
  EXPECT_EQ(prev_period, period);
  EXPECT_EQ(freq_update, 0);
  fall_at_tick(1000 + 4 * 4687 + 1);  // one tick longer
  EXPECT_EQ(freq_update, 1);
}

TEST_F(CaptureHandler, WithoutEdgesTheSpeedStaysForEver) {
  fall_at_tick(1000);
  fall_at_tick(1000 + 9375);
  const auto taken = handled();
  board.scheduler().advance(10 * 40'000'000ull);  // ten seconds, Timer 2 wrapping 23 times
  kestrel_nop();
  EXPECT_EQ(handled(), taken);
  EXPECT_EQ(freq, 999.99994f);
}

// Edges closer together than the handler is served pile up: only the oldest counts, so that
// one reading spans more than one interval.
TEST_F(CaptureHandler, CapturesWaitingTogetherUseOnlyTheOldest) {
  fall_at_tick(1000);
  INTDisableInterrupts();
  fall_at_tick(1000 + 4687);
  fall_at_tick(1000 + 2 * 4687);
  INTEnableInterrupts();
  kestrel_nop();
  EXPECT_EQ(time1, 1000 + 4687);
  EXPECT_EQ(static_cast<std::uint32_t>(IC1CON) & 0x8u, 0u) << "the later capture was dropped";
  fall_at_tick(1000 + 3 * 4687);
  EXPECT_EQ(period, 2 * 4687);
}

// ---- With the fan on the line -------------------------------------------------------------

struct FanCase {
  const char* name;
  double rpm;
  float reading;
};
void PrintTo(const FanCase& c, std::ostream* os) { *os << c.name; }

class WithFan : public CaptureHandler, public ::testing::WithParamInterface<FanCase> {};

TEST_P(WithFan, TheReadingIsTheFansSpeed) {
  const FanCase& c = GetParam();
  auto& fan = board.add_part<Fan>(board, board.pins().b(7), board.pins().b(13));
  fan.hold(c.rpm);
  const Cycles until = board.now() + 40'000'000ull;
  while (board.now() < until) board.charge(1000);
  EXPECT_GT(handled(), 3u);
  EXPECT_EQ(freq, c.reading);
}

INSTANTIATE_TEST_SUITE_P(Ventaro, WithFan,
                         ::testing::Values(FanCase{"rpm_1000", 1000.0, 999.99994f},
                                           FanCase{"ticks_4687", 2000.2133561980, 2000.2135f}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
