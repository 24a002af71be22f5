// The ILI9341 display controller and the 240 x 320 glass it drives: one controller core, fed
// by a front end (ili9341_spi.h for the 4-wire serial interface; an 8080-style parallel one
// can sit beside it). A front end only turns wire activity into command(byte), data(byte),
// read() and the reset line; the core never knows which bus fed it.
//
// What the core implements, following the controller's data sheet:
//   - hardware reset (a low pulse of at least 10 us on RESX) and software reset (01h): the
//     registers return to their defaults (sleep in, display off, memory access control 00h,
//     pixel format 66h, window 0..239 x 0..319); the frame memory keeps its contents. The
//     frame memory starts black at power-on (on the chip it is undefined).
//   - sleep in / out (10h / 11h), display off / on (28h / 29h), inversion (20h / 21h), idle
//     mode (38h / 39h), normal / partial mode (13h / 12h);
//   - pixel format (3Ah): 16 bits per pixel (DBI 101) and 18 bits per pixel (DBI 110) are
//     written to memory; any other format is recorded and reported, and its pixel data dropped;
//   - memory access control (36h): MY, MX and MV map the column and page counters onto the
//     memory (exchange first, then MX mirrors the memory column and MY the memory row), BGR
//     says the glass's colour filter order; ML and MH only change the refresh order;
//   - column and page address set (2Ah / 2Bh), memory write (2Ch) and write continue (3Ch):
//     the counters run across the window row by row, 16 bits wide, and wrap to its start
//     after its last pixel. A pixel whose address falls outside the memory is dropped (a
//     window start sent as a 16-bit two's complement is such a case);
//   - reads of the display ID (04h, DAh-DCh, D3h = 00 93 41), status (09h), power mode (0Ah),
//     memory access control (0Bh), pixel format (0Ch) and memory (2Eh, 3Eh), each after a dummy
//     byte as on the chip;
//   - every other command of the data sheet and the system's start-up commands (including the
//     undocumented EFh) accepted with their parameters. A command the core does not know is
//     counted and reported, never fatal; its parameters are ignored.
// Waits the data sheet asks for (5 ms after a reset or sleep out before the next command,
// 120 ms between sleep out and sleep in) are checked; a command sent too early still takes
// effect and is counted as a timing violation.
//
// Memory holds what was written as RGB565 words (18-bit writes are kept to their top 5/6/5
// bits). Colours as a viewer sees them come from seen_rgb: the glass's filter is BGR, so with
// the BGR bit set a word is shown as it is, and without it red and blue change places.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "board/core/board.h"

namespace kestrel::board {

// How a picture of the panel is turned.
//   Mounted: 320 x 240, the board as it is built in: what is drawn after memory access
//            control E8h reads upright, x growing rightwards and y downwards as the firmware
//            draws in landscape.
//   Glass:   240 x 320, the glass seen from the front in portrait: what is drawn after memory
//            access control 48h reads upright (the module's source lines run right to left,
//            so memory column 0 is at the right edge).
enum class PanelView : std::uint8_t { Mounted, Glass };

// The frame memory's words in one view, row by row.
struct PanelPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint16_t> words;
  std::uint16_t at(int x, int y) const {
    return words[static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)];
  }
};

// How a memory word looks to a viewer: the glass's filter is BGR, so with MADCTL's BGR bit set
// a word shows as it is, and without it the controller drives red data onto the blue subpixels
// and blue data onto the red ones; display inversion then turns every colour to its complement.
struct SeenColours {
  bool bgr = false;
  bool inverted = false;
  // 8-bit red, green and blue, each channel widened as the glass shows it (its top bits
  // repeated into the bottom ones).
  std::array<std::uint8_t, 3> rgb(std::uint16_t word) const {
    unsigned r = word >> 11;
    const unsigned g = (word >> 5) & 0x3Fu;
    unsigned b = word & 0x1Fu;
    if (!bgr) std::swap(r, b);
    const unsigned flip = inverted ? 0xFFu : 0u;
    return {static_cast<std::uint8_t>(((r << 3) | (r >> 2)) ^ flip),
            static_cast<std::uint8_t>(((g << 2) | (g >> 4)) ^ flip),
            static_cast<std::uint8_t>(((b << 3) | (b >> 2)) ^ flip)};
  }
};

