// The font table: generated from the glyph pictures, with the rows the system relies on.
#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <set>
#include <sstream>

#include "glcdfont.h"
#include "tools/glcdfont_pictures.h"

namespace fp = kestrel::font_pictures;

namespace {

std::array<std::uint8_t, 5> glyph(int code) {
  return {font[code * 5], font[code * 5 + 1], font[code * 5 + 2], font[code * 5 + 3], font[code * 5 + 4]};
}

TEST(Font, TheCommittedTableIsTheOneThePicturesGive) {
  std::ifstream in(KESTREL_SOURCE_DIR "/graphics/glcdfont.txt");
  ASSERT_TRUE(in) << "glcdfont.txt not found";
  const auto table = fp::table_of(fp::read_pictures(in));
  ASSERT_EQ(sizeof font, table.size());
  for (std::size_t i = 0; i < table.size(); ++i) {
    ASSERT_EQ(font[i], table[i]) << "glyph " << i / 5 << " column " << i % 5
                                 << ": regenerate glcdfont.cpp (target regenerate_glcdfont)";
  }
}

TEST(Font, TellingRowsAreExact) {
  struct Case {
    int code;
    std::array<std::uint8_t, 5> columns;
  };
  const Case cases[] = {
      {32, {0x00, 0x00, 0x00, 0x00, 0x00}},  {48, {0x3E, 0x51, 0x49, 0x45, 0x3E}},
      {65, {0x7C, 0x12, 0x11, 0x12, 0x7C}},  {97, {0x20, 0x54, 0x54, 0x78, 0x40}},
      {103, {0x18, 0xA4, 0xA4, 0x9C, 0x78}}, {121, {0x4C, 0x90, 0x90, 0x90, 0x7C}},
      {124, {0x00, 0x00, 0x77, 0x00, 0x00}}, {176, {0xAA, 0x00, 0x55, 0x00, 0xAA}},
      {219, {0xF0, 0xF0, 0xF0, 0xF0, 0xF0}}, {0, {0, 0, 0, 0, 0}},
      {254, {0, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) EXPECT_EQ(glyph(c.code), c.columns) << "code " << c.code;
}

TEST(Font, EveryOtherGlyphIsDrawnAndPrintableAsciiGlyphsAreAllDifferent) {
  std::set<std::array<std::uint8_t, 5>> printable;
  for (int code = 1; code < 255; ++code) {
    if (code == 32 || code == 254) continue;
    const auto g = glyph(code);
    EXPECT_NE(g, (std::array<std::uint8_t, 5>{})) << "code " << code << " is blank";
    if (code > 32 && code < 127) {
      EXPECT_TRUE(printable.insert(g).second) << "code " << code << " repeats a glyph";
    }
  }
  // Row 7 is the descender row: only glyphs that reach below the line use it among ASCII.
  for (int code = 33; code < 127; ++code) {
    bool row7 = false;
    for (auto column : glyph(code)) row7 = row7 || (column & 0x80);
    const bool descends = std::string(",_gjpqy").find(static_cast<char>(code)) != std::string::npos;
    EXPECT_EQ(row7, descends) << static_cast<char>(code);
  }
}

TEST(Font, PictureFaultsNameTheirLine) {
  struct Case {
    const char* text;
    const char* says;
  };
  const Case cases[] = {
      {"000 blank\n.....\n.....\n", "line 3: glyph 0 ends early"},
      {"001 one\n", "glyph 1 where glyph 0 was expected"},
      {"000 blank\n....\n", "line 2: a row has 5 pixels"},
      {"000 blank\n..x..\n", "pixels are '#' or '.'"},
      {"; only a comment\n", "holds 0 glyphs"},
  };
  for (const auto& c : cases) {
    std::istringstream in(c.text);
    try {
      fp::read_pictures(in);
      ADD_FAILURE() << c.says;
    } catch (const fp::PictureError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
