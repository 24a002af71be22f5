// Output compare 1 in PWM mode on the board: pulse widths and periods from the timer, the duty
// latched at each period start, OC1R read-only, the choice of timer, holding the level in sleep,
// and the pulse-width report of the pin it drives.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/output_compare.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::ImageProperties;
using kestrel::board::OutputCompare1;
using kestrel::board::Pin;

namespace {

void run_for(Board& board, Cycles cycles) {
  const Cycles until = board.now() + cycles;
  while (board.scheduler().has_pending() && board.scheduler().next_due() <= until) {
    board.scheduler().jump_to_next_event();
  }
  board.scheduler().advance(until - board.now());
}

// initOC's sequence: duty, module on in PWM on Timer 3, RB7, then the timer.
void start_pwm(std::uint32_t duty, std::uint32_t t3con, std::uint32_t pr3) {
  OC1RS = duty;
  OC1R = duty;
  OC1CON = 0x800E;
  RPB7R = 5;
  T3CON = t3con;
  TMR3 = 0;
  PR3 = pr3;
  T3CONSET = 0x8000;
}

struct PwmCase {
  const char* what;
  std::uint32_t t3con;  // prescaler
  std::uint32_t pr3;
  std::uint32_t duty;
  Cycles high;    // cycles high per period
  Cycles period;  // cycles per period
};

TEST(OutputCompare, PwmPulsesLastOc1rCountsOfEveryTimerPeriod) {
  const PwmCase cases[] = {
      {"the fan drive: 4250 of 5001 at 1:1", 0x0000, 5000, 4250, 4250, 5001},
      {"the servo's start: 1.5 ms of 20 ms at 1:16", 0x0040, 49999, 3750, 60000, 800000},
      {"the servo's shortest, 0.6 ms", 0x0040, 49999, 1500, 24000, 800000},
      {"the servo's longest, 2.4 ms", 0x0040, 49999, 6000, 96000, 800000},
      {"duty = PR: low for one count", 0x0000, 100, 100, 100, 101},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Pin& rb7 = *board.pins().find("RB7");
    start_pwm(c.duty, c.t3con, c.pr3);
    const Cycles started = board.now();
    run_for(board, 20 * c.period + c.high / 2);  // the 21st pulse half way
    const auto& pulses = board.device<OutputCompare1>().pulses();
    EXPECT_EQ(pulses.count, 20u);
    EXPECT_EQ(pulses.min, c.high);
    EXPECT_EQ(pulses.max, c.high);
    EXPECT_EQ(pulses.last, c.high);
    EXPECT_EQ(rb7.edges(), 2 * 20u + 1);
    const double fraction = rb7.high_fraction() * static_cast<double>(board.now()) /
                            static_cast<double>(board.now() - started);
    EXPECT_NEAR(fraction, (20.0 * c.high + c.high / 2) / (20.0 * c.period + c.high / 2), 1e-6);
  }
}

struct ExtremeCase {
  const char* what;
  std::uint32_t duty;
  bool level;  // the output all the time
};

TEST(OutputCompare, DutyZeroStaysLowAndDutyAbovePeriodStaysHigh) {
  const ExtremeCase cases[] = {{"duty 0", 0, false}, {"duty above PR", 5001, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    start_pwm(c.duty, 0, 5000);
    run_for(board, 10 * 5001);
    Pin& rb7 = *board.pins().find("RB7");
    EXPECT_EQ(rb7.level(), c.level);
    EXPECT_LE(rb7.edges(), 1u);
    EXPECT_EQ(board.device<OutputCompare1>().pulses().count, 0u);
  }
}

TEST(OutputCompare, Oc1rsTakesEffectAtTheNextPeriodAndOc1rIsReadOnly) {
  Board board;
  Pin& rb7 = *board.pins().find("RB7");
  rb7.keep_history(true);
  start_pwm(2500, 0x0040, 49999);
  const Cycles t0 = board.now();
  run_for(board, 10000);  // inside the first pulse (40000 cycles)
  OC1RS = 4000;
  OC1R = 100;  // ignored in PWM mode
  EXPECT_EQ(static_cast<std::uint32_t>(OC1R), 2500u);
  run_for(board, 3 * 800000);
  const auto& h = rb7.history();
  ASSERT_GE(h.size(), 6u);
  // First pulse: the 2500 counts written before; then 4000 counts from the next period on.
  EXPECT_EQ(h[1].at - h[0].at, 2500u * 16);
  EXPECT_EQ(h[2].at - t0, 800000u);
  EXPECT_EQ(h[3].at - h[2].at, 4000u * 16);
  EXPECT_EQ(h[5].at - h[4].at, 4000u * 16);
  EXPECT_EQ(static_cast<std::uint32_t>(OC1R), 4000u);
}

TEST(OutputCompare, OctselClearFollowsTimer2) {
  Board board;
  OC1RS = 300;
  OC1R = 300;
  OC1CON = 0x8006;  // Timer 2
  RPB7R = 5;
  PR2 = 999;
  T2CONSET = 0x8000;
  T3CON = 0x8000;  // Timer 3 runs too, but is not the time base
  PR3 = 77;
  run_for(board, 10 * 1000 + 500);
  const auto& pulses = board.device<OutputCompare1>().pulses();
  EXPECT_EQ(pulses.count, 11u);
  EXPECT_EQ(pulses.min, 300u);
  EXPECT_EQ(pulses.max, 300u);
}

// OC1CON's time base changed while the module runs, by CLR and SET writes: the output goes low
// and waits for the new timer's next period, and from then on follows that timer alone.
TEST(OutputCompare, ATimeBaseSwitchedWhileRunningIsFollowedFromItsNextPeriod) {
  Board board;
  Pin& rb7 = *board.pins().find("RB7");
  start_pwm(300, 0, 5000);  // Timer 3: 5001 cycles a period
  PR2 = 999;                // Timer 2: 1000
  T2CONSET = 0x8000;
  run_for(board, 3 * 5001 + 100);  // inside the fourth pulse of Timer 3's
  const auto rises_after = [&](Cycles from) {
    std::vector<Cycles> rises;
    for (const Pin::Change& change : rb7.history()) {
      if (change.level && change.at >= from) rises.push_back(change.at);
    }
    return rises;
  };
  rb7.keep_history(true);
  const struct {
    const char* what;
    std::uint32_t clear, set;
    Cycles period;
  } switches[] = {{"to Timer 2", 0x0008, 0, 1000}, {"back to Timer 3", 0, 0x0008, 5001}};
  for (const auto& c : switches) {
    SCOPED_TRACE(c.what);
    const Cycles at = board.now();
    if (c.clear != 0) OC1CONCLR = c.clear;
    if (c.set != 0) OC1CONSET = c.set;
    EXPECT_FALSE(rb7.level()) << "low until the new time base's next period";
    run_for(board, 10 * 5001);
    const std::vector<Cycles> rises = rises_after(at);
    ASSERT_GE(rises.size(), 3u);
    for (std::size_t i = 1; i < rises.size(); ++i) EXPECT_EQ(rises[i] - rises[i - 1], c.period) << i;
    EXPECT_EQ(board.device<OutputCompare1>().pulses().last, 300u);
  }
}

TEST(OutputCompare, OffReleasesThePinToThePort) {
  Board board;
  start_pwm(4250, 0, 5000);
  TRISBCLR = 1u << 7;
  LATBSET = 1u << 7;
  run_for(board, 4500);  // in the low part of the period
  Pin& rb7 = *board.pins().find("RB7");
  EXPECT_FALSE(rb7.level()) << "OC1 drives the pin, not the latch";
  OC1CONCLR = 0x8000;
  EXPECT_TRUE(rb7.level()) << "the port's latch again";
}

TEST(OutputCompare, ModesOtherThanPwmWithoutFaultAreExplicitlyNotModelled) {
  for (std::uint32_t mode : {1u, 2u, 3u, 4u, 5u, 7u}) {
    Board board;
    EXPECT_THROW(OC1CON = 0x8000 | mode, BoardError) << "mode " << mode;
  }
  Board board;
  EXPECT_THROW(OC1CON = 0x8026, BoardError) << "32-bit compare";
}

int g_wakes = 0;
void rtcc_wake() {
  ++g_wakes;
  IFS0CLR = 0x40000000u;
}

TEST(OutputCompare, SleepHoldsTheLevelAndThatPulseIsLeftOutOfTheWidths) {
  ImageProperties image;
  image.devcfg[1] = 0xFF7FCFF9u;  // the secondary oscillator, for the RTCC that wakes the core
  Board board(image);
  board.cpu().bind(25, 2, rtcc_wake);
  Pin& rb7 = *board.pins().find("RB7");
  RtccInit();
  RtccAlarmEnable();
  RtccChimeEnable();
  RtccSetAlarmRpt(RTCC_RPT_SEC);
  INTEnable(INT_RTCC, INT_ENABLED);
  INTSetVectorPriority(INT_RTCC_VECTOR, INT_PRIORITY_LEVEL_2);
  INTEnableSystemMultiVectoredInt();
  RtccEnable();
  start_pwm(3750, 0x0040, 49999);
  run_for(board, 5 * 800000 + 20000);  // 0.5 ms into a 1.5 ms pulse
  ASSERT_TRUE(rb7.level());
  const Cycles slept = board.now();
  PowerSaveSleep();
  EXPECT_EQ(g_wakes, 1);
  EXPECT_GT(board.now() - slept, 800000u) << "slept for longer than a period";
  EXPECT_TRUE(rb7.level()) << "held high through the sleep";
  const std::uint64_t edges = rb7.edges();
  run_for(board, 5 * 800000);
  EXPECT_EQ(rb7.edges(), edges + 10) << "the pulse ends 1 ms after the wake-up, then 4 more";
  const auto& pulses = board.device<OutputCompare1>().pulses();
  EXPECT_EQ(pulses.held_by_sleep, 1u);
  EXPECT_EQ(pulses.count, 9u);
  EXPECT_EQ(pulses.max, 60000u);

  nlohmann::json report;
  board.report(report);
  const auto& oc1 = report["output_compare"]["OC1"];
  EXPECT_EQ(oc1["pin"], "RB7");
  EXPECT_EQ(oc1["mode"], "pwm");
  EXPECT_EQ(oc1["timer"], 3);
  EXPECT_DOUBLE_EQ(oc1["pulse_width_us"]["last"].get<double>(), 1500.0);
  EXPECT_DOUBLE_EQ(oc1["pulse_width_us"]["min"].get<double>(), 1500.0);
  EXPECT_EQ(oc1["pulses_held_by_sleep"], 1);
}

}  // namespace
