// Blocking one-channel conversions on ADC1, the 10-bit converter.
//
// configureADC sets the converter up once (software-started sampling of 15 TAD, auto-convert,
// unsigned integer results, AVDD/AVSS references, TAD = 100 ns at the 40 MHz bus clock) and
// switches it on. analogRead converts one channel and returns its 0..1023 result; readADC takes
// the channel as an int. No state, no interrupt: the ADC interrupt stays disabled and every
// conversion is awaited by polling the converter's status bits. Not re-entrant.
//
// The same unit is delivered alone as the object module taskerel, which defines exactly these
// three functions and refers to its registers as undefined symbols.
#pragma once

#include "platform.h"

extern "C" {

// Once, after the system clock is set up and before the first conversion.
void configureADC(void);
// One sample-and-convert cycle of channel analogPIN (0..15); 0 at AVSS, 1023 at AVDD.
int analogRead(char analogPIN);
// analogRead of the low 8 bits of an, taken as a signed value.
int readADC(int an);
}
