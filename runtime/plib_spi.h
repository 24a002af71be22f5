// Peripheral library: SPI channels.
//
// SpiChnOpen sets up a channel as the firmware uses it: the open flags are the SPIxCON bits
// of the same name, and the bit clock is the peripheral bus clock divided by fpbDiv (an even
// divisor from 2 upwards: SPIxBRG = fpbDiv / 2 - 1).
#pragma once

#include <stdint.h>

#include "sfr.h"

extern "C" {

typedef enum { SPI_CHANNEL1 = 1 } SpiChannel;

// Open flags, at the positions of their SPIxCON bits.
#define SPI_OPEN_MODE8 0x00000000u     // 8-bit frames
#define SPI_OPEN_DISSDI SPI1CONbits.DISSDI.mask    // SDI pin not used by the channel
#define SPI_OPEN_MSTEN SPI1CONbits.MSTEN.mask     // master mode
#define SPI_OPEN_CKP_HIGH SPI1CONbits.CKP.mask  // clock idles high
#define SPI_OPEN_SSEN SPI1CONbits.SSEN.mask      // slave select used (slave mode)
#define SPI_OPEN_CKE_REV SPI1CONbits.CKE.mask   // output changes on the active-to-idle clock edge
#define SPI_OPEN_SMP_END SPI1CONbits.SMP.mask   // input sampled at the end of the output time
#define SPI_OPEN_MODE16 SPI1CONbits.MODE16.mask    // 16-bit frames
#define SPI_OPEN_MODE32 SPI1CONbits.MODE32.mask    // 32-bit frames
#define SPI_OPEN_DISSDO SPI1CONbits.DISSDO.mask    // SDO pin not used by the channel
#define SPI_OPEN_SIDL SPI1CONbits.SIDL.mask      // stop in idle mode
#define SPI_OPEN_ON SPI1CONbits.ON.mask        // channel on once set up

// Stops and resets the channel, empties its receive buffer, clears a receive overflow, sets
// the bit clock divisor and the mode, and turns the channel on when flags has SPI_OPEN_ON.
void SpiChnOpen(SpiChannel chn, uint32_t flags, uint32_t fpbDiv);
}
