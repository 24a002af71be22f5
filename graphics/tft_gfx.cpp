// The graphics library: shapes and text over the display driver interface.
//
// Every intermediate quantity is a signed 16-bit integer: sums, differences and products are
// truncated to 16 bits when stored or handed to the driver, and comparisons are signed. The
// one exception is the triangle fill's edge accumulators (see tft_fillTriangle).
#include "tft_gfx.h"

#include "glcdfont.h"
#include "platform.h"

extern "C" {

uint16_t cursor_x;
uint16_t cursor_y;
uint16_t textsize;
uint16_t textcolor;
uint16_t textbgcolor;
uint16_t wrap;
#if TFT_GFX_ROTATION
uint16_t rotation;
#endif

}  // extern "C"

namespace {

// Codes with a glyph in the font table; 255 has none.
constexpr int kFontGlyphs = 255;
constexpr int kGlyphColumns = 5;

inline int16_t s16(int v) { return static_cast<int16_t>(v); }

inline int16_t abs16(int16_t v) { return v < 0 ? s16(-v) : v; }

inline void swap16(int16_t& a, int16_t& b) {
  const int16_t t = a;
  a = b;
  b = t;
}

// One octant of the midpoint circle of radius r: each step() updates x and y (and the
// decision variables f, ddF_x, ddF_y) and says whether there was a step to take (x < y).
struct CircleStepper {
  explicit CircleStepper(int16_t r) : f(s16(1 - r)), ddF_y(s16(-2 * r)), y(r) {}
  bool step() {
    if (x >= y) return false;
    if (f >= 0) {
      y = s16(y - 1);
      ddF_y = s16(ddF_y + 2);
      f = s16(f + ddF_y);
    }
    x = s16(x + 1);
    ddF_x = s16(ddF_x + 2);
    f = s16(f + ddF_x);
    return true;
  }
  int16_t f;
  int16_t ddF_x = 1;
  int16_t ddF_y;
  int16_t x = 0;
  int16_t y;
};

}  // namespace

extern "C" {

// ---- Shapes ----------------------------------------------------------------------------------
//
// The circles walk one octant with the midpoint decision variables f, ddF_x, ddF_y; points
// are plotted after each step's update, so the stepping never plots x = 0.

void tft_drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t color) {
  CircleStepper c(r);

  tft_drawPixel(x0, s16(y0 + r), color);
  tft_drawPixel(x0, s16(y0 - r), color);
  tft_drawPixel(s16(x0 + r), y0, color);
  tft_drawPixel(s16(x0 - r), y0, color);

  while (c.step()) {
    const int16_t x = c.x;
    const int16_t y = c.y;

    tft_drawPixel(s16(x0 + x), s16(y0 + y), color);
    tft_drawPixel(s16(x0 - x), s16(y0 + y), color);
    tft_drawPixel(s16(x0 + x), s16(y0 - y), color);
    tft_drawPixel(s16(x0 - x), s16(y0 - y), color);
    tft_drawPixel(s16(x0 + y), s16(y0 + x), color);
    tft_drawPixel(s16(x0 - y), s16(y0 + x), color);
    tft_drawPixel(s16(x0 + y), s16(y0 - x), color);
    tft_drawPixel(s16(x0 - y), s16(y0 - x), color);
  }
}

void tft_drawCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t cornername, uint16_t color) {
  CircleStepper c(r);

  while (c.step()) {
    const int16_t x = c.x;
    const int16_t y = c.y;

    if (cornername & 0x4) {
      tft_drawPixel(s16(x0 + x), s16(y0 + y), color);
      tft_drawPixel(s16(x0 + y), s16(y0 + x), color);
    }
    if (cornername & 0x2) {
      tft_drawPixel(s16(x0 + x), s16(y0 - y), color);
      tft_drawPixel(s16(x0 + y), s16(y0 - x), color);
    }
    if (cornername & 0x8) {
      tft_drawPixel(s16(x0 - y), s16(y0 + x), color);
      tft_drawPixel(s16(x0 - x), s16(y0 + y), color);
    }
    if (cornername & 0x1) {
      tft_drawPixel(s16(x0 - y), s16(y0 - x), color);
      tft_drawPixel(s16(x0 - x), s16(y0 - y), color);
    }
  }
}

void tft_fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t color) {
  tft_drawFastVLine(x0, s16(y0 - r), s16(2 * r + 1), color);
  tft_fillCircleHelper(x0, y0, r, 3, 0, color);
}

void tft_fillCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t cornername, int16_t delta,
                          uint16_t color) {
  CircleStepper c(r);

  while (c.step()) {
    const int16_t x = c.x;
    const int16_t y = c.y;

    if (cornername & 0x1) {
      tft_drawFastVLine(s16(x0 + x), s16(y0 - y), s16(2 * y + 1 + delta), color);
      tft_drawFastVLine(s16(x0 + y), s16(y0 - x), s16(2 * x + 1 + delta), color);
    }
    if (cornername & 0x2) {
      tft_drawFastVLine(s16(x0 - x), s16(y0 - y), s16(2 * y + 1 + delta), color);
      tft_drawFastVLine(s16(x0 - y), s16(y0 - x), s16(2 * x + 1 + delta), color);
    }
  }
}

