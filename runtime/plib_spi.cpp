// Peripheral library: SPI channels, over the SPI1 registers.
#include "platform.h"

namespace {

constexpr uint32_t kSpiConOn = SPI1CONbits.ON.mask;
constexpr uint32_t kSpiStatRov = SPI1STATbits.SPIROV.mask;
constexpr uint32_t kSpiBrgMask = 0x1FFFu;    // SPIxBRG is 13 bits wide on this family

}  // namespace

extern "C" void SpiChnOpen(SpiChannel chn, uint32_t flags, uint32_t fpbDiv) {
  if (chn != SPI_CHANNEL1) {
    return;  // the device has SPI2 as well, but nothing here uses it
  }
  // Off first: turning the channel off resets its shift register, buffers and status.
  SPI1CON = 0;
  // Empty the receive buffer (the read is what clears SPIRBF).
  (void)static_cast<uint32_t>(SPI1BUF);
  const uint32_t brg = fpbDiv >= 2 ? fpbDiv / 2 - 1 : 0;
  SPI1BRG = brg & kSpiBrgMask;
  SPI1STATCLR = kSpiStatRov;
  // Mode set while off, then the channel is turned on by itself.
  SPI1CON = flags & ~kSpiConOn;
  if (flags & kSpiConOn) {
    SPI1CONSET = kSpiConOn;
  }
}
