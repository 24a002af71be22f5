// The mouse on the panel as a finger on the resistive touch panel over it.
//
// A button press on the panel starts a press of the touch panel at that screen position, at
// the simulated cycle the window notices it, and holds it until the button is released (or the
// mouse leaves the panel), when the press is lifted at the cycle that is noticed. Dragging more
// than kDragPixels moves the finger: the press is lifted and a new one starts where the mouse
// is, in the same cycle. Positions are screen pixels of the mounted panel (320 x 240), which is
// how the touch panel is placed on the glass.
#pragma once

#include <optional>
#include <utility>

#include "board/core/board.h"

namespace kestrel::board {
class TouchPanel;
}

namespace kestrel::window {

class TouchInput {
 public:
  static constexpr double kPressure = 1.0;  // a firm fingertip
  static constexpr double kDragPixels = 3.0;

  // `panel` may be nullptr (a board without a touch panel): then the mouse does nothing.
  TouchInput(board::Board& board, board::TouchPanel* panel) : board_(board), panel_(panel) {}

  bool available() const { return panel_ != nullptr; }
  // Mouse button down at a panel point (Layout::panel_point), or off the panel (nullopt).
  void down(std::optional<std::pair<double, double>> point);
  // The mouse moved (button held or not).
  void move(std::optional<std::pair<double, double>> point);
  void up();
  bool pressed() const { return pressed_.has_value(); }
  // Where the finger is, while pressed.
  std::optional<std::pair<double, double>> where() const { return pressed_; }

 private:
  void start(std::pair<double, double> point);
  void lift();

  board::Board& board_;
  board::TouchPanel* panel_;
  std::optional<std::pair<double, double>> pressed_;
};

}  // namespace kestrel::window
