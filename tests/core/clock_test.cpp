// The peripheral bus clock: the oscillator decodes OSCCON.PBDIV, from the configuration words at
// reset and from software under the system unlock, and SPI1, UART2 and ADC1 all run from it.
#include <gtest/gtest.h>

#include "board/core/board.h"
#include "board/mcu/adc.h"
#include "board/mcu/oscillator.h"
#include "board/mcu/spi.h"
#include "board/mcu/uart.h"
#include "platform.h"

using kestrel::board::Adc;
using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::ImageProperties;
using kestrel::board::Oscillator;
using kestrel::board::Spi1;
using kestrel::board::Uart2;

namespace {

// The images' DEVCFG1 with FPBDIV set to `fpbdiv`.
ImageProperties with_fpbdiv(std::uint32_t fpbdiv) {
  namespace cfg1 = kestrel::board::cfg::DEVCFG1;
  ImageProperties image;
  image.devcfg[cfg1::index] = cfg1::FPBDIV.put(image.devcfg[cfg1::index], fpbdiv);
  return image;
}

struct Timings {
  Cycles pb, spi_bit, uart_bit, tad;
};

Timings timings(Board& board) {
  SPI1BRG = 1;           // PBCLK / 4
  U2BRG = 86;            // with BRGH: 4 x 87 peripheral clocks a bit
  U2MODESET = U2MODEbits.BRGH.mask;
  AD1CON3 = 0x0001;      // TAD = 2 x (ADCS + 1) = 4 peripheral clocks
  return Timings{board.device<Oscillator>().pb_divisor(), board.device<Spi1>().bit_cycles(),
                 board.device<Uart2>().bit_cycles(), board.device<Adc>().tad_cycles()};
}

TEST(PeripheralClock, EveryDivisorOfTheDataSheetSlowsEveryPeripheralAlike) {
  for (std::uint32_t fpbdiv = 0; fpbdiv < 4; ++fpbdiv) {
    SCOPED_TRACE(fpbdiv);
    Board board(with_fpbdiv(fpbdiv));
    const Cycles divisor = Cycles{1} << fpbdiv;
    EXPECT_EQ(OSCCONbits.PBDIV, fpbdiv) << "OSCCON.PBDIV at reset is DEVCFG1.FPBDIV";
    const Timings t = timings(board);
    EXPECT_EQ(t.pb, divisor);
    EXPECT_EQ(t.spi_bit, 4 * divisor);
    EXPECT_EQ(t.uart_bit, 4 * 87 * divisor);
    EXPECT_EQ(t.tad, 4 * divisor);
  }
}

TEST(PeripheralClock, SoftwareChangesTheDivisorOnlyUnderTheUnlock) {
  Board board;
  OSCCONbits.PBDIV = 3;  // locked: ignored
  EXPECT_EQ(board.device<Oscillator>().pb_divisor(), 1u);
  SYSKEY = 0xAA996655u;
  SYSKEY = 0x556699AAu;
  OSCCONbits.PBDIV = 1;
  SYSKEY = 0;
  EXPECT_EQ(board.device<Oscillator>().pb_divisor(), 2u);
  EXPECT_EQ(timings(board).spi_bit, 8u);
}

}  // namespace
