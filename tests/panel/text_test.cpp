// Text through the real SPI driver onto the panel model: cells, colours, sizes, the cursor's
// moves and wrapping, and the graphics unit's rotation state.
#include <gtest/gtest.h>

#include "glcdfont.h"
#include "panel_rig.h"

using namespace panel_test;

namespace {

using Pixels = std::set<std::pair<int, int>>;

constexpr std::uint16_t kInk = 0xFFFF;
constexpr std::uint16_t kBack = 0x001F;

// The glyph's foreground pixels at (x, y), scaled by size, from the font table.
Pixels glyph(std::uint8_t code, int x, int y, int size) {
  Pixels out;
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 8; ++j) {
      if (!((font[code * 5 + i] >> j) & 1)) continue;
      for (int dx = 0; dx < size; ++dx) {
        for (int dy = 0; dy < size; ++dy) out.insert({x + i * size + dx, y + j * size + dy});
      }
    }
  }
  return out;
}

Pixels block(int x, int y, int w, int h) {
  Pixels out;
  for (int i = 0; i < w; ++i) {
    for (int j = 0; j < h; ++j) out.insert({x + i, y + j});
  }
  return out;
}

class Text : public ::testing::Test {
 protected:
  Text() { rig.start(3); }
  void clear() { tft_fillScreen(0); }
  PanelRig rig;
};

TEST_F(Text, TransparentTextDrawsOnlyGlyphPixelsAndOpaqueTextWholeCells) {
  struct Case {
    std::uint8_t code;
    int size;
    bool opaque;
  };
  const Case cases[] = {{'A', 1, false}, {'A', 1, true}, {'g', 3, false}, {'g', 2, true},
                        {' ', 2, true},  {' ', 2, false}, {255, 1, true}, {255, 2, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.code) << " size " << c.size << (c.opaque ? " opaque" : ""));
    clear();
    tft_drawChar(40, 50, c.code, kInk, c.opaque ? kBack : kInk, static_cast<std::uint8_t>(c.size));
    const Pixels ink = rig.pixels_of(kInk);
    const Pixels back = rig.pixels_of(kBack);
    const Pixels expected_ink = c.code == 255 ? Pixels{} : glyph(c.code, 40, 50, c.size);
    EXPECT_EQ(ink, expected_ink);
    if (c.opaque) {
      Pixels cell = block(40, 50, 6 * c.size, 8 * c.size);
      for (const auto& p : expected_ink) cell.erase(p);
      EXPECT_EQ(back, cell) << "the rest of the 6 x 8 cell, spacing column and bottom row included";
    } else {
      EXPECT_TRUE(back.empty());
    }
  }
}

TEST_F(Text, CharactersPartlyOffThePanelAreClippedOrSkipped) {
  struct Case {
    int x, y, size;
    Pixels back;  // the opaque cell's background pixels that land on the panel
  };
  const Case cases[] = {
      {-5, 10, 1, block(0, 10, 1, 8)},  // only the spacing column lands on the panel
      {-6, 10, 1, {}},                  // skipped
      {10, -8, 1, {}},                  // skipped
      {316, 10, 1, block(316, 10, 4, 8)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
    clear();
    tft_drawChar(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y), ' ', kInk, kBack, static_cast<std::uint8_t>(c.size));
    EXPECT_EQ(rig.pixels_of(kBack), c.back);
  }
}

TEST_F(Text, SizeZeroIsTakenAsOne) {
  tft_setTextSize(0);
  EXPECT_EQ(textsize, 1);
  tft_setTextSize(3);
  EXPECT_EQ(textsize, 3);
}

