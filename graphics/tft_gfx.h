// The graphics library: shapes and text, drawn through the display driver interface
// (tft_master.h) with tft_drawPixel, tft_drawFastHLine, tft_drawFastVLine and tft_fillRect.
//
// Coordinates, sizes and radii are signed 16-bit pixels in the panel's current rotation;
// colours are RGB565. Nothing is clipped or validated here: what falls off the panel is left
// to the driver's primitives.
//
// Build switch TFT_GFX_ROTATION: 1 (the SPI images) gives the unit its own `rotation` with
// tft_getRotation and tft_gfx_setRotation; 0 (the parallel image, where `rotation` belongs to
// the driver) leaves all three out.
#pragma once

#include <stdint.h>

#include "tft_master.h"

#ifndef TFT_GFX_ROTATION
#define TFT_GFX_ROTATION 1
#endif

extern "C" {

// ---- Shapes ----------------------------------------------------------------------------------

void tft_drawCircle(int16_t x0, int16_t y0, int16_t r, uint16_t color);
// Quarter arcs of radius r about (x0, y0): 0x1 upper left, 0x2 upper right, 0x4 lower right,
// 0x8 lower left.
void tft_drawCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t cornername, uint16_t color);
void tft_fillCircle(int16_t x0, int16_t y0, int16_t r, uint16_t color);
// Columns of the right (0x1) and/or left (0x2) half of a disc, the lower arc moved down by
// delta rows; the centre column is not drawn.
void tft_fillCircleHelper(int16_t x0, int16_t y0, int16_t r, uint8_t cornername, int16_t delta,
                          uint16_t color);
void tft_drawLine(int16_t x0, int16_t y0, int16_t x1, int16_t y1, uint16_t color);
void tft_drawRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t color);
void tft_drawRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t color);
void tft_fillRoundRect(int16_t x, int16_t y, int16_t w, int16_t h, int16_t r, uint16_t color);
void tft_drawTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                      uint16_t color);
void tft_fillTriangle(int16_t x0, int16_t y0, int16_t x1, int16_t y1, int16_t x2, int16_t y2,
                      uint16_t color);
// The set bits of a one-bit image, rows starting on byte boundaries, most significant bit
// leftmost; clear bits leave the panel unchanged.
void tft_drawBitmap(int16_t x, int16_t y, const uint8_t* bitmap, int16_t w, int16_t h,
                    uint16_t color);

// ---- Text ------------------------------------------------------------------------------------

// Text state, all 0 at start. textbgcolor == textcolor means a transparent background.
extern uint16_t cursor_x;
extern uint16_t cursor_y;
extern uint16_t textsize;
extern uint16_t textcolor;
extern uint16_t textbgcolor;
extern uint16_t wrap;

void tft_setCursor(int16_t x, int16_t y);
// Size 0 is taken as 1.
void tft_setTextSize(uint8_t s);
// Transparent text in colour c.
void tft_setTextColor(uint16_t c);
// Text in colour c on background b (transparent when b == c).
void tft_setTextColor2(uint16_t c, uint16_t b);
void tft_setTextWrap(int8_t w);
// One character at the cursor; line feed, carriage return and tab move the cursor only.
void tft_write(uint8_t c);
void tft_writeString(const char* str);
// One 6 x 8 character cell scaled by size, top-left corner at (x, y). Code 255 has no glyph
// and draws a blank cell.
void tft_drawChar(int16_t x, int16_t y, uint8_t c, uint16_t color, uint16_t bg, uint8_t size);

int16_t tft_width(void);
int16_t tft_height(void);

#if TFT_GFX_ROTATION
// Rotation number 0-3 last given to tft_gfx_setRotation.
extern uint16_t rotation;
uint8_t tft_getRotation(void);
// Sets rotation and the panel size the library works with; sends nothing to the panel.
void tft_gfx_setRotation(uint8_t x);
#endif
}
