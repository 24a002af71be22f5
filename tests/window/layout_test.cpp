// Where things sit in the window, and what a click there hits.
#include "board/window/layout.h"

#include <gtest/gtest.h>

namespace {

using kestrel::window::Button;
using kestrel::window::Layout;
using kestrel::window::Rect;

bool inside_window(const Rect& r) {
  return r.x >= 0 && r.y >= 0 && r.x + r.w <= Layout::kWidth && r.y + r.h <= Layout::kHeight;
}

bool overlap(const Rect& a, const Rect& b) {
  return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
}

TEST(Layout, ThePanelSitsAtTheMarginAndTheSideColumnBesideIt) {
  const Rect panel = Layout::panel();
  EXPECT_EQ(panel.x, 8);
  EXPECT_EQ(panel.y, 8);
  EXPECT_EQ(panel.w, 320);
  EXPECT_EQ(panel.h, 240);
  EXPECT_GE(Layout::kSideX, panel.x + panel.w);
  EXPECT_GE(Layout::status_y(), panel.y + panel.h);
}

TEST(Layout, TheLargestBoardFitsAndNothingOverlaps) {
  // More than any image has (corvale: five LEDs, a PWM pin, three controls): five LEDs, a PWM
  // pin, a fan, four controls and a touch panel.
  const Layout layout(5, 1, true, 4, true);
  std::vector<Rect> taken;
  for (int i = 0; i < 4; ++i) {
    const Rect s = layout.slider(i);
    EXPECT_TRUE(inside_window(s)) << "slider " << i;
    EXPECT_GE(s.x, Layout::kSideX);
    taken.push_back(s);
  }
  EXPECT_LT(layout.touch_y() + 2 * Layout::kLine, Layout::kHeight);
  for (bool paused : {false, true}) {
    for (const char* step : {"1 ms", "100 ms", "10 s"}) {
      const auto buttons = layout.buttons(paused, step);
      EXPECT_EQ(buttons.size(), 9u);
      for (std::size_t i = 0; i < buttons.size(); ++i) {
        EXPECT_TRUE(inside_window(buttons[i].rect));
        EXPECT_LE(buttons[i].rect.x + buttons[i].rect.w, Layout::kSideX) << "under the panel";
        for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(buttons[i].rect, buttons[j].rect));
      }
    }
  }
  for (std::size_t i = 0; i < taken.size(); ++i) {
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(overlap(taken[i], taken[j]));
  }
}

TEST(Layout, SectionsWithNothingInThemTakeNoPlace) {
  const Layout bare(0, 0, false, 2, false);
  EXPECT_LT(bare.leds_y(), 0);
  EXPECT_LT(bare.pwm_y(), 0);
  EXPECT_LT(bare.fan_y(), 0);
  EXPECT_LT(bare.touch_y(), 0);
  EXPECT_EQ(bare.controls_y(), Layout::kMargin);
}

TEST(Layout, AClickHitsTheSliderOrButtonUnderIt) {
  const Layout layout(5, 1, false, 3, false);
  for (int i = 0; i < 3; ++i) {
    const Rect s = layout.slider(i);
    EXPECT_EQ(layout.slider_at(s.x + s.w / 2, s.y + s.h / 2), i);
    EXPECT_EQ(layout.slider_at(s.x, s.y - 2), i);  // a little above still counts
  }
  EXPECT_FALSE(layout.slider_at(Layout::kSideX - 1, layout.slider(0).y));
  for (const auto& place : layout.buttons(false, "10 ms")) {
    EXPECT_EQ(layout.button_at(place.rect.x + 1, place.rect.y + 1, false, "10 ms"), place.button);
  }
  EXPECT_FALSE(layout.button_at(Layout::kMargin, Layout::status_y(), false, "10 ms"));
  EXPECT_EQ(Layout::button_label(Button::Pause, true, "10 ms"), "Space run");
  EXPECT_EQ(Layout::button_label(Button::Step, false, "1 s"), "N step 1 s");
}

TEST(Layout, AWindowPositionBecomesAPanelPointOnlyOverThePanel) {
  const auto corner = Layout::panel_point(8.0, 8.0);
  ASSERT_TRUE(corner);
  EXPECT_DOUBLE_EQ(corner->first, 0.0);
  EXPECT_DOUBLE_EQ(corner->second, 0.0);
  const auto centre = Layout::panel_point(168.25, 128.75);
  ASSERT_TRUE(centre);
  EXPECT_DOUBLE_EQ(centre->first, 160.25);
  EXPECT_DOUBLE_EQ(centre->second, 120.75);
  EXPECT_TRUE(Layout::panel_point(327.9, 247.9));
  EXPECT_FALSE(Layout::panel_point(328.0, 100.0));
  EXPECT_FALSE(Layout::panel_point(100.0, 248.0));
  EXPECT_FALSE(Layout::panel_point(7.9, 100.0));
}

}  // namespace
