// Reading text back from the panel's memory through the firmware's font.
//
// Text is looked for in a picture of the frame memory (normally the mounted 320 x 240 view, in
// the coordinates the firmware draws in) as the graphics library draws it: cells of 6 x 8 font
// pixels scaled by a whole size, each font pixel a size x size square. A string matches at
// (x, y) when, cell after cell, every foreground pixel of each glyph has exactly the text's
// colour and every other pixel of the glyph's 5 x 8 columns (and of the spacing column between
// two characters) has some other colour. Background colours are not compared, so transparent
// and opaque text both match. Characters are the font's codes, one byte each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "board/parts/ili9341.h"

namespace kestrel::runner {

struct TextQuery {
  std::string text;
  std::optional<int> x;                // top-left corner of the first cell; with y, or neither
  std::optional<int> y;
  std::optional<int> size;             // 1 or more; every size that fits when not given
  std::optional<std::uint16_t> color;  // RGB565 as drawn; the colour found there when not given
  int tolerance = 0;                   // pixels of each cell that may differ from its glyph
};

struct TextResult {
  bool found = false;
  int x = 0, y = 0, size = 0;
  std::uint16_t color = 0;
  // When not found: what the screen shows where the text was expected (or where it came
  // closest), e.g. `found "SP?ED" at (10, 20), size 2, color 0xFFFF; character 3 reads 'E' but
  // for 4 pixels, the first at (34, 22)`.
  std::string found_instead;
};

class ScreenText {
 public:
  explicit ScreenText(board::PanelPicture picture);

  int width() const { return picture_.width; }
  int height() const { return picture_.height; }

  // Whether `text` is drawn with its first cell's top-left corner at (x, y): in every cell at
  // most `tolerance` pixels differ from the glyph (a glyph pixel not in the colour, or another
  // pixel of the cell in it).
  bool matches_at(std::string_view text, int x, int y, int size, std::uint16_t color, int tolerance = 0) const;
  // For a cell that does not read as a glyph exactly: the glyph it is nearest (fewest pixels
  // differ), how many pixels differ and where the first of them is.
  struct NearestGlyph {
    std::uint8_t code = 0;
    int differing = 0;
    int x = 0, y = 0;
  };
  NearestGlyph nearest_glyph(int x, int y, int size, std::uint16_t color, bool spacing) const;
  // The characters shown in `count` cells from (x, y): for each cell the printable character
  // (or other font code) whose glyph is drawn there in `color`, ' ' for a cell without that
  // colour, '?' for one that matches no glyph.
  std::string read_at(int x, int y, int size, std::uint16_t color, std::size_t count) const;
  // Whether the whole text fits on the screen at (x, y) at `size`.
  bool fits(std::string_view text, int x, int y, int size) const;
  // The largest size at which the text fits on the screen at all.
  int largest_size(std::string_view text) const;

  TextResult find(const TextQuery& query) const;

 private:
  bool cell_matches(std::uint8_t code, int x, int y, int size, std::uint16_t color, bool spacing) const;
  // Pixels of the cell that differ from the glyph, counting on to `limit` at most; the first
  // one's place in `first_x`, `first_y` when given.
  int cell_differences(std::uint8_t code, int x, int y, int size, std::uint16_t color, bool spacing, int limit,
                       int* first_x = nullptr, int* first_y = nullptr) const;
  bool cell_has_color(int x, int y, int size, std::uint16_t color) const;
  std::optional<std::uint16_t> first_foreground(std::string_view text, int x, int y, int size) const;
  std::size_t matching_cells(std::string_view text, int x, int y, int size, std::uint16_t color,
                             int tolerance) const;
  std::string describe(std::string_view text, int x, int y, int size, std::optional<std::uint16_t> color) const;

  board::PanelPicture picture_;
};

// "0xFFE0"
std::string rgb565_text(std::uint16_t color);
// The text with bytes outside printable ASCII as \xNN, in double quotes.
std::string quoted(std::string_view text);

}  // namespace kestrel::runner
