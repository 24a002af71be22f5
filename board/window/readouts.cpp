#include "board/window/readouts.h"

#include <cstdio>

#include "board/parts/fan.h"
#include "board/parts/led.h"

namespace kestrel::window {

std::string FanReading::text() const {
  char text[64];
  std::snprintf(text, sizeof text, "%.0f rpm, drive %.1f %%%s", rpm, duty * 100.0,
                following ? "" : " (held)");
  return text;
}

std::vector<LedReading> read_leds(board::Board& board) {
  std::vector<LedReading> out;
  for (const auto& part : board.parts()) {
    if (const auto* led = dynamic_cast<const board::Led*>(part.get())) {
      out.push_back({std::string(led->name()), led->pin().name(), led->lit()});
    }
  }
  return out;
}

std::vector<FanReading> read_fans(board::Board& board) {
  std::vector<FanReading> out;
  for (const auto& part : board.parts()) {
    if (const auto* fan = dynamic_cast<const board::Fan*>(part.get())) {
      out.push_back({std::string(fan->name()), fan->rpm(), fan->duty(), fan->following()});
    }
  }
  return out;
}

}  // namespace kestrel::window
