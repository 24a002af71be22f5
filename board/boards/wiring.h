// Which parts sit on which pins, per image: each image's wiring is a set of named pieces, each
// from its own file in board/boards/ (IMAGE.cpp or IMAGE_PIECE.cpp), applied in name order when
// the image's board is built.
//
//   // board/boards/ventaro.cpp: the fan driven from RB7, its tachometer on RB13
//   KESTREL_WIRING("ventaro", "fan", [](kestrel::board::Board& board) {
//     board.add_part<kestrel::board::Fan>(board, board.pins().b(7), board.pins().b(13));
//   });
#pragma once

#include <functional>
#include <string_view>

#include "board/core/board.h"
#include "board/runner/registration.h"

namespace kestrel::boards {

using WiringPiece = std::function<void(board::Board& board)>;

struct WiringRegistration {
  WiringRegistration(std::string_view image, std::string_view piece, WiringPiece wire);
};

// Applies every piece registered for `image` to `board`, in piece-name order.
void wire_image(std::string_view image, board::Board& board);

}  // namespace kestrel::boards

#define KESTREL_WIRING(IMAGE, PIECE, ...)                                                   \
  static const ::kestrel::boards::WiringRegistration KESTREL_RUNNER_UNIQUE(kestrel_wiring_)( \
      IMAGE, PIECE, __VA_ARGS__)
