// The window's controls on a board's analog sources and fan: which keys they get, what a key
// or a slider does to the part, and that it does it at the cycle the window is at.
#include "board/window/controls.h"

#include <gtest/gtest.h>

#include "board/core/board.h"
#include "board/parts/analog_source.h"
#include "board/parts/fan.h"

namespace {

using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::board::Fan;
using kestrel::window::BoardControls;

class Controls : public ::testing::Test {
 protected:
  Controls()
      : pot(board.add_part<AnalogSource>(board, "pot1", board.pins().b(15), 1.65, "potentiometer")),
        sensor(board.add_part<AnalogSource>(board, "sensor AN5", board.pins().b(3), 0.5, "light sensor")),
        fan(board.add_part<Fan>(board, board.pins().b(7), board.pins().b(13))) {}

  Board board;
  AnalogSource& pot;
  AnalogSource& sensor;
  Fan& fan;
};

TEST_F(Controls, EachAnalogSourceAndTheFanGetKeysInWiringOrder) {
  const BoardControls controls(board);
  ASSERT_EQ(controls.controls().size(), 3u);
  EXPECT_EQ(controls.controls()[0]->label(), "pot1");
  EXPECT_EQ(controls.controls()[0]->key_text(), "Q- W+");
  EXPECT_EQ(controls.controls()[1]->label(), "sensor AN5");
  EXPECT_EQ(controls.controls()[1]->key_text(), "A- S+");
  EXPECT_EQ(controls.controls()[2]->label(), "fan");
  EXPECT_EQ(controls.controls()[2]->key_text(), "Z- X+ G follow");
  EXPECT_EQ(controls.controls()[0]->value_text(), "1.650 V");
  EXPECT_EQ(controls.controls()[2]->value_text(), "0 rpm follows");
}

TEST_F(Controls, KeysMoveTheVoltageByFineOrCoarseStepsWithinTheSupply) {
  BoardControls controls(board);
  EXPECT_TRUE(controls.key('w', false));
  EXPECT_DOUBLE_EQ(pot.volts(), 1.66);
  EXPECT_TRUE(controls.key('w', true));
  EXPECT_DOUBLE_EQ(pot.volts(), 1.76);
  EXPECT_TRUE(controls.key('q', false));
  EXPECT_DOUBLE_EQ(pot.volts(), 1.75);
  EXPECT_DOUBLE_EQ(sensor.volts(), 0.5);  // the other source is untouched
  for (int i = 0; i < 40; ++i) controls.key('w', true);
  EXPECT_DOUBLE_EQ(pot.volts(), 3.3);
  for (int i = 0; i < 400; ++i) controls.key('a', false);
  EXPECT_DOUBLE_EQ(sensor.volts(), 0.0);
  EXPECT_FALSE(controls.key('p', false));
  EXPECT_FALSE(controls.key('e', false));  // a pair not given out on this board
}

TEST_F(Controls, TheSliderSetsAnywhereInTheRangeInWholeMillivolts) {
  BoardControls controls(board);
  auto& slider = *controls.controls()[1];
  slider.set_fraction(0.25);
  EXPECT_DOUBLE_EQ(sensor.volts(), 0.825);
  EXPECT_DOUBLE_EQ(slider.fraction(), 0.25);
  slider.set_fraction(0.3333);
  EXPECT_DOUBLE_EQ(sensor.volts(), 1.1);  // 1.09989 V to the nearest millivolt
  slider.set_fraction(-1.0);
  EXPECT_DOUBLE_EQ(sensor.volts(), 0.0);
  slider.set_fraction(7.0);
  EXPECT_DOUBLE_EQ(sensor.volts(), 3.3);
}

TEST_F(Controls, AChangeTakesEffectAtTheCycleTheWindowIsAt) {
  BoardControls controls(board);
  board.scheduler().advance(123456);
  controls.key('s', false);
  // The source holds the new voltage from this cycle on; the pin reads it now.
  EXPECT_DOUBLE_EQ(board.pins().b(3).voltage(), 0.51);
  board.scheduler().advance(1000);
  EXPECT_DOUBLE_EQ(board.pins().b(3).voltage(), 0.51);
}

TEST_F(Controls, TheFanIsHeldBySliderOrKeysAndFollowsItsDriveAgainOnG) {
  BoardControls controls(board);
  auto& slider = *controls.controls()[2];
  slider.set_fraction(0.5);  // half of 1.25 x 2400 rpm
  EXPECT_FALSE(fan.following());
  EXPECT_DOUBLE_EQ(fan.rpm(), 1500.0);
  EXPECT_EQ(slider.value_text(), "1500 rpm held");
  controls.key('x', false);
  EXPECT_DOUBLE_EQ(fan.rpm(), 1510.0);
  controls.key('z', true);
  EXPECT_DOUBLE_EQ(fan.rpm(), 1410.0);
  for (int i = 0; i < 40; ++i) controls.key('z', true);
  EXPECT_DOUBLE_EQ(fan.rpm(), 0.0);
  for (int i = 0; i < 40; ++i) controls.key('x', true);
  EXPECT_DOUBLE_EQ(fan.rpm(), 3000.0);
  EXPECT_TRUE(controls.key('g', false));
  EXPECT_TRUE(fan.following());
}

TEST(ControlsOnABareBoard, NoPartsNoControls) {
  Board board;
  BoardControls controls(board);
  EXPECT_TRUE(controls.controls().empty());
  EXPECT_FALSE(controls.key('q', false));
}

}  // namespace
