// serialecho's board: the serial adapter on RPB8 (to the chip's U2RX) and RPB10 (from U2TX).
#include "board/boards/wiring.h"
#include "board/parts/serial_adapter.h"

namespace {

KESTREL_WIRING("serialecho", "serial", [](kestrel::board::Board& board) {
  board.add_part<kestrel::board::SerialAdapter>(board, board.pins().b(8), board.pins().b(10));
});

}  // namespace
