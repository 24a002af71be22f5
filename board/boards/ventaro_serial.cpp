// ventaro's serial line: a USB-serial adapter at 115200 baud, to the chip on RPB8 (U2RX, U2RXR =
// 4) and from the chip on RPB10 (U2TX, RPB10R = 2), the terminal's end of the line.
#include "board/boards/wiring.h"
#include "board/parts/serial_adapter.h"

namespace {

KESTREL_WIRING("ventaro", "serial", [](kestrel::board::Board& board) {
  board.add_part<kestrel::board::SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
});

}  // namespace