// Integer Bresenham, every pixel through tft_drawPixel.
void tft_drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t color) {
  const bool steep = abs16(s16(y1 - y0)) > abs16(s16(x1 - x0));
  if (steep) {
    swap16(x0, y0);
    swap16(x1, y1);
  }
  if (x0 > x1) {
    swap16(x0, x1);
    swap16(y0, y1);
  }
  const int16_t dx = s16(x1 - x0);
  const int16_t dy = abs16(s16(y1 - y0));
  int16_t err = s16(dx / 2);
  const int16_t ystep = y0 < y1 ? 1 : -1;

  // x0 runs up to and including x1; the loop ends on reaching x1 so that x1 = 32767 does not
  // step past the top of the 16-bit range.
  for (;;) {
    if (steep) {
      tft_drawPixel(y0, x0, color);
    } else {
      tft_drawPixel(x0, y0, color);
    }
    err = s16(err - dy);
    if (err < 0) {
      y0 = s16(y0 + ystep);
      err = s16(err + dx);
    }
    if (x0 == x1) {
      break;
    }
    x0 = s16(x0 + 1);
  }
}

void tft_drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t color) {
  tft_drawFastHLine(x, y, w, color);
  tft_drawFastHLine(x, s16(y + h - 1), w, color);
  tft_drawFastVLine(x, y, h, color);
  tft_drawFastVLine(s16(x + w - 1), y, h, color);
}

void tft_drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t color) {
  tft_drawFastHLine(s16(x + r), y, s16(w - 2 * r), color);
  tft_drawFastHLine(s16(x + r), s16(y + h - 1), s16(w - 2 * r), color);
  tft_drawFastVLine(x, s16(y + r), s16(h - 2 * r), color);
  tft_drawFastVLine(s16(x + w - 1), s16(y + r), s16(h - 2 * r), color);

  tft_drawCircleHelper(s16(x + r), s16(y + r), r, 0x1, color);
  tft_drawCircleHelper(s16(x + w - r - 1), s16(y + r), r, 0x2, color);
  tft_drawCircleHelper(s16(x + w - r - 1), s16(y + h - r - 1), r, 0x4, color);
  tft_drawCircleHelper(s16(x + r), s16(y + h - r - 1), r, 0x8, color);
}

void tft_fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t color) {
  tft_fillRect(s16(x + r), y, s16(w - 2 * r), h, color);
  tft_fillCircleHelper(s16(x + w - r - 1), s16(y + r), r, 0x1, s16(h - 2 * r - 1), color);
  tft_fillCircleHelper(s16(x + r), s16(y + r), r, 0x2, s16(h - 2 * r - 1), color);
}

void tft_drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                      uint16_t color) {
  tft_drawLine(x0, y0, x1, y1, color);
  tft_drawLine(x1, y1, x2, y2, color);
  tft_drawLine(x2, y2, x0, y0, color);
}

// Scan-line fill, one horizontal span per row. The edge accumulators sa and sb are 32-bit:
// with them every span is exact for any triangle of 16-bit coordinates, where 16-bit
// accumulators are exact only while each edge's |dx| * |dy| stays within 32767 (and give the
// same spans there).
void tft_fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                      uint16_t color) {
  // Sort by y, swapping whole vertices only when the first y is strictly greater.
  if (y0 > y1) {
    swap16(y0, y1);
    swap16(x0, x1);
  }
  if (y1 > y2) {
    swap16(y2, y1);
    swap16(x2, x1);
  }
  if (y0 > y1) {
    swap16(y0, y1);
    swap16(x0, x1);
  }

  int16_t a;
  int16_t b;
  int16_t y;
  if (y0 == y2) {
    // All three on one row: one span from the leftmost to the rightmost.
    a = b = x0;
    if (x1 < a) {
      a = x1;
    } else if (x1 > b) {
      b = x1;
    }
    if (x2 < a) {
      a = x2;
    } else if (x2 > b) {
      b = x2;
    }
    tft_drawFastHLine(a, y0, s16(b - a + 1), color);
    return;
  }

  const int16_t dx01 = s16(x1 - x0);
  const int16_t dy01 = s16(y1 - y0);
  const int16_t dx02 = s16(x2 - x0);
  const int16_t dy02 = s16(y2 - y0);
  const int16_t dx12 = s16(x2 - x1);
  const int16_t dy12 = s16(y2 - y1);
  int32_t sa = 0;
  int32_t sb = 0;

  // Upper part: a flat bottom (y1 == y2) includes row y1 here; otherwise row y1 is left to the
  // lower part. Both loops stop on their last row rather than stepping past it, so that a
  // last row of 32767 does not wrap.
  const int last = y1 == y2 ? y1 : y1 - 1;
  if (y0 <= last) {
    for (y = y0;; y = s16(y + 1)) {
      a = s16(x0 + sa / dy01);
      b = s16(x0 + sb / dy02);
      sa += dx01;
      sb += dx02;
      if (a > b) {
        swap16(a, b);
      }
      tft_drawFastHLine(a, y, s16(b - a + 1), color);
      if (y == last) {
        break;
      }
    }
  }

  // Lower part, from the first row the upper part did not draw (y1) down to y2.
  if (y1 < y2) {
    sa = 0;  // dx12 * (y - y1) at y = y1
    sb = static_cast<int32_t>(dx02) * (y1 - y0);
    for (y = y1;; y = s16(y + 1)) {
      a = s16(x1 + sa / dy12);
      b = s16(x0 + sb / dy02);
      sa += dx12;
      sb += dx02;
      if (a > b) {
        swap16(a, b);
      }
      tft_drawFastHLine(a, y, s16(b - a + 1), color);
      if (y == y2) {
        break;
      }
    }
  }
}

