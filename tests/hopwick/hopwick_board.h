// hopwick's board for the game's tests: the image's own wiring (board/boards/hopwick.cpp), the
// firmware's globals put back to their power-up values, and helpers that look at the screen.
#pragma once

#include <cstdint>
#include <string>

#include "adc_intf.h"
#include "board/boards/wiring.h"
#include "board/core/board.h"
#include "board/mcu/adc.h"
#include "board/parts/analog_source.h"
#include "board/parts/ili9341.h"
#include "board/parts/touch_panel.h"
#include "board/runner/screen_text.h"
#include "mole.h"
#include "tft_gfx.h"
#include "tft_master.h"
#include "touch_main_example.h"

namespace kestrel::test {

constexpr board::Cycles kMs = board::kSystemHz / 1000;
constexpr std::uint16_t kYellow = 0xFFE0;
constexpr std::uint16_t kWhite = 0xFFFF;

// The middle of the voltage band that converts to `code`.
inline double volts_for(int code) { return (code + 0.5) * board::kVdd / board::Adc::kCodes; }

// Every global of the game as it is at power-up.
inline void power_up_globals() {
  for (int i = 0; i < 16; ++i) mole_x[i] = mole_y[i] = mole_time[i] = 0;
  num_moles = 0;
  max_moles = 0;
  game_speed = 0;
  hits = 0;
  misses = 0;
  game_running = 0;
  sys_time_seconds = 0;
  draw_mole = 0;
  remove_mole = 0;
  seed = 7;
  p = TSPoint{};
  touch_state = screen_touched = pot1_val = pot2_val = 0;
  PT_INIT(&pt_touch);
  PT_INIT(&pt_pot);
  PT_INIT(&pt_timer);
  PT_INIT(&pt_remove);
  sys_time_prev = 0;
  hits_text = misses_text = 100;
  max_moles_text = game_speed_text = 0;
}

struct HopwickBoard {
  HopwickBoard() {
    power_up_globals();
    boards::wire_image("hopwick", board);
  }

  // What main does before its loop, without starting the game tick: the panel in landscape,
  // black, and the converter.
  void start_panel() {
    ANSELA = 0;
    ANSELB = 0;
    configureADC();
    tft_init_hw();
    tft_begin();
    tft_setRotation(1);
    tft_fillScreen(0);
  }

  board::PanelPicture screen() const { return panel().picture(board::PanelView::Mounted); }
  runner::ScreenText text() const { return runner::ScreenText(screen()); }
  // The characters of a status-line value (yellow, size 1).
  std::string status(int x, std::size_t cells) const {
    std::string s = text().read_at(x, 0, 1, kYellow, cells);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
  }

  board::Ili9341& panel() const { return *board.find_part<board::Ili9341>(); }
  board::TouchPanel& touch() const { return *board.find_part<board::TouchPanel>(); }
  board::AnalogSource& pot(int n) const {
    for (const auto& part : board.parts()) {
      auto* s = dynamic_cast<board::AnalogSource*>(part.get());
      if (s != nullptr && s->name() == (n == 1 ? "pot1" : "pot2")) return *s;
    }
    throw board::BoardError("no such potentiometer");
  }

  mutable board::Board board;
};

}  // namespace kestrel::test
