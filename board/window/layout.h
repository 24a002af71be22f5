// Where everything sits in the window, in window units: one unit is one panel pixel, and the
// whole window is drawn at a whole-number scale (--window-scale), so the panel's pixels stay
// square and sharp.
//
//   +--------------------------------+  +--------------------------+
//   | the panel as mounted, 320 x 240 |  | LEDs, PWM pins, the fan  |
//   |                                |  | controls: a label, value |
//   |                                |  | and keys, then a slider  |
//   +--------------------------------+  |                          |
//   status: simulated time, speed, state |                          |
//   [Space pause] [N step] [[ ] [] ]      |                          |
//   [- slower] [+ faster] [1 ...] [M max] [Esc quit]                 |
//
// The panel's top-left pixel is at (kMargin, kMargin) = (8, 8); at scale S it covers window
// pixels (8 S, 8 S) to (8 S + 320 S - 1, 8 S + 240 S - 1), which is what the window test
// compares with the panel's own picture.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kestrel::window {

struct Rect {
  int x = 0, y = 0, w = 0, h = 0;
  bool contains(int px, int py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

// The pacing buttons, each with its key.
enum class Button { Pause, Step, ShorterStep, LongerStep, Slower, Faster, RealTime, Unlimited, Quit };

struct ButtonPlace {
  Button button;
  Rect rect;
};

class Layout {
 public:
  static constexpr int kMargin = 8;
  static constexpr int kPanelWidth = 320;
  static constexpr int kPanelHeight = 240;
  static constexpr int kCharWidth = 6;   // the font's 5 columns and a spacing column
  static constexpr int kCharHeight = 8;
  static constexpr int kLine = 10;       // one line of text in the side column
  static constexpr int kSideX = kMargin + kPanelWidth + kMargin;
  static constexpr int kSideWidth = 224;
  static constexpr int kWidth = kSideX + kSideWidth + kMargin;
  static constexpr int kStatusY = kMargin + kPanelHeight + kMargin;
  static constexpr int kButtonHeight = 12;
  static constexpr int kButtonGap = 4;
  static constexpr int kHeight = kStatusY + kLine + 2 * (kButtonHeight + 2) + kMargin;
  static constexpr int kControlHeight = 24;  // label line, slider, gap
  static constexpr int kSliderHeight = 7;

  // The side column for `leds` LEDs, `pwm` PWM pins, a fan readout or not, and `controls`
  // controls (a touch panel adds a line of help).
  Layout(int leds, int pwm, bool fan, int controls, bool touch);

  static Rect panel() { return {kMargin, kMargin, kPanelWidth, kPanelHeight}; }
  // Top of the status line (simulated time, speed, state).
  static int status_y() { return kStatusY; }

  // Top of each section's first line; a section with nothing in it has no place.
  int leds_y() const { return leds_y_; }
  int pwm_y() const { return pwm_y_; }
  int fan_y() const { return fan_y_; }
  int controls_y() const { return controls_y_; }
  int touch_y() const { return touch_y_; }
  // Control i: its label line and its slider.
  int control_label_y(int i) const { return controls_y_ + kLine + i * kControlHeight; }
  Rect slider(int i) const;
  // The control whose slider is at (x, y).
  std::optional<int> slider_at(int x, int y) const;

  // The buttons and their labels ("Space pause"); the pause button says "Space run" while
  // paused, and the step button names the step size.
  static std::string button_label(Button button, bool paused, const std::string& step_size);
  std::vector<ButtonPlace> buttons(bool paused, const std::string& step_size) const;
  std::optional<Button> button_at(int x, int y, bool paused, const std::string& step_size) const;

  // A window position to the panel pixel under it (a fraction inside the pixel, its centre
  // for whole positions); nullopt off the panel.
  static std::optional<std::pair<double, double>> panel_point(double x, double y);

 private:
  int controls_ = 0;
  int leds_y_ = -1, pwm_y_ = -1, fan_y_ = -1, controls_y_ = -1, touch_y_ = -1;
};

}  // namespace kestrel::window
