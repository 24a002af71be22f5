// Each image's wiring is the set of pieces registered for it, applied in name order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/boards/wiring.h"

namespace {

std::vector<std::string> g_applied;

KESTREL_WIRING("wiring-test", "b-second", [](kestrel::board::Board&) { g_applied.push_back("b"); });
KESTREL_WIRING("wiring-test", "a-first", [](kestrel::board::Board& board) {
  g_applied.push_back("a");
  board.pins().a(0).drive_external(true);
});
KESTREL_WIRING("other-image", "c", [](kestrel::board::Board&) { g_applied.push_back("c"); });

TEST(Wiring, AppliesTheImagesPiecesInNameOrder) {
  kestrel::board::Board board;
  g_applied.clear();
  kestrel::boards::wire_image("wiring-test", board);
  EXPECT_EQ(g_applied, (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(board.pins().a(0).level());
  g_applied.clear();
  kestrel::boards::wire_image("no-such-image", board);
  EXPECT_TRUE(g_applied.empty());
}

}  // namespace
