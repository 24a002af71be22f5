// The host executable of an image: the firmware's main (compiled under another name on the
// host), its configuration words and its wiring, handed to the runner.
//
// Compiled once per image by kestrel_image(), which defines KESTREL_IMAGE_NAME,
// KESTREL_IMAGE_MAIN_FUNCTION and KESTREL_IMAGE_SCENARIO (the default scenario, possibly empty).

// The firmware library's rename of its main may reach this file too; this is the real main.
#undef main

#include "board/boards/image_entry.h"
#include "board/runner/runner.h"

int main(int argc, char** argv) {
  return kestrel::runner::run_image(argc, argv, kestrel::boards::this_image());
}
