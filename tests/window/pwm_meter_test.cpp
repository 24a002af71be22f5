// Pulse widths and duty of the output compare pins as the window shows them, measured from the
// pin's edges.
#include "board/window/pwm_meter.h"

#include <gtest/gtest.h>

#include "board/core/board.h"

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::board::PeripheralOutput;
using kestrel::window::PwmMeter;

class Pwm : public ::testing::Test {
 protected:
  Pwm() : oc1(board.peripheral_output("OC1")), meter(board) {}
  void advance_to(Cycles at) { board.scheduler().advance(at - board.now()); }
  // `count` pulses of `high` cycles every `period` cycles from `from`.
  void pulses(Cycles from, Cycles high, Cycles period, int count) {
    for (int i = 0; i < count; ++i) {
      advance_to(from + static_cast<Cycles>(i) * period);
      oc1.drive(true, true);
      advance_to(from + static_cast<Cycles>(i) * period + high);
      oc1.drive(true, false);
    }
  }

  Board board;
  PeripheralOutput& oc1;
  PwmMeter meter;
};

TEST_F(Pwm, AServoPulseOnTheRoutedPinReadsWidthDutyAndRate) {
  EXPECT_TRUE(meter.readings().empty());
  board.pins().b(7).route(&oc1);
  meter.refresh();
  pulses(1000, 60000, 800000, 4);  // 1.5 ms every 20 ms
  const auto readings = meter.readings();
  ASSERT_EQ(readings.size(), 1u);
  EXPECT_EQ(readings[0].pin, "RB7");
  EXPECT_EQ(readings[0].output, "OC1");
  ASSERT_TRUE(readings[0].high);
  EXPECT_EQ(*readings[0].high, 60000u);
  EXPECT_EQ(*readings[0].period, 800000u);
  EXPECT_DOUBLE_EQ(readings[0].duty(), 0.075);
  EXPECT_EQ(readings[0].text(), "1.500 ms 7.5 % 50 Hz");
}

TEST_F(Pwm, TheLastCompletePulseCountsSoAChangeShowsAPeriodLater) {
  board.pins().b(7).route(&oc1);
  meter.refresh();
  pulses(0, 4250, 5001, 3);  // ventaro's fan drive: 4250 of every 5001 cycles
  EXPECT_EQ(*meter.readings()[0].high, 4250u);
  pulses(3 * 5001, 1000, 5001, 2);
  EXPECT_EQ(*meter.readings()[0].high, 1000u);
  EXPECT_EQ(meter.readings()[0].text(), "25.0 us 20.0 % 7998 Hz");
}

TEST_F(Pwm, APinThatStoppedTogglingIsSteady) {
  board.pins().b(7).route(&oc1);
  meter.refresh();
  pulses(0, 60000, 800000, 3);
  advance_to(1600000 + PwmMeter::kStale + 1);
  EXPECT_FALSE(meter.readings()[0].high);
  EXPECT_EQ(meter.readings()[0].text(), "steady low");
  oc1.drive(true, true);
  EXPECT_EQ(meter.readings()[0].text(), "steady high");
  EXPECT_DOUBLE_EQ(meter.readings()[0].duty(), 1.0);
}

TEST_F(Pwm, OnlyOutputCompareOutputsArePwmPinsAndOnlyWhileRouted) {
  PeripheralOutput& tx = board.peripheral_output("U2TX");
  board.pins().b(10).route(&tx);
  meter.refresh();
  EXPECT_TRUE(meter.readings().empty());
  board.pins().b(7).route(&oc1);
  meter.refresh();
  meter.refresh();  // listening once
  pulses(0, 100, 1000, 3);
  EXPECT_EQ(meter.readings().size(), 1u);
  EXPECT_EQ(*meter.readings()[0].high, 100u);
  board.pins().b(7).route(nullptr);
  EXPECT_TRUE(meter.readings().empty());
}

}  // namespace
