#include "board/window/touch_input.h"

#include <cmath>
#include <stdexcept>

#include "board/parts/touch_panel.h"

namespace kestrel::window {

void TouchInput::start(std::pair<double, double> point) {
  if (!panel_->on_glass(point.first, point.second)) return;
  const board::Cycles now = board_.now();
  try {
    // Held until lifted: the press lasts to the end of time unless lift() cuts it short.
    panel_->press(point.first, point.second, now, ~board::Cycles{0} - now, kPressure);
    pressed_ = point;
  } catch (const std::invalid_argument&) {
    // A scenario's press is under way at this moment: one finger at a time, so the mouse
    // waits until the button is pressed again.
  }
}

void TouchInput::lift() {
  if (!pressed_) return;
  panel_->lift(board_.now());
  pressed_.reset();
}

void TouchInput::down(std::optional<std::pair<double, double>> point) {
  if (panel_ == nullptr || !point) return;
  lift();
  start(*point);
}

void TouchInput::move(std::optional<std::pair<double, double>> point) {
  if (!pressed_) return;
  if (!point) return lift();
  if (std::hypot(point->first - pressed_->first, point->second - pressed_->second) < kDragPixels) return;
  lift();
  start(*point);
}

void TouchInput::up() { lift(); }

}  // namespace kestrel::window
