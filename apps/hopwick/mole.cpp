// The mole and its mouth arc.
#include "mole.h"

#include "tft_gfx.h"
#include "tft_master.h"

extern "C" {

void drawMole(int x, int y) {
  const int16_t cx = static_cast<int16_t>(x);
  const int16_t cy = static_cast<int16_t>(y);
  tft_fillCircle(cx, cy, MOLE_RADIUS, MOLE_BODY_COLOR);                      // head
  tft_fillCircle(cx, static_cast<int16_t>(cy + 8), 10, MOLE_MUZZLE_COLOR);   // muzzle
  tft_fillCircle(cx, cy, 4, 0x0000);                                         // nose
  tft_fillCircle(static_cast<int16_t>(cx - 9), static_cast<int16_t>(cy - 9), 4, 0x0000);  // left eye
  tft_fillCircle(static_cast<int16_t>(cx + 9), static_cast<int16_t>(cy - 9), 4, 0x0000);  // right eye
  tft_downArc(cx, static_cast<int16_t>(cy + 18), 10, 7, 0x0000);             // mouth
}

void tft_downArc(short x0, short y0, short r, short w, unsigned short color) {
  int16_t f = static_cast<int16_t>(1 - r);
  int16_t ddF_x = 1;
  int16_t ddF_y = static_cast<int16_t>(-2 * r);
  int16_t x = 0;
  int16_t y = r;

  tft_drawPixel(x0, static_cast<int16_t>(y0 - r), color);
  while (x < y && x < w) {
    if (f >= 0) {
      y--;
      ddF_y = static_cast<int16_t>(ddF_y + 2);
      f = static_cast<int16_t>(f + ddF_y);
    }
    x++;
    ddF_x = static_cast<int16_t>(ddF_x + 2);
    f = static_cast<int16_t>(f + ddF_x);
    tft_drawPixel(static_cast<int16_t>(x0 + x), static_cast<int16_t>(y0 - y), color);
    tft_drawPixel(static_cast<int16_t>(x0 - x), static_cast<int16_t>(y0 - y), color);
  }
}
}
