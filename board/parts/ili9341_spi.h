// The ILI9341's 4-wire serial interface (SPI mode 0 or 3, D/CX line): the front end that
// turns SPI1 frames and the panel's control lines into bytes for the controller core.
//
// Wiring (defaults): CSX on RB1, D/CX on RB0, RESX on RB2, SDA from RB11; SCL is SCK1. The
// controller samples SDA on each rising clock edge while CSX is low; every eighth bit makes a
// byte, a command when D/CX is low at that bit and data when it is high. CSX high resets the
// bit count, so a byte cut by chip select is lost. What SDA carries is what RB11 carries: the
// frame's bits when pin select routes SDO1 to RB11, otherwise RB11's own level in every bit.
// A frame whose clock polarity and edge do not give stable data at the rising edge (SPI modes
// 1 and 2) cannot be read by the controller; it is counted and dropped.
//
// Levels of CSX and D/CX are looked up at each bit's sampling edge from their recorded changes,
// so a driver that moves chip select or D/C before its frame has left the wire is seen doing
// so. The interface's figures go into the report's `panel` section under "spi".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/spi.h"
#include "board/parts/ili9341.h"

namespace kestrel::board {

// The chip's pins the panel's lines are wired to.
struct Ili9341SpiWiring {
  std::string csx = "RB1";
  std::string dcx = "RB0";
  std::string resx = "RB2";
  std::string sda = "RB11";
};

class Ili9341Spi : public Part {
 public:
  using Wiring = Ili9341SpiWiring;

  Ili9341Spi(Board& board, Ili9341& core, Wiring wiring);
  Ili9341Spi(Board& board, Ili9341& core) : Ili9341Spi(board, core, Wiring{}) {}

  // Adds a panel and its SPI interface to the board; returns the controller core.
  static Ili9341& attach(Board& board, Wiring wiring = Wiring{});

  std::string_view name() const override { return "panel SPI interface"; }

  std::uint64_t bytes_received() const { return bytes_; }
  std::uint64_t bytes_cut() const { return bytes_cut_; }
  std::uint64_t frames_unreadable() const { return frames_bad_mode_; }

 private:
  struct Change {
    Cycles at;
    bool level;
  };
  // A control line's level over time since the last frame.
  struct Line {
    bool level = false;            // level before the first recorded change
    std::vector<Change> changes;   // in time order
    bool at(Cycles t) const;
    bool changed_between(Cycles after, Cycles upto, bool to) const;
    void forget_before(Cycles t);
  };

  void on_frame(const SpiFrame& frame);
  // The listeners of CSX and D/CX; a change during a frame is recorded out of line.
  void csx_changed(bool level);
  void dcx_changed(bool level);
  [[gnu::noinline]] void record_change(Line& line, bool level);
  // on_frame for every frame but a pixel with the lines steady: a command byte with the lines
  // steady straight to the core, any other frame through take_whole_frame, then the lines' note.
  [[gnu::noinline]] void take_frame(const SpiFrame& frame);
  void take_whole_frame(const SpiFrame& frame);
  // lines_ from what it depends on, after each change of them: at a line's change and after
  // every frame but the pixels and command bytes with the lines steady (which change none of them).
  void note_lines() {
    const bool steady = bit_count_ == 0 && !csx_.level && csx_.changes.empty() && dcx_.changes.empty();
    lines_ = !steady ? Lines::Other : dcx_.level ? Lines::Pixel : Lines::Command;
  }
  // A frame during which CSX or D/CX moved: each bit with the levels at its sampling edge.
  void take_bits_with_changes(const SpiFrame& frame, bool routed);
  // Chip select's rise after the last bit, and the changes up to the frame's end forgotten.
  void end_of_frame(Cycles end);
  void take_bit(bool bit, bool dc);
  void deliver(std::uint8_t byte, bool dc);

  Board& board_;
  Ili9341& core_;
  Pin& sda_pin_;
  PeripheralOutput& sdo1_;
  Spi1& spi_;
  Line csx_;
  Line dcx_;
  Cycles last_sample_ = 0;  // sampling edge of the last bit taken
  std::uint8_t shift_ = 0;
  int bit_count_ = 0;
  // What a frame can be as the lines are (note_lines): on a byte boundary, chip select low and
  // neither line moved since the last frame, D/CX high (a pixel's frame) or low (a command
  // byte's); otherwise Other.
  enum class Lines : std::uint8_t { Other, Pixel, Command };
  Lines lines_ = Lines::Other;

  std::uint64_t bytes_ = 0;
  std::uint64_t bytes_cut_ = 0;
  std::uint64_t frames_bad_mode_ = 0;
  std::uint64_t frames_unrouted_ = 0;
};

}  // namespace kestrel::board