class Ili9341 : public Part {
 public:
  static constexpr int kColumns = 240;  // memory columns (source lines)
  static constexpr int kRows = 320;     // memory rows (gate lines)
  // A command's parameter count when it is not a number of bytes.
  static constexpr int kPixelData = -1;   // memory write: pixel data until the next command
  static constexpr int kReadAnswer = -2;  // a read: the answer is fetched with read()

  explicit Ili9341(const Scheduler& scheduler);

  std::string_view name() const override { return "panel"; }
  void report(nlohmann::json& report) const override;

  // ---- Front-end side ----
  void command(std::uint8_t code);
  void data(std::uint8_t byte);
  // Two data bytes, the high one first, as two calls of data() take them. A pixel of a memory
  // write in 16 bits per pixel goes to memory in one step (inline: a streaming memory write
  // sends nothing else).
  void data16(std::uint16_t word) {
    if (pixel_stream_) [[likely]] {
      note_bus_activity();
      store_pixel(word);
      return;
    }
    data_bytes(word);
  }
  // The next byte of the current read command's answer (0 when it has none).
  std::uint8_t read();
  // Resets the controller now (a hardware reset).
  void reset();
  // The level of RESX: a low pulse of 10 us or more resets the controller when it ends, and
  // nothing sent while RESX is low is taken.
  void set_reset_line(bool high);
  bool held_in_reset() const { return !reset_line_high_; }

  // ---- State ----
  bool asleep() const { return asleep_; }
  bool display_on() const { return display_on_; }
  bool inverted() const { return inverted_; }
  bool idle_mode() const { return idle_mode_; }
  std::uint8_t pixel_format() const { return colmod_; }
  // 16 or 18; 0 for a format whose pixels the core does not take.
  int bits_per_pixel() const {
    switch (colmod_ & 0x07) {
      case 0x05: return 16;
      case 0x06: return 18;
      default: return 0;
    }
  }
  std::uint8_t memory_access_control() const { return madctl_; }
  std::uint64_t pixels_written() const { return pixels_written_; }
  std::uint64_t pixels_dropped() const { return pixels_dropped_; }
  std::uint64_t unknown_commands() const { return unknown_total_; }
  const std::map<std::uint8_t, std::uint64_t>& unknown_command_counts() const { return unknown_; }
  std::uint64_t timing_violations() const { return timing_violations_; }
  std::uint64_t commands_received() const { return commands_; }
  std::uint64_t hardware_resets() const { return hardware_resets_; }
  // The cycle of the last byte that reached the controller from its bus (a command, a data
  // byte or a read), whatever became of it; nullopt before the first.
  std::optional<Cycles> last_bus_activity() const {
    return last_bus_activity_ != kNoActivity ? std::optional<Cycles>(last_bus_activity_) : std::nullopt;
  }

