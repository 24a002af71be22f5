#include "board/boards/wiring.h"

#include <map>
#include <string>

#include "board/runner/named_registry.h"

namespace kestrel::boards {
namespace {

std::map<std::string, runner::NamedRegistry<WiringPiece>, std::less<>>& images() {
  static std::map<std::string, runner::NamedRegistry<WiringPiece>, std::less<>> table;
  return table;
}

}  // namespace

WiringRegistration::WiringRegistration(std::string_view image, std::string_view piece,
                                       WiringPiece wire) {
  images()[std::string(image)].add("wiring piece of " + std::string(image), piece, std::move(wire));
}

void wire_image(std::string_view image, board::Board& board) {
  const auto it = images().find(image);
  if (it == images().end()) return;
  for (const auto& [name, wire] : it->second.entries()) wire(board);
}

}  // namespace kestrel::boards
