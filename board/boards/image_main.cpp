// The host executable of an image: the firmware's main (compiled under another name on the
// host), its configuration words and its wiring, handed to the runner.
//
// Compiled once per image by kestrel_image(), which defines KESTREL_IMAGE_NAME,
// KESTREL_IMAGE_MAIN_FUNCTION and KESTREL_IMAGE_SCENARIO (the default scenario, possibly empty).
#include <cstdint>

// The firmware library's rename of its main may reach this file too; this is the real main.
#undef main

#include "board/boards/wiring.h"
#include "board/runner/runner.h"

extern "C" const std::uint32_t kestrel_devcfg[4];
int KESTREL_IMAGE_MAIN_FUNCTION();

int main(int argc, char** argv) {
  kestrel::runner::ImageEntry image;
  image.name = KESTREL_IMAGE_NAME;
  image.main = [] { KESTREL_IMAGE_MAIN_FUNCTION(); };
  image.wire = [](kestrel::board::Board& board) {
    kestrel::boards::wire_image(KESTREL_IMAGE_NAME, board);
  };
  image.devcfg = {kestrel_devcfg[0], kestrel_devcfg[1], kestrel_devcfg[2], kestrel_devcfg[3]};
  image.default_scenario = KESTREL_IMAGE_SCENARIO;
  return kestrel::runner::run_image(argc, argv, image);
}
