// ventaro's board: the fan on its drive and tachometer pins, and the SPI panel (the serial line
// to the terminal is in ventaro_serial.cpp).
//
//   fan      drive from RPB7 (OC1's PWM, RPB7R = 5); open-collector tachometer on RPB13 with
//            the board's pull-up, read by input capture 1 (IC1R = 3); default parameters
//            (full_duty_rpm 2400, time_constant_s 1.0): under the image's fixed drive of
//            4250/5001 it settles at about 2040 rpm
//   panel    ILI9341 on SPI1: D/C RB0, CS RB1, reset RB2, SDO1 on RB11
#include "board/boards/wiring.h"
#include "board/parts/fan.h"
#include "board/parts/ili9341_spi.h"

namespace {

using kestrel::board::Board;

KESTREL_WIRING("ventaro", "fan", [](Board& board) {
  board.add_part<kestrel::board::Fan>(board, board.pins().b(7), board.pins().b(13));
});

KESTREL_WIRING("ventaro", "panel", [](Board& board) { kestrel::board::Ili9341Spi::attach(board); });

}  // namespace
