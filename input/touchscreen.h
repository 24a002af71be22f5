// The four-wire resistive touch reader.
//
// getPoint drives the panel's plates in turn through port A and measures with the ADC (which
// configureADC must have set up): the position along X on Y+ (AN1) while X+ (RA4) is high and
// X- (RA0) low, the position along Y on X- (AN0) while Y+ (RA1) is high and Y- (RA3) low, each
// the median of three conversions, and the contact once more for a pressure estimate. It does not
// decide whether the panel is touched (the caller judges z) and does not convert to pixels.
// Only RA0, RA1, RA3 and RA4 are changed, always through their SET/CLR registers.
#pragma once

#include <stdint.h>

#include "platform.h"

extern "C" {

struct TSPoint {
  int16_t x;  // 1023 minus the median of three Y+ readings while X is driven
  int16_t y;  // 1023 minus the median of three X- readings while Y is driven
  int16_t z;  // contact resistance estimate in ohms (smaller is firmer), low 16 bits
};

void getPoint(struct TSPoint* p);
void setTSPoint(struct TSPoint* p, short x0, short y0, short z0);
// Straight insertion sort of array[0 .. size-1], ascending, stable.
void insert_sort(int* array, unsigned char size);
}
