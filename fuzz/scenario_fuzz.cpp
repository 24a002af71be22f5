// Fuzz target: the scenario loader, on the board of one of the images.
//
// Input: the first byte picks the board ('v' ventaro, 'h' hopwick, 'c' corvale; any other byte
// by its value modulo 3), the rest is the scenario's text. The loader parses it in full, as
// before a run, and the scenario is dropped without running.
//
// Checked, beside what AddressSanitizer and UndefinedBehaviorSanitizer check on every access:
// loading either gives a scenario or throws the runner's InputError (bad input, exit 2).
// Anything else it throws (a yaml-cpp conversion, std::bad_alloc, a logic error) escapes and
// ends the run as a crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/boards/wiring.h"
#include "board/core/board.h"
#include "board/runner/errors.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"

// hopwick's wiring file wraps the firmware's main; nothing runs here.
int hopwick_main(int, char**) { return 0; }

namespace {

const char* board_name(std::uint8_t pick) {
  switch (pick) {
    case 'v': return "ventaro";
    case 'h': return "hopwick";
    case 'c': return "corvale";
    default: break;
  }
  static const char* const kNames[] = {"ventaro", "hopwick", "corvale"};
  return kNames[pick % 3];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  using namespace kestrel;
  runner::ImageEntry image;
  image.name = board_name(data[0]);
  image.main = [] {};
  board::Board board(board::ImageProperties{image.name, image.devcfg});
  boards::wire_image(image.name, board);
  runner::Run run(image, board);
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  try {
    auto scenario = runner::Scenario::parse(text, "fuzz.yaml", run);
  } catch (const runner::InputError&) {
  }
  return 0;
}
