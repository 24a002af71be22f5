// The text font: 255 glyphs of 5 x 8 pixels for character codes 0 to 254 (ASCII at 32 to 126,
// code page 437's glyphs elsewhere, those from 179 on one code lower). Glyph c is bytes 5 c to
// 5 c + 4, one byte per column from the left; bit n of a column is row n, the top row bit 0.
#pragma once

#include <stdint.h>

extern "C" {
extern const uint8_t font[1275];
}
