#include "board/window/window_view.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include "board/window/readouts.h"

namespace kestrel::window {
namespace {

constexpr SDL_Color kBackground{0x1C, 0x1E, 0x24, 0xFF};
constexpr SDL_Color kPanelFrame{0x50, 0x54, 0x60, 0xFF};
constexpr SDL_Color kText{0xE8, 0xE8, 0xE8, 0xFF};
constexpr SDL_Color kDim{0x90, 0x94, 0xA0, 0xFF};
constexpr SDL_Color kHeading{0x7C, 0xB8, 0xFF, 0xFF};
constexpr SDL_Color kKeys{0xFF, 0xD0, 0x40, 0xFF};
constexpr SDL_Color kLedOn{0x40, 0xFF, 0x60, 0xFF};
constexpr SDL_Color kLedOff{0x28, 0x3C, 0x2C, 0xFF};
constexpr SDL_Color kTrack{0x34, 0x38, 0x44, 0xFF};
constexpr SDL_Color kFillColor{0x3C, 0x78, 0xC8, 0xFF};
constexpr SDL_Color kKnob{0xF0, 0xF0, 0xF0, 0xFF};
constexpr SDL_Color kButton{0x2C, 0x30, 0x3A, 0xFF};
constexpr SDL_Color kWarn{0xFF, 0x80, 0x50, 0xFF};

std::string seconds_text(board::Cycles cycles) {
  char text[48];
  std::snprintf(text, sizeof text, "t %.6f s", static_cast<double>(cycles) / board::kSystemHz);
  return text;
}

}  // namespace

WindowView::WindowView(SdlDisplay& display, board::Board& board, const BoardControls& controls,
                       const PwmMeter& pwm, const TouchInput& touch)
    : display_(display),
      board_(board),
      panel_(board.find_part<board::Ili9341>()),
      controls_(controls),
      pwm_(pwm),
      touch_(touch),
      texture_(display.renderer()),
      text_(display.renderer()),
      leds_(static_cast<int>(read_leds(board).size())),
      fan_(!read_fans(board).empty()) {}

Layout WindowView::layout() const {
  const int pwm = static_cast<int>(pwm_.readings().size());
  return Layout(leds_, pwm, fan_, static_cast<int>(controls_.controls().size()), touch_.available());
}

void WindowView::fill(const Rect& r, SDL_Color color) const {
  SDL_SetRenderDrawColor(display_.renderer(), color.r, color.g, color.b, color.a);
  const SDL_Rect rect{r.x, r.y, r.w, r.h};
  SDL_RenderFillRect(display_.renderer(), &rect);
}

void WindowView::frame(const Rect& r, SDL_Color color) const {
  SDL_SetRenderDrawColor(display_.renderer(), color.r, color.g, color.b, color.a);
  const SDL_Rect rect{r.x, r.y, r.w, r.h};
  SDL_RenderDrawRect(display_.renderer(), &rect);
}

void WindowView::heading(int y, const char* text) const { text_.draw(Layout::kSideX, y, text, kHeading); }

void WindowView::draw(const Pacer& pacer) {
  SDL_Renderer* renderer = display_.renderer();
  SDL_SetRenderDrawColor(renderer, kBackground.r, kBackground.g, kBackground.b, 0xFF);
  SDL_RenderClear(renderer);

  const Layout here = layout();
  const Rect panel = Layout::panel();
  frame(Rect{panel.x - 1, panel.y - 1, panel.w + 2, panel.h + 2}, kPanelFrame);
  if (panel_ != nullptr) {
    texture_.update(*panel_);
    texture_.draw(panel);
  } else {
    text_.draw(panel.x + 8, panel.y + 8, "this board has no panel", kDim);
  }
  draw_side(here);
  draw_status(here, pacer);
  SDL_RenderPresent(renderer);
}

void WindowView::draw_side(const Layout& layout) {
  const int x = Layout::kSideX;
  if (layout.leds_y() >= 0) {
    heading(layout.leds_y(), "LEDS");
    int y = layout.leds_y() + Layout::kLine;
    for (const auto& led : read_leds(board_)) {
      fill(Rect{x, y, 7, 7}, led.lit ? kLedOn : kLedOff);
      const int after = text_.draw(x + 11, y, led.name, kText);
      text_.draw(after + Layout::kCharWidth, y, led.pin + (led.lit ? "  lit" : "  off"), kDim);
      y += Layout::kLine;
    }
  }
  if (layout.pwm_y() >= 0) {
    heading(layout.pwm_y(), "PWM");
    int y = layout.pwm_y() + Layout::kLine;
    const auto readings = pwm_.readings();
    for (const auto& reading : readings) {
      const int after = text_.draw(x, y, reading.pin + " " + reading.output, kText);
      text_.draw(after + Layout::kCharWidth, y, reading.text(), kText);
      y += Layout::kLine;
    }
  }
  if (layout.fan_y() >= 0) {
    heading(layout.fan_y(), "FAN");
    int y = layout.fan_y() + Layout::kLine;
    for (const auto& fan : read_fans(board_)) {
      text_.draw(x, y, fan.text(), kText);
      y += Layout::kLine;
    }
  }
  if (layout.controls_y() >= 0) {
    heading(layout.controls_y(), "CONTROLS  Shift: coarse");
    const auto& controls = controls_.controls();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      const Control& control = *controls[i];
      const int y = layout.control_label_y(static_cast<int>(i));
      const int after = text_.draw(x, y, control.label(), kText);
      text_.draw(after + Layout::kCharWidth, y, control.value_text(), kText);
      const std::string keys = control.key_text();
      text_.draw(x + Layout::kSideWidth - TextPainter::width(keys), y, keys, kKeys);
      const Rect track = layout.slider(static_cast<int>(i));
      fill(track, kTrack);
      const int filled = static_cast<int>(control.fraction() * track.w + 0.5);
      fill(Rect{track.x, track.y, filled, track.h}, kFillColor);
      fill(Rect{track.x + std::clamp(filled - 1, 0, track.w - 2), track.y - 1, 2, track.h + 2}, kKnob);
    }
  }
  if (layout.touch_y() >= 0) {
    heading(layout.touch_y(), "TOUCH");
    std::string text = "mouse button on the panel";
    if (const auto where = touch_.where()) {
      char pressed[48];
      std::snprintf(pressed, sizeof pressed, "pressed at (%d, %d)", static_cast<int>(where->first),
                    static_cast<int>(where->second));
      text = pressed;
    }
    text_.draw(x, layout.touch_y() + Layout::kLine, text, touch_.pressed() ? kKeys : kDim);
  }
}

