// The board's serial port on the host: where the serial adapter's line goes (its endpoint), and
// the pacing of a run to the wall clock.
//
// Endpoints (--serial):
//   stdio  interactive: bytes read from standard input are typed into the chip's RX line, and
//          what the chip sends is written to standard output as it arrives. When standard
//          input is a terminal it is put in raw mode (no echo, no line editing, Enter sends a
//          carriage return; Ctrl-C still ends the run) and restored when the run ends, also on
//          Ctrl-C and on every signal that ends the process (SIGTERM, SIGHUP, SIGABRT from an
//          assertion or a sanitizer, SIGSEGV, SIGUSR1, ...), which then goes on to do what it
//          did before. Ctrl-Z gives the terminal back while the run is stopped; it is raw again
//          when the run continues in the foreground.
//   pty    interactive: a pseudo-terminal whose path is printed on standard error; a terminal
//          program attaches to it (picocom -b 115200 PATH, screen PATH 115200, minicom -D PATH).
//          The line settings the program makes (baud rate, framing, flow control) are accepted
//          and have no effect: the line is what the firmware set. The port stays open while
//          programs come and go; what the chip sends while none is attached waits in the
//          pseudo-terminal's buffer (as much as it holds).
//   FILE   a transcript: everything the chip sent, as raw bytes, written when the run ends
//          (atomically, like every output). A file named stdio or pty is given as ./stdio.
//
// Pacing: with an interactive endpoint, or with --realtime, simulated time is held to the wall
// clock: every millisecond of simulated time the run sleeps until as much wall time has passed
// since the start, polls the endpoint for typed bytes and checks for Ctrl-C, which ends the run
// at that moment as a completed run (the outputs are written as after any run). With a window
// (--window) the window holds the run to the wall clock instead, at its own speed, paused or
// stepping (window_pacing.h); the steps here then only poll. Runs that are
// not paced never read the wall clock, so their outputs stay deterministic.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "board/core/board.h"
#include "board/parts/serial_adapter.h"

namespace kestrel::runner {

class Run;

class SerialEndpoint {
 public:
  virtual ~SerialEndpoint() = default;
  virtual bool interactive() const = 0;
  // Bytes typed since the last poll; never waits.
  virtual std::string poll_input() { return {}; }
  // A byte the chip sent, as the terminal receives it.
  virtual void output(std::uint8_t /*byte*/) {}
  // The run has ended: write what is left, give the terminal back.
  virtual void finish(const board::SerialAdapter& /*adapter*/) {}
};

// Opens the endpoint `endpoint` names (stdio, pty or a file path, added to the run's outputs)
// for the run's image. Throws InputError naming --serial and the reason when it cannot be
// opened.
std::unique_ptr<SerialEndpoint> open_serial_endpoint(const std::string& endpoint, Run& run);

// Holds simulated time to the wall clock, one step of kStep at a time, from when start() is
// called. At every step it calls `step` (poll the endpoint) and ends the run on Ctrl-C.
class WallClockPacer {
 public:
  static constexpr board::Cycles kStep = board::kSystemHz / 1000;

  WallClockPacer(Run& run, std::function<void()> step);
  // Gives Ctrl-C back its default; touches no board (it may be gone when a run fails to start).
  ~WallClockPacer();
  WallClockPacer(const WallClockPacer&) = delete;
  WallClockPacer& operator=(const WallClockPacer&) = delete;

  void start();
  // Call once the run has ended, while the board still exists.
  void stop();

 private:
  void tick();

  Run& run_;
  std::function<void()> step_;
  board::Event event_;
  board::Cycles sim_start_ = 0;
  std::chrono::steady_clock::time_point wall_start_;
};

}  // namespace kestrel::runner
