// What the window shows of the board besides the panel: the LEDs (corvale's battery gauge and
// its awake indicator on RA0), the PWM pins (pwm_meter.h) and the fan's speed. Read from the
// parts' public state at the moment the window draws; nothing here changes the board.
#pragma once

#include <string>
#include <vector>

#include "board/core/board.h"

namespace kestrel::window {

struct LedReading {
  std::string name;  // "gauge1", "awake"
  std::string pin;   // "RB8"
  bool lit = false;
};

struct FanReading {
  std::string name;
  double rpm = 0;
  double duty = 0;  // the drive's duty, 0 to 1
  bool following = true;
  // "2040 rpm, drive 85.0 %".
  std::string text() const;
};

std::vector<LedReading> read_leds(board::Board& board);
std::vector<FanReading> read_fans(board::Board& board);

}  // namespace kestrel::window
