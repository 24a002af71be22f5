// Draws one frame of the window: the panel, the readouts, the controls with their keys, the
// status line and the pacing buttons (layout.h says where). Drawing reads the board and never
// changes it.
#pragma once

#include <optional>

#include "board/core/board.h"
#include "board/parts/ili9341.h"
#include "board/window/controls.h"
#include "board/window/layout.h"
#include "board/window/pacer.h"
#include "board/window/panel_texture.h"
#include "board/window/pwm_meter.h"
#include "board/window/sdl_display.h"
#include "board/window/text_painter.h"
#include "board/window/touch_input.h"

namespace kestrel::window {

class WindowView {
 public:
  WindowView(SdlDisplay& display, board::Board& board, const BoardControls& controls,
             const PwmMeter& pwm, const TouchInput& touch);

  // The layout of the board's current state (the PWM section grows when an output is routed).
  Layout layout() const;
  void draw(const Pacer& pacer);

 private:
  void draw_side(const Layout& layout);
  void draw_status(const Layout& layout, const Pacer& pacer);
  void heading(int y, const char* text) const;
  void fill(const Rect& r, SDL_Color color) const;
  void frame(const Rect& r, SDL_Color color) const;

  SdlDisplay& display_;
  board::Board& board_;
  const board::Ili9341* panel_;
  const BoardControls& controls_;
  const PwmMeter& pwm_;
  const TouchInput& touch_;
  PanelTexture texture_;
  TextPainter text_;
  int leds_ = 0;
  bool fan_ = false;
};

}  // namespace kestrel::window