  // The word at memory column `column`, row `row`.
  std::uint16_t memory(int column, int row) const {
    return memory_[static_cast<std::size_t>(row) * kColumns + static_cast<std::size_t>(column)];
  }
  // The whole frame memory, row by row: kRows rows of kColumns words.
  const std::vector<std::uint16_t>& frame_memory() const { return memory_; }
  PanelPicture picture(PanelView view) const;
  // A picture's size in `view`.
  static int picture_width(PanelView view) { return view == PanelView::Mounted ? kRows : kColumns; }
  static int picture_height(PanelView view) { return view == PanelView::Mounted ? kColumns : kRows; }
  // Calls `f` with the word of each pixel of the picture of `memory` (frame_memory's layout) in
  // `view`, row by row: the words of picture(view), in order. Mounted, pixel (x, y) is memory
  // column kColumns - 1 - y of row kRows - 1 - x, so a picture's row runs up a memory column;
  // on the glass it is column kColumns - 1 - x of row y, a memory row backwards.
  template <typename F>
  static void for_each_in_view(const std::vector<std::uint16_t>& memory, PanelView view, F&& f) {
    const bool mounted = view == PanelView::Mounted;
    const std::ptrdiff_t step = mounted ? -kColumns : -1;
    for (int y = 0; y < picture_height(view); ++y) {
      const std::ptrdiff_t first = mounted ? std::ptrdiff_t{kRows - 1} * kColumns + (kColumns - 1 - y)
                                           : std::ptrdiff_t{y} * kColumns + (kColumns - 1);
      const std::uint16_t* word = memory.data() + first;
      for (int x = 0; x < picture_width(view); ++x, word += step) f(*word);
    }
  }
  // The colour a viewer sees for a memory word, as 8-bit red, green, blue.
  std::array<std::uint8_t, 3> seen_rgb(std::uint16_t word) const { return seen_colours().rgb(word); }
  // The settings seen_rgb depends on, kept apart from the panel: a picture converted later (a
  // screenshot encoded on another thread) takes them with its copy of the memory.
  SeenColours seen_colours() const { return SeenColours{(madctl_ & kBgr) != 0, inverted_}; }

  // Called with every byte the controller takes (D/CX: false = command, true = data), for
  // traces and tests.
  void on_byte(std::function<void(bool data, std::uint8_t byte)> listener) {
    byte_listeners_.push_back(std::move(listener));
    note_pixel_stream();
  }

  // Lets a front end add its own figures to the panel's report section.
  void add_report_section(std::string key, std::function<void(nlohmann::json&)> section) {
    report_sections_.emplace_back(std::move(key), std::move(section));
  }

 private:
  // MADCTL bits.
  static constexpr std::uint8_t kMy = 0x80;
  static constexpr std::uint8_t kMx = 0x40;
  static constexpr std::uint8_t kMv = 0x20;
  static constexpr std::uint8_t kBgr = 0x08;

  void defaults();
  // data16 as its two bytes.
  [[gnu::noinline]] void data_bytes(std::uint16_t word);
  // Whether data bytes now are the pixels of a memory write in 16 bits per pixel, with no
  // listener to tell, and on a pixel's boundary (pixel_fill_ 0): a data word is then one whole
  // pixel, which data16 stores in one step. Noted again after every change of what it depends on
  // (a command, a parameter, the reset line, a byte listener added, a pixel's byte taken); a
  // whole pixel changes none.
  void note_pixel_stream() {
    plain_data_ = reset_line_high_ && byte_listeners_.empty() && current_ >= 0 && current_known_;
    pixel_words_ = plain_data_ && expected_ == kPixelData && bits_per_pixel() == 16;
    pixel_stream_ = pixel_words_ && pixel_fill_ == 0;
  }
  void note_bus_activity() { last_bus_activity_ = scheduler_.now(); }
  // Notes a command sent before the controller was ready (command() calls it where that may be).
  [[gnu::noinline]] void check_ready(std::uint8_t code);
  [[gnu::noinline]] void tell_byte_listeners(bool data, std::uint8_t byte);
  void start_command(std::uint8_t code);
  // start_command's rarer cases: a code the core does not know, and the commands that set a mode.
  [[gnu::noinline]] void unknown_command(std::uint8_t code);
  [[gnu::noinline]] void set_modes(std::uint8_t code);
  void parameter(std::uint8_t byte);
  void pixel_byte(std::uint8_t byte);
  // The counters' place in memory through MADCTL (exchange first, then mirror the memory's
  // column and row), as decode_madctl gives it: inside memory when the column counter is below
  // its limit and the page counter below its own, and then a word's index linear in each.
  struct CounterMap {
    std::uint32_t col_limit, page_limit;
    std::ptrdiff_t base, col_step, page_step;
  };
  void decode_madctl();
  bool counters_in_memory() const { return col_ < map_.col_limit && page_ < map_.page_limit; }
  std::size_t counters_index() const {
    return static_cast<std::size_t>(map_.base + map_.col_step * col_ + map_.page_step * page_);
  }
  void store_pixel(std::uint16_t word) {
    if (counters_in_memory()) {
      memory_[counters_index()] = word;
      ++pixels_written_;
    } else {
      ++pixels_dropped_;
    }
    advance_counters();
  }
  void advance_counters() {
    if (col_ == ec_) {
      col_ = sc_;
      page_ = page_ == ep_ ? sp_ : static_cast<std::uint16_t>(page_ + 1);
    } else {
      col_ = static_cast<std::uint16_t>(col_ + 1);
    }
  }
  void prepare_read(std::uint8_t code);
  std::uint8_t read_memory_byte();

