// The mouse as a finger on the touch panel: held while the button is down, lifted when it is
// released, at the cycles the window notices.
#include "board/window/touch_input.h"

#include <gtest/gtest.h>

#include "board/core/board.h"
#include "board/parts/touch_panel.h"

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::board::TouchPanel;
using kestrel::window::TouchInput;

class Touch : public ::testing::Test {
 protected:
  Touch() : panel(board.add_part<TouchPanel>(board)), touch(board, &panel) {}
  void advance_to(Cycles at) { board.scheduler().advance(at - board.now()); }

  Board board;
  TouchPanel& panel;
  TouchInput touch;
};

TEST_F(Touch, TheButtonHeldIsOnePressFromDownToUp) {
  advance_to(1000);
  touch.down(std::pair{100.5, 50.5});
  ASSERT_EQ(panel.presses().size(), 1u);
  EXPECT_EQ(panel.presses()[0].start, 1000u);
  EXPECT_DOUBLE_EQ(panel.presses()[0].x, 100.5);
  EXPECT_DOUBLE_EQ(panel.presses()[0].y, 50.5);
  EXPECT_TRUE(touch.pressed());
  // Held for as long as the button is: still pressed ten seconds on.
  EXPECT_TRUE(panel.contact_at(10 * kSystemHz));
  advance_to(400000);
  touch.up();
  EXPECT_FALSE(touch.pressed());
  EXPECT_EQ(panel.presses()[0].end, 400000u);
  EXPECT_TRUE(panel.contact_at(399999));
  EXPECT_FALSE(panel.contact_at(400000));
  touch.up();  // a second release changes nothing
  EXPECT_EQ(panel.presses().size(), 1u);
}

TEST_F(Touch, DraggingMovesTheFingerButAJitterDoesNot) {
  touch.down(std::pair{100.0, 50.0});
  advance_to(5000);
  touch.move(std::pair{101.0, 51.0});
  EXPECT_EQ(panel.presses().size(), 1u);
  touch.move(std::pair{120.0, 50.0});
  ASSERT_EQ(panel.presses().size(), 2u);
  EXPECT_EQ(panel.presses()[0].end, 5000u);
  EXPECT_EQ(panel.presses()[1].start, 5000u);
  EXPECT_DOUBLE_EQ(panel.presses()[1].x, 120.0);
  ASSERT_TRUE(touch.where());
  EXPECT_DOUBLE_EQ(touch.where()->first, 120.0);
}

TEST_F(Touch, LeavingThePanelLiftsTheFinger) {
  touch.down(std::pair{10.0, 10.0});
  advance_to(8000);
  touch.move(std::nullopt);
  EXPECT_FALSE(touch.pressed());
  EXPECT_EQ(panel.presses()[0].end, 8000u);
  // Moving back over the panel with the button still down does not press again.
  touch.move(std::pair{10.0, 10.0});
  EXPECT_EQ(panel.presses().size(), 1u);
}

TEST_F(Touch, APressAlreadyUnderWayKeepsTheMouseOff) {
  panel.press(200, 100, 0, kSystemHz, 1.0);  // a scenario's touch for a second
  advance_to(kSystemHz / 2);
  touch.down(std::pair{50.0, 50.0});
  EXPECT_FALSE(touch.pressed());
  EXPECT_EQ(panel.presses().size(), 1u);
  advance_to(2 * kSystemHz);
  touch.down(std::pair{50.0, 50.0});
  EXPECT_TRUE(touch.pressed());
}

TEST(TouchWithoutAPanel, TheMouseDoesNothing) {
  Board board;
  TouchInput touch(board, nullptr);
  EXPECT_FALSE(touch.available());
  touch.down(std::pair{10.0, 10.0});
  EXPECT_FALSE(touch.pressed());
}

}  // namespace