TEST_F(Text, ControlCharactersOnlyMoveTheCursor) {
  struct Case {
    std::uint8_t c;
    int size;
    int x, y;          // cursor before
    int to_x, to_y;    // cursor after
  };
  const Case cases[] = {
      {'\n', 2, 100, 20, 0, 36}, {'\r', 2, 100, 20, 100, 20}, {'\t', 3, 100, 20, 104, 20},
      {'\t', 1, 315, 20, 319, 20}, {'\t', 1, 316, 20, 316, 20},  // would reach _width: stays
      {'A', 2, 100, 20, 112, 20},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.c));
    clear();
    tft_setTextColor(kInk);
    tft_setTextSize(static_cast<std::uint8_t>(c.size));
    tft_setCursor(static_cast<int16_t>(c.x), static_cast<int16_t>(c.y));
    tft_write(c.c);
    EXPECT_EQ(cursor_x, c.to_x);
    EXPECT_EQ(cursor_y, c.to_y);
    EXPECT_EQ(rig.pixels_of(kInk).empty(), c.c != 'A');
  }
}

TEST_F(Text, WrappingMovesToTheNextLineOnlyWhenTheNextCharacterWouldNotFit) {
  tft_setRotation(0);  // 240 wide: 40 characters a line at size 1
  tft_fillScreen(0);
  tft_setTextColor(kInk);
  tft_setTextSize(1);
  tft_setTextWrap(1);
  tft_setCursor(0, 0);
  for (int i = 0; i < 39; ++i) tft_write('x');
  EXPECT_EQ(cursor_x, 234);
  EXPECT_EQ(cursor_y, 0);
  tft_write('W');  // the 40th, drawn at x = 234
  EXPECT_EQ(cursor_x, 0);
  EXPECT_EQ(cursor_y, 8);
  const auto screen = rig.panel.picture(PanelView::Glass);  // rotation 0 reads upright on the glass
  for (const auto& [x, y] : glyph('W', 234, 0, 1)) EXPECT_EQ(screen.at(x, y), kInk) << x << "," << y;

  // Without wrapping the cursor runs on and characters from _width on are not drawn.
  tft_fillScreen(0);
  tft_setTextWrap(0);
  tft_setCursor(228, 0);
  tft_writeString("abc");
  EXPECT_EQ(cursor_x, 246);
  EXPECT_EQ(cursor_y, 0);
  std::size_t ink = 0;
  const auto after = rig.panel.picture(PanelView::Glass);
  for (int y = 0; y < 320; ++y) {
    for (int x = 0; x < 240; ++x) ink += after.at(x, y) == kInk;
  }
  EXPECT_EQ(ink, glyph('a', 228, 0, 1).size() + glyph('b', 234, 0, 1).size());
}

TEST_F(Text, StringsAdvanceSixPixelsTimesTheSizeAndDrawEachGlyph) {
  tft_setTextColor2(kInk, kBack);
  tft_setTextSize(2);
  tft_setCursor(10, 30);
  tft_writeString("Hi!");
  EXPECT_EQ(cursor_x, 10 + 3 * 12);
  Pixels expected;
  for (auto [code, x] : {std::pair<std::uint8_t, int>{'H', 10}, {'i', 22}, {'!', 34}}) {
    const Pixels g = glyph(code, x, 30, 2);
    expected.insert(g.begin(), g.end());
  }
  EXPECT_EQ(rig.pixels_of(kInk), expected);
  EXPECT_EQ(rig.pixels_of(kBack).size() + expected.size(), 36u * 16u);
}

TEST_F(Text, TheGraphicsUnitsRotationOnlyChangesItsViewOfThePanel) {
  EXPECT_EQ(tft_getRotation(), 0) << "tft_setRotation leaves it alone";
  ByteRecorder bytes(rig.panel);
  struct Case {
    std::uint8_t x;
    int rotation, width, height;
  };
  const Case cases[] = {{1, 1, 320, 240}, {6, 2, 240, 320}, {3, 3, 320, 240}, {4, 0, 240, 320}};
  for (const auto& c : cases) {
    tft_gfx_setRotation(c.x);
    EXPECT_EQ(tft_getRotation(), c.rotation);
    EXPECT_EQ(tft_width(), c.width);
    EXPECT_EQ(tft_height(), c.height);
  }
  EXPECT_TRUE(bytes.commands().empty()) << "nothing is sent to the panel";
}

}  // namespace
