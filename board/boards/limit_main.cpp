// The limit benchmark of an image: the same run on the board and on a board stripped to a
// cycle counter per access (board/core/access_tape.h), with the wall time of each.
//
//   bin/IMAGE_limit [image options: --scenario, --for, ...]
//
// A child process runs the image as bin/IMAGE does, with the given options, recording every
// value the firmware got from the board; this process, whose firmware has not run yet, then
// replays the tape with no devices behind the accesses. It prints both wall times and their
// ratio. Compiled once per image by kestrel_image(), like image_main.cpp. Not one of the tests.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#undef main

#include "board/boards/image_entry.h"
#include "board/core/access_tape.h"
#include "board/runner/runner.h"

namespace {

void firmware_main() { KESTREL_IMAGE_MAIN_FUNCTION(); }

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  using kestrel::board::AccessTape;
  const std::string tape_path = "/tmp/kestrel-limit-" + std::to_string(getpid()) + ".tape";

  // The run on the board, recorded.
  const pid_t child = fork();
  if (child < 0) {
    std::perror("fork");
    return 3;
  }
  if (child == 0) {
    const kestrel::runner::ImageEntry image = kestrel::boards::this_image();
    AccessTape tape;
    tape.start_recording();
    const auto start = std::chrono::steady_clock::now();
    const int status = kestrel::runner::run_image(argc, argv, image);
    const double wall = seconds_since(start);
    tape.stop_recording();
    tape.save(tape_path.c_str());
    std::printf("board, recording:    %.3f s wall, %zu primitives, %zu interrupts (exit %d)\n", wall,
                tape.size(), tape.dispatches(), status);
    std::fflush(stdout);
    std::_Exit(status);
  }
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The runner has said why; its exit code (2 bad options, 1 a failed expectation, 3 a fault)
    // stands, and there is nothing to replay.
    std::fprintf(stderr, "%s_limit: the run on the board did not complete; no limit measured\n",
                 KESTREL_IMAGE_NAME);
    std::remove(tape_path.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
  }

  // The same run with no board.
  AccessTape tape;
  tape.load(tape_path.c_str());
  std::remove(tape_path.c_str());
  if (tape.size() == 0) return 0;  // nothing ran (--help)
  const auto start = std::chrono::steady_clock::now();
  tape.replay(firmware_main);
  const double wall = seconds_since(start);
  std::printf("limit, replayed:     %.3f s wall, %llu cycles charged by the accesses\n", wall,
              static_cast<unsigned long long>(tape.cycles()));
  return 0;
}
