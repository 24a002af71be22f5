// The mole's picture: a face of filled discs and a mouth arc, within radius 24 of its centre.
#pragma once

#include <stdint.h>

extern "C" {

// Mole body colours (RGB565): the head, a light brown, and the muzzle, a pale cream.
#define MOLE_BODY_COLOR 0xBBCA
#define MOLE_MUZZLE_COLOR 0xEF36
#define MOLE_RADIUS 24

// Head, muzzle, nose, eyes and mouth of a mole centred at (x, y).
void drawMole(int x, int y);
// The top of the circle outline of centre (x0, y0) and radius r, out to a horizontal distance
// w on each side of its highest point: an arch, highest in the middle.
void tft_downArc(short x0, short y0, short r, short w, unsigned short color);
}
