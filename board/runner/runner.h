// Runs a firmware image on the virtual board from the command line.
//
// Each image executable's main is one call:
//
//   int main(int argc, char** argv) { return kestrel::runner::run_image(argc, argv, image); }
//
// run_image parses the options (--for, --scenario, --report and every registered option),
// builds and wires the board, loads the scenario, runs the firmware's main in simulated time
// until --for or the end of the scenario, writes the outputs, prints a one-line summary on
// standard error and returns the exit code (errors.h).
#pragma once

#include "board/runner/image.h"

namespace kestrel::runner {

int run_image(int argc, char** argv, const ImageEntry& image);

}  // namespace kestrel::runner
