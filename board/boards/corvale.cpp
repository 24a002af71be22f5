// corvale's board: the servo on the pulse output, the two light sensors, the battery, the gauge
// LEDs, the awake output and the SPI panel.
//
//   servo     on RB7 (OC1's PWM, RPB7R = 5); the report's output_compare section gives its
//             pulse widths
//   sensors   light sensors on AN11 (RB13, the tracker's first input) and AN5 (RB3, the
//             second), at rest 1.61 V and 1.68 V: readings 500 and 520, so that with the
//             firmware's +20 offset the tracker holds still
//   battery   through its divider on AN9 (RB15), at rest 3.07 V: reading 952, all four gauge
//             LEDs lit. The firmware switches RB15's weak pull-down on. The divider is modelled
//             as a source stiff enough to override it (the board's analog sources have no
//             output resistance), so the pull-down would only show on a pin with nothing on it
//             (0 V: low battery)
//   gauge     LEDs on RB8, RB9, RB10, RB5, lowest first ("gauge1" .. "gauge4")
//   awake     the indicator on RA0, high while the device is awake and running normally
//   panel     ILI9341 on SPI1: D/C RB0, CS RB1, reset RB2, SDO1 on RB11
#include "board/boards/wiring.h"
#include "board/parts/analog_source.h"
#include "board/parts/ili9341_spi.h"
#include "board/parts/led.h"

namespace {

using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::board::Led;

// The voltage in the middle of ADC code n (3.3 V full scale, 1024 codes).
constexpr double volts_for(int code) { return (code + 0.5) * 3.3 / 1024.0; }

KESTREL_WIRING("corvale", "battery", [](Board& board) {
  board.add_part<AnalogSource>(board, "battery", board.pins().b(15), volts_for(952), "battery");
});

KESTREL_WIRING("corvale", "leds", [](Board& board) {
  board.add_part<Led>(board, "gauge1", board.pins().b(8));
  board.add_part<Led>(board, "gauge2", board.pins().b(9));
  board.add_part<Led>(board, "gauge3", board.pins().b(10));
  board.add_part<Led>(board, "gauge4", board.pins().b(5));
  board.add_part<Led>(board, "awake", board.pins().a(0));
});

KESTREL_WIRING("corvale", "panel", [](Board& board) { kestrel::board::Ili9341Spi::attach(board); });

KESTREL_WIRING("corvale", "sensors", [](Board& board) {
  board.add_part<AnalogSource>(board, "sensor AN11", board.pins().b(13), volts_for(500), "light sensor");
  board.add_part<AnalogSource>(board, "sensor AN5", board.pins().b(3), volts_for(520), "light sensor");
});

}  // namespace
