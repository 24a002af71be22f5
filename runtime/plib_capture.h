// Peripheral library: input capture.
#pragma once

#include <stdint.h>

extern "C" {

// Copies every capture waiting in input capture 1's FIFO into buffer, oldest first: IC1BUF is
// read for as long as IC1CON.ICBNE (bit 3) says the FIFO is not empty. The FIFO holds at most
// four captures; callers pass room for 32. Returns nothing: the caller knows from its own
// state how many entries it uses.
void ReadCapture1(int32_t* buffer);
}
