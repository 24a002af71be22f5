// Peripheral library: SPI channels.
//
// SpiChnOpen sets up a channel as the firmware uses it: the open flags are the SPIxCON bits
// of the same name, and the bit clock is the peripheral bus clock divided by fpbDiv (an even
// divisor from 2 upwards: SPIxBRG = fpbDiv / 2 - 1).
#pragma once

#include <stdint.h>

extern "C" {

typedef enum { SPI_CHANNEL1 = 1 } SpiChannel;

// Open flags, at the positions of their SPIxCON bits.
#define SPI_OPEN_MODE8 0x00000000u     // 8-bit frames
#define SPI_OPEN_DISSDI 0x00000010u    // SDI pin not used by the channel
#define SPI_OPEN_MSTEN 0x00000020u     // master mode
#define SPI_OPEN_CKP_HIGH 0x00000040u  // clock idles high
#define SPI_OPEN_SSEN 0x00000080u      // slave select used (slave mode)
#define SPI_OPEN_CKE_REV 0x00000100u   // output changes on the active-to-idle clock edge
#define SPI_OPEN_SMP_END 0x00000200u   // input sampled at the end of the output time
#define SPI_OPEN_MODE16 0x00000400u    // 16-bit frames
#define SPI_OPEN_MODE32 0x00000800u    // 32-bit frames
#define SPI_OPEN_DISSDO 0x00001000u    // SDO pin not used by the channel
#define SPI_OPEN_SIDL 0x00002000u      // stop in idle mode
#define SPI_OPEN_ON 0x00008000u        // channel on once set up

// Stops and resets the channel, empties its receive buffer, clears a receive overflow, sets
// the bit clock divisor and the mode, and turns the channel on when flags has SPI_OPEN_ON.
void SpiChnOpen(SpiChannel chn, uint32_t flags, uint32_t fpbDiv);
}
