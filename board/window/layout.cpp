#include "board/window/layout.h"

namespace kestrel::window {

Layout::Layout(int leds, int pwm, bool fan, int controls, bool touch) : controls_(controls) {
  // Each section: a heading line and its lines, then half a line of space.
  int y = kMargin;
  const auto section = [&y](int lines) {
    const int top = y;
    y += kLine * (1 + lines) + kLine / 2;
    return top;
  };
  if (leds > 0) leds_y_ = section(leds);
  if (pwm > 0) pwm_y_ = section(pwm);
  if (fan) fan_y_ = section(1);
  if (controls > 0) {
    controls_y_ = y;
    y += kLine + controls * kControlHeight;
  }
  if (touch) touch_y_ = y;
}

Rect Layout::slider(int i) const {
  return {kSideX, control_label_y(i) + kLine, kSideWidth, kSliderHeight};
}

std::optional<int> Layout::slider_at(int x, int y) const {
  for (int i = 0; i < controls_; ++i) {
    Rect r = slider(i);
    // A little above and below the bar counts, so that it is easy to hit.
    r.y -= 2;
    r.h += 4;
    if (r.contains(x, y)) return i;
  }
  return std::nullopt;
}

std::string Layout::button_label(Button button, bool paused, const std::string& step_size) {
  switch (button) {
    case Button::Pause: return paused ? "Space run" : "Space pause";
    case Button::Step: return "N step " + step_size;
    case Button::ShorterStep: return "[ shorter";
    case Button::LongerStep: return "] longer";
    case Button::Slower: return "- slower";
    case Button::Faster: return "+ faster";
    case Button::RealTime: return "1 real time";
    case Button::Unlimited: return "M max";
    case Button::Quit: return "Esc quit";
  }
  return {};
}

std::vector<ButtonPlace> Layout::buttons(bool paused, const std::string& step_size) const {
  static constexpr Button kRows[2][5] = {
      {Button::Pause, Button::Step, Button::ShorterStep, Button::LongerStep, Button::Quit},
      {Button::Slower, Button::Faster, Button::RealTime, Button::Unlimited, Button::Quit}};
  static constexpr int kCounts[2] = {4, 5};
  std::vector<ButtonPlace> out;
  int y = kStatusY + kLine;
  for (int row = 0; row < 2; ++row) {
    int x = kMargin;
    for (int i = 0; i < kCounts[row]; ++i) {
      const Button b = kRows[row][i];
      const int w = (static_cast<int>(button_label(b, paused, step_size).size()) + 2) * kCharWidth;
      out.push_back({b, Rect{x, y, w, kButtonHeight}});
      x += w + kButtonGap;
    }
    y += kButtonHeight + 2;
  }
  return out;
}

std::optional<Button> Layout::button_at(int x, int y, bool paused, const std::string& step_size) const {
  for (const auto& place : buttons(paused, step_size)) {
    if (place.rect.contains(x, y)) return place.button;
  }
  return std::nullopt;
}

std::optional<std::pair<double, double>> Layout::panel_point(double x, double y) {
  const double px = x - kMargin;
  const double py = y - kMargin;
  if (px < 0 || py < 0 || px >= kPanelWidth || py >= kPanelHeight) return std::nullopt;
  return std::pair{px, py};
}

}  // namespace kestrel::window
