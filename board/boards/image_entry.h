// The image an executable runs, as the runner takes it: the firmware's main (compiled under
// another name on the host), its configuration words, its wiring and its default scenario.
//
// For the mains that kestrel_image() compiles once per image (image_main.cpp, limit_main.cpp),
// with KESTREL_IMAGE_NAME, KESTREL_IMAGE_MAIN_FUNCTION and KESTREL_IMAGE_SCENARIO (the default
// scenario, possibly empty) defined.
#pragma once

#include <cstdint>

#include "board/boards/wiring.h"
#include "board/runner/image.h"

extern "C" const std::uint32_t kestrel_devcfg[4];
int KESTREL_IMAGE_MAIN_FUNCTION();

namespace kestrel::boards {

inline runner::ImageEntry this_image() {
  runner::ImageEntry image;
  image.name = KESTREL_IMAGE_NAME;
  image.main = [] { KESTREL_IMAGE_MAIN_FUNCTION(); };
  image.wire = [](board::Board& board) { wire_image(KESTREL_IMAGE_NAME, board); };
  image.devcfg = {kestrel_devcfg[0], kestrel_devcfg[1], kestrel_devcfg[2], kestrel_devcfg[3]};
  image.default_scenario = KESTREL_IMAGE_SCENARIO;
  return image;
}

}  // namespace kestrel::boards
