// The ILI9341's 8080-style 8-bit parallel interface: the front end that turns the bus the
// processor drives on its port pins into command, data and read requests for the controller
// core.
//
// Wiring (defaults, hopwick): D0-D5 on RB0-RB5, D6 on RB7, D7 on RB8, RDX on RB9, WRX on RB10,
// D/CX on RB11, CSX on RB14, RESX on RA2; every control line active low. While CSX is low:
//   - the rising edge of WRX latches D7..D0 from the data pins' levels: a command when D/CX is
//     low, a parameter or pixel byte when it is high (a byte repeated by bare WRX strobes is
//     latched again each time);
//   - the falling edge of RDX makes the controller put the next byte of its answer on the data
//     pins, which it drives until RDX rises again (the pins read it while the chip leaves them
//     as inputs);
//   - WRX and RDX edges while CSX is high are ignored and counted.
// RESX follows its pin: a low pulse resets the controller (the core times it). The module's
// pull-ups hold CSX, WRX, RDX, D/CX and RESX high while the chip leaves those pins as inputs
// (from reset until the driver makes them outputs), so no stray strobe reaches the controller.
// The interface's figures go into the report's `panel` section under "parallel".
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "board/core/board.h"
#include "board/parts/ili9341.h"

namespace kestrel::board {

struct Ili9341ParallelWiring {
  std::array<std::string, 8> data = {"RB0", "RB1", "RB2", "RB3", "RB4", "RB5", "RB7", "RB8"};
  std::string rdx = "RB9";
  std::string wrx = "RB10";
  std::string dcx = "RB11";
  std::string csx = "RB14";
  std::string resx = "RA2";
};

class Ili9341Parallel : public Part {
 public:
  using Wiring = Ili9341ParallelWiring;

  Ili9341Parallel(Board& board, Ili9341& core, Wiring wiring);
  Ili9341Parallel(Board& board, Ili9341& core) : Ili9341Parallel(board, core, Wiring{}) {}
  ~Ili9341Parallel() override;

  // Adds a panel and its parallel interface to the board; returns the controller core.
  static Ili9341& attach(Board& board, Wiring wiring = Wiring{});

  std::string_view name() const override { return "panel parallel interface"; }

  std::uint64_t bytes_written() const { return writes_; }
  std::uint64_t bytes_read() const { return reads_; }
  std::uint64_t strobes_ignored() const { return ignored_; }

 private:
  void on_write_edge();  // a rising edge of WRX
  void on_read_edge(bool level);
  std::uint8_t data_byte() const;
  void drive_data(std::optional<std::uint8_t> byte);

  // Data lines D(first_line) on, taken from neighbouring bits of one port from first_bit on.
  struct DataRun {
    Port port;
    int first_bit;
    int first_line;
    int lines;
  };

  Ili9341& core_;
  const Pins& pins_;
  std::array<Pin*, 8> data_{};
  std::array<DataRun, 8> runs_{};
  std::size_t runs_count_ = 0;
  Pin* rdx_;
  Pin* wrx_;
  Pin* dcx_;
  Pin* csx_;
  Pin* resx_;
  bool driving_ = false;
  std::uint64_t writes_ = 0;
  std::uint64_t reads_ = 0;
  std::uint64_t ignored_ = 0;
};

}  // namespace kestrel::board