  const Scheduler& scheduler_;
  std::vector<std::uint16_t> memory_;

  // Registers.
  bool asleep_ = true;
  bool display_on_ = false;
  bool inverted_ = false;
  bool idle_mode_ = false;
  bool partial_mode_ = false;
  std::uint8_t madctl_ = 0;
  CounterMap map_{};  // decode_madctl
  std::uint8_t colmod_ = 0x66;
  std::uint16_t sc_ = 0, ec_ = kColumns - 1, sp_ = 0, ep_ = kRows - 1;
  std::uint8_t gamma_ = 1;

  // The command being received.
  int current_ = -1;         // command code, -1 before any
  int expected_ = 0;         // parameter bytes it takes (-1: pixel data without end)
  int received_ = 0;         // parameter bytes received so far
  std::array<std::uint8_t, 16> params_{};
  bool current_known_ = true;

  // Memory counters and the pixel being assembled.
  std::uint16_t col_ = 0, page_ = 0;
  std::array<std::uint8_t, 3> pixel_bytes_{};
  int pixel_fill_ = 0;
  bool pixel_stream_ = false;  // note_pixel_stream
  bool pixel_words_ = false;   // pixel_stream_ but for the pixel's boundary
  // Whether a data byte now goes to the current command with no listener to tell: out of reset,
  // a command known (note_pixel_stream).
  bool plain_data_ = false;
  // Beside the counters, which a pixel's store reads with them. kNoActivity before the first
  // byte (a cycle the clock never reaches: it would take 14 600 years).
  static constexpr Cycles kNoActivity = ~Cycles{0};
  Cycles last_bus_activity_ = kNoActivity;
  std::uint64_t pixels_written_ = 0;
  std::uint64_t pixels_dropped_ = 0;

  // A read's answer.
  std::vector<std::uint8_t> answer_;
  std::size_t answer_pos_ = 0;
  bool reading_memory_ = false;
  int memory_read_pos_ = 0;  // byte position within the pixel being read

  // Reset line and timing.
  bool reset_line_high_ = true;
  Cycles reset_line_low_since_ = 0;
  Cycles ready_at_ = 0;          // no command before this cycle
  Cycles sleep_out_at_ = 0;      // last sleep out
  bool slept_out_once_ = false;
  Cycles sleep_in_at_ = 0;       // last sleep in (after a sleep out)
  bool slept_in_once_ = false;

  // Figures.
  std::uint64_t commands_ = 0;
  std::uint64_t pixels_unformatted_ = 0;
  std::uint64_t unknown_total_ = 0;
  std::map<std::uint8_t, std::uint64_t> unknown_;
  std::uint64_t stray_data_ = 0;        // data bytes with no command taking them
  std::uint64_t excess_parameters_ = 0;  // parameter bytes beyond a command's count
  std::uint64_t hardware_resets_ = 0;
  std::uint64_t software_resets_ = 0;
  std::uint64_t ignored_in_reset_ = 0;
  std::uint64_t timing_violations_ = 0;
  std::vector<std::string> timing_notes_;  // the first few, with their times
  std::vector<std::pair<std::string, std::function<void(nlohmann::json&)>>> report_sections_;
  std::vector<std::function<void(bool, std::uint8_t)>> byte_listeners_;
};

}  // namespace kestrel::board