void WindowView::draw_status(const Layout& layout, const Pacer& pacer) {
  int x = Layout::kMargin;
  const int y = Layout::status_y();
  x = text_.draw(x, y, seconds_text(board_.now()), kText) + 2 * Layout::kCharWidth;
  x = text_.draw(x, y, pacer.speed_text(), kText) + 2 * Layout::kCharWidth;
  const char* state = pacer.step_end() ? "stepping" : pacer.paused() ? "paused" : "running";
  x = text_.draw(x, y, state, pacer.paused() ? kKeys : kText) + 2 * Layout::kCharWidth;
  if (!pacer.paused() && pacer.behind()) x = text_.draw(x, y, "behind", kWarn) + 2 * Layout::kCharWidth;
  if (board_.asleep()) x = text_.draw(x, y, "chip asleep", kDim) + 2 * Layout::kCharWidth;
  if (panel_ != nullptr && !panel_->display_on()) text_.draw(x, y, "display off", kDim);

  for (const auto& place : layout.buttons(pacer.paused(), pacer.step_size_text())) {
    fill(place.rect, kButton);
    frame(place.rect, kPanelFrame);
    const std::string label = Layout::button_label(place.button, pacer.paused(), pacer.step_size_text());
    // The key in the key colour, the rest as text.
    const std::size_t space = label.find(' ');
    const int tx = place.rect.x + Layout::kCharWidth;
    const int ty = place.rect.y + 2;
    const int after = text_.draw(tx, ty, label.substr(0, space), kKeys);
    if (space != std::string::npos) text_.draw(after, ty, label.substr(space), kText);
  }
}

}  // namespace kestrel::window
