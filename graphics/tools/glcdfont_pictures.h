// Reads the font's picture file (glcdfont.txt) into the column bytes of the font table.
//
// Host-only: used by the generator of glcdfont.cpp and by the test that checks the committed
// table against the pictures. Every fault of the file is an error naming its line.
#pragma once

#include <array>
#include <cstdint>
#include <istream>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrel::font_pictures {

constexpr int kGlyphs = 255;
constexpr int kColumns = 5;
constexpr int kRows = 8;

struct Glyph {
  int code = -1;
  std::string name;
  std::array<std::uint8_t, kColumns> columns{};  // bit n of column k = row n, top row bit 0
};

class PictureError : public std::runtime_error {
 public:
  PictureError(int line, const std::string& what)
      : std::runtime_error("glcdfont.txt line " + std::to_string(line) + ": " + what) {}
};

// The glyphs of the file, which must hold codes 0 to kGlyphs - 1 once each, in order.
inline std::vector<Glyph> read_pictures(std::istream& in) {
  std::vector<Glyph> glyphs;
  std::string text;
  int line = 0;
  auto next_line = [&]() -> bool {
    while (std::getline(in, text)) {
      ++line;
      if (!text.empty() && text.back() == '\r') text.pop_back();
      if (text.empty() || text[0] == ';') continue;
      return true;
    }
    return false;
  };
  while (next_line()) {
    Glyph glyph;
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 3 || digits >= text.size() || text[digits] != ' ') {
      throw PictureError(line, "expected \"CODE NAME\", found \"" + text + "\"");
    }
    glyph.code = std::stoi(text.substr(0, digits));
    glyph.name = text.substr(digits + 1);
    if (glyph.code != static_cast<int>(glyphs.size())) {
      throw PictureError(line, "glyph " + std::to_string(glyph.code) + " where glyph " +
                                   std::to_string(glyphs.size()) + " was expected");
    }
    for (int row = 0; row < kRows; ++row) {
      if (!next_line()) throw PictureError(line, "glyph " + std::to_string(glyph.code) + " ends early");
      if (text.size() != kColumns) {
        throw PictureError(line, "a row has " + std::to_string(kColumns) + " pixels, found \"" + text + "\"");
      }
      for (int col = 0; col < kColumns; ++col) {
        if (text[static_cast<std::size_t>(col)] == '#') {
          glyph.columns[static_cast<std::size_t>(col)] |= static_cast<std::uint8_t>(1u << row);
        } else if (text[static_cast<std::size_t>(col)] != '.') {
          throw PictureError(line, "pixels are '#' or '.', found \"" + text + "\"");
        }
      }
    }
    glyphs.push_back(glyph);
  }
  if (glyphs.size() != kGlyphs) {
    throw PictureError(line, "the file holds " + std::to_string(glyphs.size()) + " glyphs, not " +
                                 std::to_string(kGlyphs));
  }
  return glyphs;
}

// The font table: glyph c at bytes 5 c to 5 c + 4.
inline std::array<std::uint8_t, kGlyphs * kColumns> table_of(const std::vector<Glyph>& glyphs) {
  std::array<std::uint8_t, kGlyphs * kColumns> table{};
  for (const Glyph& glyph : glyphs) {
    for (int col = 0; col < kColumns; ++col) {
      table[static_cast<std::size_t>(glyph.code * kColumns + col)] =
          glyph.columns[static_cast<std::size_t>(col)];
    }
  }
  return table;
}

}  // namespace kestrel::font_pictures
