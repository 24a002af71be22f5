// What an image executable tells the runner about its firmware.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>

namespace kestrel::board {
class Board;
}

namespace kestrel::runner {

struct ImageEntry {
  // The image's name: the executable, the report's "image", the summary line.
  std::string name;
  // Calls the firmware's own main (compiled renamed on the host, e.g. kestrel_image_main).
  std::function<void()> main;
  // Adds the image's parts to the board and connects them to pins (may be empty).
  std::function<void(board::Board&)> wire;
  // DEVCFG0..DEVCFG3 as the image builds them in (its kestrel_devcfg).
  std::array<std::uint32_t, 4> devcfg = {0x7FFFFFFBu, 0xFF7FCFD9u, 0xFFF9FFD9u, 0xFFFFFFFFu};
  // The scenario to run when no --scenario is given; empty for none.
  std::string default_scenario;
};

}  // namespace kestrel::runner
