// The test card: every shape of the graphics library and the whole font, drawn through the
// real SPI driver onto the panel model. Its picture is docs/test-card.png; the test checks the
// panel against it pixel by pixel and reads the font back through the text reader.
//
// After a deliberate change to what the card shows, refresh the picture with
//   KESTREL_UPDATE_TEST_CARD=1 build-dir/bin/panel_screen_tests --gtest_filter='TestCard.*'
#include <gtest/gtest.h>

#include <cstdlib>

#include "board/runner/screen_text.h"
#include "board/runner/screenshot.h"
#include "panel_rig.h"
#include "png_reader.h"

using namespace panel_test;

namespace {

constexpr const char* kPicture = KESTREL_SOURCE_DIR "/docs/test-card.png";
constexpr int kFontX = 7;
constexpr int kFontY = 190;
constexpr int kFontPerRow = 51;

// A 16 x 12 one-bit picture of a bird in flight.
const std::uint8_t kBird[] = {
    0b00000000, 0b00000000,  //
    0b11000000, 0b00000011,  //
    0b01110000, 0b00001110,  //
    0b00111100, 0b00111100,  //
    0b00011111, 0b11111000,  //
    0b00001111, 0b11110000,  //
    0b00000111, 0b11100000,  //
    0b00000011, 0b11000000,  //
    0b00000001, 0b10000000,  //
    0b00000011, 0b11000000,  //
    0b00000110, 0b01100000,  //
    0b00000000, 0b00000000,  //
};

void draw_test_card() {
  const uint16_t white = 0xFFFF;
  const uint16_t yellow = 0xFFE0;
  const uint16_t grey = tft_color565(128, 128, 128);

  tft_setCursor(4, 4);
  tft_setTextColor(white);
  tft_setTextSize(2);
  tft_writeString("Kestrel test card");
  tft_setCursor(220, 4);
  tft_setTextSize(1);
  tft_setTextColor2(0x0000, yellow);
  tft_writeString(" 320 x 240 ");

  // Colour bars: the primaries and their mixes at full strength, then a grey ramp.
  const uint16_t bars[] = {tft_color565(255, 0, 0),   tft_color565(0, 255, 0),   tft_color565(0, 0, 255),
                           tft_color565(255, 255, 0), tft_color565(0, 255, 255), tft_color565(255, 0, 255),
                           white,                     grey};
  for (int i = 0; i < 8; ++i) tft_fillRect(static_cast<int16_t>(4 + i * 39), 24, 37, 16, bars[i]);
  for (int i = 0; i < 32; ++i) {
    const auto v = static_cast<uint8_t>(i * 255 / 31);
    tft_fillRect(static_cast<int16_t>(4 + i * 9), 42, 9, 6, tft_color565(v, v, v));
  }

  // Outlines on the left, the same shapes filled on the right.
  tft_drawCircle(30, 80, 22, white);
  tft_fillCircle(190, 80, 22, yellow);
  tft_drawRoundRect(58, 58, 50, 44, 10, white);
  tft_fillRoundRect(218, 58, 50, 44, 10, tft_color565(0, 255, 255));
  tft_drawTriangle(116, 102, 136, 58, 156, 102, white);
  tft_fillTriangle(276, 102, 296, 58, 316, 102, tft_color565(255, 0, 255));
  tft_drawRect(4, 108, 40, 30, white);
  tft_fillRect(164, 108, 40, 30, grey);
  for (int i = 0; i <= 8; ++i) {  // a fan of lines at every slope through 45 degrees
    tft_drawLine(50, 138, static_cast<int16_t>(50 + 40), static_cast<int16_t>(138 - i * 5), white);
    tft_drawLine(210, 138, static_cast<int16_t>(210 + i * 5), static_cast<int16_t>(138 - 40), yellow);
  }
  tft_drawCircleHelper(120, 138, 24, 0x1, white);
  tft_drawCircleHelper(124, 138, 24, 0x2, yellow);
  tft_fillCircleHelper(280, 126, 12, 0x1, 8, white);
  tft_fillCircleHelper(276, 126, 12, 0x2, 8, yellow);
  tft_drawFastHLine(4, 144, 312, grey);
  tft_drawBitmap(20, 150, kBird, 16, 12, yellow);
  for (int x = 0; x < 40; x += 2) tft_drawPixel(static_cast<int16_t>(60 + x), 156, white);

  // Text sizes.
  tft_setTextColor(white);
  for (int size = 1; size <= 3; ++size) {
    tft_setTextSize(static_cast<uint8_t>(size));
    tft_setCursor(static_cast<int16_t>(110 + (size - 1) * (size + 26)), static_cast<int16_t>(178 - 8 * size));
    tft_write(static_cast<uint8_t>('0' + size));
  }
  tft_setTextSize(1);
  tft_setCursor(200, 160);
  tft_setTextColor2(yellow, 0x001F);
  tft_writeString("Opaque");

  // The whole font, codes 0 to 254, in rows of 51.
  tft_setTextColor(white);
  for (int code = 0; code < 255; ++code) {
    tft_drawChar(static_cast<int16_t>(kFontX + 6 * (code % kFontPerRow)), static_cast<int16_t>(kFontY + 10 * (code / kFontPerRow)),
                 static_cast<uint8_t>(code), white, white, 1);
  }
}

TEST(TestCard, DrawsAsItsPictureAndTheWholeFontReadsBack) {
  PanelRig rig;
  rig.start(3);
  draw_test_card();

  const kestrel::runner::ScreenText text(rig.screen());
  EXPECT_TRUE(text.find({"Kestrel test card", 4, 4, 2, 0xFFFF}).found);
  EXPECT_TRUE(text.find({"Opaque", {}, {}, {}, 0xFFE0}).found);
  for (int code = 0; code < 255; ++code) {
    EXPECT_TRUE(text.matches_at(std::string(1, static_cast<char>(code)), kFontX + 6 * (code % kFontPerRow),
                                kFontY + 10 * (code / kFontPerRow), 1, 0xFFFF))
        << "code " << code;
  }
  EXPECT_EQ(rig.panel.pixels_dropped(), 0u);

  if (std::getenv("KESTREL_UPDATE_TEST_CARD") != nullptr) {
    kestrel::runner::write_screenshot(kPicture, rig.panel, PanelView::Mounted);
  }
  const RgbImage expected = read_png(kPicture);
  ASSERT_EQ(expected.error, "") << kPicture << " (KESTREL_UPDATE_TEST_CARD=1 writes it)";
  const RgbImage drawn = decode_png(kestrel::runner::encode_png(rig.panel, PanelView::Mounted));
  ASSERT_EQ(drawn.width, expected.width);
  ASSERT_EQ(drawn.height, expected.height);
  int differing = 0;
  for (int y = 0; y < drawn.height; ++y) {
    for (int x = 0; x < drawn.width; ++x) {
      if (drawn.at(x, y) != expected.at(x, y) && ++differing <= 5) ADD_FAILURE() << "pixel (" << x << ", " << y << ") differs";
    }
  }
  EXPECT_EQ(differing, 0) << "the card no longer draws as " << kPicture;
}

}  // namespace
