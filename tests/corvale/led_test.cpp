// The LEDs on the board: lit while their pin is high, counted and reported.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/parts/led.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Led;

namespace {

TEST(Led, LitWhileItsPinIsHighWithTurnOnsAndLitFraction) {
  Board board;
  Led& led = board.add_part<Led>(board, "gauge1", board.pins().b(8));
  TRISBCLR = 0x0100;
  EXPECT_FALSE(led.lit());
  for (int i = 0; i < 3; ++i) {
    LATBSET = 0x0100;
    board.scheduler().advance(1000);
    LATBCLR = 0x0100;
    board.scheduler().advance(3000);
  }
  LATBINV = 0x0100;
  EXPECT_TRUE(led.lit());
  EXPECT_EQ(led.turn_ons(), 4u);
  nlohmann::json report;
  board.report(report);
  EXPECT_EQ(report["leds"]["gauge1"]["pin"], "RB8");
  EXPECT_EQ(report["leds"]["gauge1"]["lit"], true);
  EXPECT_EQ(report["leds"]["gauge1"]["turn_ons"], 4);
  EXPECT_NEAR(report["leds"]["gauge1"]["lit_fraction"].get<double>(), 0.25, 0.01);
}

TEST(Led, AnInputPinLightsNothingItDoesNotDrive) {
  Board board;
  Led& led = board.add_part<Led>(board, "awake", board.pins().a(0));
  LATASET = 0x0001;  // latch high, but RA0 is still an input
  EXPECT_FALSE(led.lit());
  TRISACLR = 0x0001;
  EXPECT_TRUE(led.lit());
}

}  // namespace