void tft_drawBitmap(int16_t x, int16_t y, const uint8_t* bitmap, int16_t w, int16_t h,
                    uint16_t color) {
  const int16_t byteWidth = s16((w + 7) / 8);
  for (int16_t j = 0; j < h; j = s16(j + 1)) {
    for (int16_t i = 0; i < w; i = s16(i + 1)) {
      // The byte index is not a screen quantity: it is kept at full width so that a bitmap of
      // more than 32 KB is still read inside its bounds.
      const int32_t index = static_cast<int32_t>(j) * byteWidth + i / 8;
      if (bitmap[index] & (0x80 >> (i & 7))) {
        tft_drawPixel(s16(x + i), s16(y + j), color);
      }
    }
  }
}

// ---- Text ------------------------------------------------------------------------------------

void tft_setCursor(int16_t x, int16_t y) {
  cursor_x = static_cast<uint16_t>(x);
  cursor_y = static_cast<uint16_t>(y);
}

void tft_setTextSize(uint8_t s) { textsize = s > 0 ? s : 1; }

void tft_setTextColor(uint16_t c) {
  textcolor = c;
  textbgcolor = c;
}

void tft_setTextColor2(uint16_t c, uint16_t b) {
  textcolor = c;
  textbgcolor = b;
}

void tft_setTextWrap(int8_t w) { wrap = static_cast<uint16_t>(w); }

void tft_write(uint8_t c) {
  if (c == '\n') {
    cursor_y = static_cast<uint16_t>(cursor_y + 8 * textsize);
    cursor_x = 0;
  } else if (c == '\r') {
    // ignored
  } else if (c == '\t') {
    if (cursor_x + 4 < _width) {
      cursor_x = static_cast<uint16_t>(cursor_x + 4);
    }
  } else {
    tft_drawChar(static_cast<int16_t>(cursor_x), static_cast<int16_t>(cursor_y), c, textcolor,
                 textbgcolor, static_cast<uint8_t>(textsize));
    cursor_x = static_cast<uint16_t>(cursor_x + 6 * textsize);
    if (wrap && static_cast<int>(cursor_x) > static_cast<int>(_width) - 6 * static_cast<int>(textsize)) {
      cursor_y = static_cast<uint16_t>(cursor_y + 8 * textsize);
      cursor_x = 0;
    }
  }
}

void tft_writeString(const char* str) {
  while (*str) {
    tft_write(static_cast<uint8_t>(*str));
    str++;
  }
}

void tft_drawChar(int16_t x, int16_t y, uint8_t c, uint16_t color, uint16_t bg, uint8_t size) {
  if (x >= _width || y >= _height || x + 6 * size - 1 < 0 || y + 8 * size - 1 < 0) {
    return;
  }
  for (int8_t i = 0; i < 6; i++) {
    // Column 5 is the spacing column; code 255 has no glyph and draws as a blank cell.
    uint8_t line = (i == 5 || c >= kFontGlyphs) ? 0 : font[c * kGlyphColumns + i];
    for (int8_t j = 0; j < 8; j++) {
      const bool set = (line & 0x1) != 0;
      if (set || bg != color) {
        const uint16_t paint = set ? color : bg;
        if (size == 1) {
          tft_drawPixel(s16(x + i), s16(y + j), paint);
        } else {
          tft_fillRect(s16(x + i * size), s16(y + j * size), size, size, paint);
        }
      }
      line = static_cast<uint8_t>(line >> 1);
    }
  }
}

int16_t tft_width(void) { return static_cast<int16_t>(_width); }
int16_t tft_height(void) { return static_cast<int16_t>(_height); }

#if TFT_GFX_ROTATION
uint8_t tft_getRotation(void) { return static_cast<uint8_t>(rotation); }

void tft_gfx_setRotation(uint8_t x) {
  rotation = x & 3;
  switch (rotation) {
    case 0:
    case 2:
      _width = 240;
      _height = 320;
      break;
    default:
      _width = 320;
      _height = 240;
      break;
  }
}
#endif

}  // extern "C"
