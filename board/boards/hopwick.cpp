// hopwick's board: the panel on the 8-bit parallel bus, the resistive touch panel over it, and
// two potentiometers.
//
//   panel        ILI9341, 8080-style: D0-D5 RB0-RB5, D6 RB7, D7 RB8, RD RB9, WR RB10, CD RB11,
//                CS RB14, reset RA2
//   touch_panel  X+ RA4, X- RA0 (AN0), Y+ RA1 (AN1), Y- RA3; plates of 266 and 420 ohms, a
//                contact of 400 ohms at a firm press; placed so that the firmware's calibration
//                maps a touch at screen (x, y) back to (x, y) (board/parts/touch_panel.h)
//   pot1         potentiometer wiper on RB15 (AN9): the number of moles; 1.65 V at power-up
//                (8 moles)
//   pot2         potentiometer wiper on RB13 (AN11): the moles' speed; 1.65 V at power-up
//                (2670 ms)
#include "board/boards/wiring.h"
#include "board/parts/analog_source.h"
#include "board/parts/ili9341_parallel.h"
#include "board/parts/touch_panel.h"

// The firmware's main(int, char**), renamed for the host; the runner calls it without
// arguments.
int hopwick_main(int argc, char** argv);
int hopwick_main() {
  static char name[] = "hopwick";
  static char* argv[] = {name, nullptr};
  return hopwick_main(1, argv);
}

namespace {

using kestrel::board::AnalogSource;
using kestrel::board::Board;

KESTREL_WIRING("hopwick", "panel", [](Board& board) { kestrel::board::Ili9341Parallel::attach(board); });

KESTREL_WIRING("hopwick", "touch_panel",
               [](Board& board) { board.add_part<kestrel::board::TouchPanel>(board); });

KESTREL_WIRING("hopwick", "pots", [](Board& board) {
  board.add_part<AnalogSource>(board, "pot1", board.pins().b(15), 1.65, "potentiometer");
  board.add_part<AnalogSource>(board, "pot2", board.pins().b(13), 1.65, "potentiometer");
});

}  // namespace
