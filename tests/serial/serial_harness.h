// A small firmware image for the serial terminal's tests: the runtime built with the serial
// terminal, run on a board with a serial adapter on RPB8/RPB10.
//
// main is PT_setup, interrupts on, then a scheduling loop that calls the test's thread calls
// once per pass. Bytes are typed by the adapter at the times the test gives, one frame time
// apart, and what the chip sends is decoded from RB10 by the same adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/dma.h"
#include "board/mcu/uart.h"
#include "board/parts/serial_adapter.h"
#include "pt_serial.h"

namespace serial_test {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;

constexpr Cycles kMicrosecond = 40;
constexpr Cycles kMillisecond = 40'000;

class Harness {
 public:
  Harness();
  ~Harness();

  Board board;
  kestrel::board::SerialAdapter& adapter;
  kestrel::board::Uart2& uart;
  kestrel::board::Dma& dma;

  // One thread call per entry, in loop order (e.g. [] { reader(&pt_reader); }).
  std::vector<std::function<void()>> threads;
  // The cycle at which PT_setup returned.
  Cycles setup_done = 0;

  // The adapter types `bytes` from cycle `at` on.
  void type_at(Cycles at, std::string bytes);
  // Runs the image from reset until cycle `limit`.
  void run_until(Cycles limit);

 private:
  std::vector<std::unique_ptr<Event>> typing_;
};

// A thread that reads lines with PT_GetSerialBuffer for ever, from `start_ms` on, and keeps
// each completed line (up to its terminator) with num_char.
struct LineReader {
  struct Line {
    std::string text;
    std::int32_t num_char;
    bool terminated;  // a 0 within the buffer
  };
  std::uint32_t start_ms = 0;
  std::vector<Line> lines;
  struct pt pt_thread = {};
  struct pt pt_input = {};

  int run();
};

}  // namespace serial_test
