// The game model, the potentiometer bands, the calibration and the game screen, called directly
// on hopwick's board.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hopwick_board.h"

using kestrel::board::PanelPicture;
using kestrel::test::HopwickBoard;
using kestrel::test::kWhite;
using kestrel::test::kYellow;
using kestrel::test::power_up_globals;
using kestrel::test::volts_for;

namespace {

constexpr std::uint16_t kBody = MOLE_BODY_COLOR;

uint32_t xorshift(uint32_t s) {
  s ^= s << 13;
  s ^= s >> 17;
  s ^= s << 5;
  return s;
}

// A seed whose next two numbers satisfy `want` (found by counting up; the generator is known).
uint32_t seed_giving(const std::function<bool(uint32_t r1, uint32_t r2)>& want) {
  for (uint32_t s = 1;; ++s) {
    const uint32_t r1 = xorshift(s);
    if (want(r1, xorshift(r1))) return s;
  }
}

int occupied_slots() {
  int n = 0;
  for (int i = 0; i < 16; ++i) n += mole_time[i] != 1000 ? 1 : 0;
  return n;
}

TEST(Generator, ReplaysTheSameSequenceFromSeven) {
  power_up_globals();
  const uint32_t expected[] = {1892583u, 470389255u, 3882205507u};
  for (uint32_t e : expected) EXPECT_EQ(randomInt(), e);
  power_up_globals();
  EXPECT_EQ(randomInt(), expected[0]) << "every power-up replays it";
}

TEST(Overlap, CentresAtMost48PixelsApartOverlap) {
  struct Case {
    int x1, y1, x2, y2;
    uint16_t overlaps;
  };
  const Case cases[] = {
      {100, 100, 148, 100, 1}, {100, 100, 149, 100, 0}, {100, 100, 100, 52, 1},
      {100, 100, 100, 51, 0},  {0, 0, 30, 36, 1},       {0, 0, 34, 34, 0},
      {-10, 5, 20, 5, 1},      {-50, -50, 0, 0, 0},     {259, 43, 259, 43, 1},
      {400, 300, 370, 280, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.x1) + "," + std::to_string(c.y1) + " - " + std::to_string(c.x2) +
                 "," + std::to_string(c.y2));
    EXPECT_EQ(overlap(c.x1, c.y1, c.x2, c.y2), c.overlaps);
    EXPECT_EQ(overlap(c.x2, c.y2, c.x1, c.y1), c.overlaps);
  }
}

class Game : public ::testing::Test {
 protected:
  void SetUp() override { hw.start_panel(); }
  HopwickBoard hw;
};

TEST_F(Game, TheFirstMoleAfterPowerUpIsAt259_43InSlot0) {
  startGame();
  max_moles = 1;
  EXPECT_EQ(addMole(0), 1);
  EXPECT_EQ(mole_x[0], 259);
  EXPECT_EQ(mole_y[0], 43);
  EXPECT_EQ(num_moles, 1);
  EXPECT_EQ(occupied_slots(), 1);
  // Its picture: the head from row 19 to row 67, the mouth's top pixel at (259, 51).
  const PanelPicture s = hw.screen();
  EXPECT_EQ(s.at(259, 19), kBody);
  EXPECT_EQ(s.at(259, 67), kBody);
  EXPECT_EQ(s.at(259, 18), 0x0000);
  EXPECT_EQ(s.at(259, 68), 0x0000);
  EXPECT_EQ(s.at(235, 43), kBody);
  EXPECT_EQ(s.at(283, 43), kBody);
  EXPECT_EQ(s.at(259, 51), 0x0000) << "mouth";
  EXPECT_EQ(s.at(259, 52), MOLE_MUZZLE_COLOR);
  EXPECT_EQ(addMole(0), 0) << "max_moles reached";
}

TEST_F(Game, CandidatesAreBoundedAt314And214) {
  struct Case {
    const char* what;
    int shift;
    uint32_t x_bits;  // r1 & 0x1FF
    uint32_t y_bits;  // r2 & 0xFF
    bool added;
    int x, y;
  };
  const Case cases[] = {
      {"x = 314 is accepted", 0, 286, 100, true, 314, 136},
      {"x = 315 is rejected", 0, 287, 100, false, 0, 0},
      {"y = 214 is accepted", 0, 100, 178, true, 128, 214},
      {"y = 215 is rejected", 0, 100, 179, false, 0, 0},
      {"shift 1 halves x: the largest is 283", 1, 511, 100, true, 283, 136},
      {"(28, 36) overlaps the (0, 0) of every empty slot: rejected", 0, 0, 0, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startGame();
    max_moles = 16;
    seed = seed_giving([&](uint32_t r1, uint32_t r2) {
      return (r1 & 0x1FF) == c.x_bits && (r2 & 0xFF) == c.y_bits;
    });
    EXPECT_EQ(addMole(c.shift), c.added ? 1 : 0);
    EXPECT_EQ(num_moles, c.added ? 1 : 0);
    EXPECT_EQ(mole_x[0], c.x);
    EXPECT_EQ(mole_y[0], c.y);
  }
}

TEST_F(Game, NoMoleAndNoNumberDrawnWhenTheLimitIsReached) {
  struct Case {
    const char* what;
    int max, present;
  };
  const Case cases[] = {{"max_moles 0, never set", 0, 0}, {"three of three", 3, 3}, {"all sixteen", 16, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    startGame();
    for (int i = 0; i < c.present; ++i) {
      mole_x[i] = static_cast<uint16_t>(30 + i);
      mole_y[i] = 40;
      mole_time[i] = 0;
    }
    num_moles = c.present;
    max_moles = c.max;
    const uint32_t before = seed;
    EXPECT_EQ(addMole(0), 0);
    EXPECT_EQ(seed, before) << "no random number is drawn";
    EXPECT_EQ(num_moles, c.present);
  }
}

TEST_F(Game, ARemovedMoleLeavesAHoleThatTheNextMoleFills) {
  struct Case {
    int removed;
  };
  for (const Case c : {Case{3}, Case{1}, Case{0}}) {
    SCOPED_TRACE("slot " + std::to_string(c.removed));
    startGame();
    max_moles = 16;
    int added = 0;
    while (added < 4) added += addMole(added % 2);
    const int x = mole_x[c.removed], y = mole_y[c.removed];
    removeMole(c.removed);
    EXPECT_EQ(num_moles, 3);
    EXPECT_EQ(mole_time[c.removed], 1000);
    EXPECT_EQ(mole_x[c.removed], 0);
    EXPECT_EQ(mole_y[c.removed], 0);
    for (int i = 0; i < 4; ++i) {
      if (i != c.removed) {
        EXPECT_NE(mole_time[i], 1000) << "slot " << i;
      }
    }
    // Its disc is black again (where no other mole covers it).
    const PanelPicture s = hw.screen();
    int body_left = 0;
    for (int dy = -24; dy <= 24; ++dy) {
      for (int dx = -24; dx <= 24; ++dx) {
        if (dx * dx + dy * dy > 24 * 24) continue;
        bool other = false;  // a pixel another mole still covers
        for (int i = 0; i < 16; ++i) {
          const int ox = x + dx - mole_x[i], oy = y + dy - mole_y[i];
          if (mole_time[i] != 1000 && ox * ox + oy * oy <= 24 * 24) other = true;
        }
        if (!other && x + dx >= 0 && x + dx < 320 && y + dy < 240 && s.at(x + dx, y + dy) != 0) ++body_left;
      }
    }
    EXPECT_EQ(body_left, 0);
    while (added < 5) added += addMole(0);
    EXPECT_NE(mole_time[c.removed], 1000) << "the next mole takes the lowest empty slot";
    EXPECT_EQ(occupied_slots(), 4);
  }
}

TEST_F(Game, StartGameEmptiesTheTableAndClearsThePlayAreaOnly) {
  drawMenuText();
  max_moles = 3;
  hits = 5;
  misses = 7;
  sys_time_seconds = 42;
  startGame();
  EXPECT_EQ(game_running, 1);
  EXPECT_EQ(sys_time_seconds, 0);
  EXPECT_EQ(hits, 0);
  EXPECT_EQ(misses, 0);
  EXPECT_EQ(num_moles, 0);
  EXPECT_EQ(occupied_slots(), 0);
  const auto text = hw.text();
  EXPECT_TRUE(text.matches_at("Time:", 0, 0, 1, kWhite)) << "the status line stays";
  EXPECT_FALSE(text.find({"PRESS TO PLAY", 40, 90, 3, kYellow}).found) << "the prompt is wiped";
}

TEST(Pots, PotentiometerOneSetsTheNumberOfMolesByBand) {
  struct Band {
    int low, high, moles;
  };
  const Band bands[] = {{957, 1020, 1}, {894, 956, 2}, {830, 893, 3}, {766, 829, 4},
                        {702, 765, 5},  {638, 701, 6}, {574, 637, 7}, {510, 573, 8},
                        {446, 509, 9},  {382, 445, 10}, {318, 381, 11}, {254, 317, 12},
                        {190, 253, 13}, {127, 189, 14}, {64, 126, 15},  {1, 63, 16}};
  power_up_globals();
  for (const auto& b : bands) {
    for (int v : {b.low, b.high}) {
      SCOPED_TRACE(v);
      pot1_val = -1;
      max_moles = 99;
      setMaxMoles(v);
      EXPECT_EQ(max_moles, b.moles);
      EXPECT_EQ(pot1_val, v);
    }
  }
  for (int v : {0, 1021, 1022, 1023}) {
    SCOPED_TRACE(v);
    pot1_val = -1;
    max_moles = 99;
    setMaxMoles(v);
    EXPECT_EQ(max_moles, 99) << "outside every band: unchanged";
    EXPECT_EQ(pot1_val, v) << "but remembered";
  }
  pot1_val = 500;
  max_moles = 99;
  setMaxMoles(500);
  EXPECT_EQ(max_moles, 99) << "the remembered reading does nothing";
}

TEST(Pots, PotentiometerTwoSetsTheSpeedByBand) {
  struct Band {
    int low, high, ms;
  };
  const Band bands[] = {
      {990, 1020, 350},  {960, 989, 495},  {929, 959, 640},  {898, 928, 785},  {867, 897, 930},
      {836, 866, 1075},  {805, 835, 1220}, {774, 804, 1365}, {743, 773, 1510}, {712, 742, 1655},
      {681, 711, 1800},  {650, 680, 1945}, {619, 649, 2090}, {588, 618, 2235}, {557, 587, 2380},
      {526, 556, 2525},  {495, 525, 2670}, {464, 494, 2815}, {433, 463, 2960}, {402, 432, 3105},
      {371, 401, 3250},  {340, 370, 3395}, {309, 339, 3540}, {278, 308, 3685}, {247, 277, 3830},
      {216, 246, 3975},  {185, 215, 4120}, {154, 184, 4265}, {123, 153, 4410}, {92, 122, 4575},
      {61, 91, 4720},    {31, 60, 4865},   {1, 30, 5000}};
  power_up_globals();
  for (const auto& b : bands) {
    for (int v : {b.low, b.high}) {
      SCOPED_TRACE(v);
      pot2_val = -1;
      game_speed = 99;
      setGameSpeed(v);
      EXPECT_EQ(game_speed, b.ms);
    }
  }
  for (int v : {0, 1021, 1023}) {
    SCOPED_TRACE(v);
    pot2_val = -1;
    game_speed = 99;
    setGameSpeed(v);
    EXPECT_EQ(game_speed, 99);
    EXPECT_EQ(pot2_val, v);
  }
}

TEST(Pots, GetPotValReadsAN9ForOneAndAN11OtherwiseFromTheWipers) {
  HopwickBoard hw;
  configureADC();
  hw.pot(1).set(volts_for(800));
  hw.pot(2).set(volts_for(200));
  EXPECT_EQ(getPotVal(1), 800);
  EXPECT_EQ(getPotVal(2), 200);
  EXPECT_EQ(getPotVal(3), 200);
}

TEST(Calibration, ReadingsToPixels) {
  struct Case {
    int (*f)(int);
    int in, out;
  };
  const Case cases[] = {
      {getXPixel, 860, 0},  {getXPixel, 861, -1},  {getXPixel, 305, 312}, {getXPixel, 1023, -92},
      {getXPixel, 0, 483},  {getYPixel, 165, 0},   {getYPixel, 164, -1},  {getYPixel, 879, 239},
      {getYPixel, 0, -56},  {getYPixel, 1023, 288},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE((c.f == getXPixel ? "getXPixel(" : "getYPixel(") + std::to_string(c.in) + ")");
    EXPECT_EQ(c.f(c.in), c.out);
  }
}

TEST(Calibration, ATouchAtScreenXYIsReadWithinTwoPixelsOverThePlayArea) {
  HopwickBoard hw;
  configureADC();
  int worst = 0;
  for (int y = 12; y < 240; y += 6) {
    for (int x = 0; x < 320; x += 6) {
      hw.touch().press(x + 0.5, y + 0.5, hw.board.now(), 6 * kestrel::test::kMs, 1.0);
      hw.board.scheduler().advance(5 * kestrel::test::kMs);
      TSPoint pt{};
      getPoint(&pt);
      const int dx = getXPixel(pt.x) - x, dy = getYPixel(pt.y) - y;
      worst = std::max({worst, std::abs(dx), std::abs(dy)});
      ASSERT_LE(std::abs(dx), 2) << "at (" << x << ", " << y << ")";
      ASSERT_LE(std::abs(dy), 2) << "at (" << x << ", " << y << ")";
      ASSERT_TRUE(pt.z > 50 && pt.z < 1400) << "z " << pt.z << " at (" << x << ", " << y << ")";
      hw.board.scheduler().advance(2 * kestrel::test::kMs);
    }
  }
  RecordProperty("worst_pixels", worst);
}

TEST_F(Game, TheMenuAndTheGameOverScreen) {
  drawMenuText();
  auto text = hw.text();
  EXPECT_TRUE(text.matches_at("Time:    Hits:     Misses:     Moles:    Speed:", 0, 0, 1, kWhite));
  EXPECT_TRUE(text.matches_at("PRESS TO PLAY", 40, 90, 3, kYellow));
  hits = 12;
  misses = 3;
  updateStats();
  resetGame();
  text = hw.text();
  EXPECT_TRUE(text.matches_at("GAME OVER", 90, 80, 3, kYellow));
  EXPECT_TRUE(text.matches_at("PRESS TO PLAY AGAIN", 40, 110, 2, kYellow));
  EXPECT_EQ(hw.status(90, 2), "12") << "the status line is not cleared";
  EXPECT_EQ(hw.status(165, 2), "3");
}

TEST_F(Game, StatusNumbersAreRedrawnOnlyWhenTheyChange) {
  // After power-up the records of hits and misses are 100: the first update draws both zeros.
  sys_time_seconds = 0;
  updateStats();
  EXPECT_EQ(hw.status(90, 2), "0");
  EXPECT_EQ(hw.status(165, 2), "0");
  EXPECT_EQ(hw.status(36, 2), "") << "time 0 equals its record 0: not drawn";
  sys_time_seconds = 7;
  updateStats();
  EXPECT_EQ(hw.status(36, 2), "7");
  sys_time_seconds = 0;
  updateStats();
  EXPECT_EQ(hw.status(36, 2), "0") << "a game's first tick draws 0 when the record was not 0";

  const auto written = hw.panel().pixels_written();
  updateStats();
  updateSettings();
  EXPECT_EQ(hw.panel().pixels_written(), written) << "nothing changed: nothing drawn";
  max_moles = 4;
  max_moles = 0;  // back before the tick looked
  updateSettings();
  EXPECT_EQ(hw.panel().pixels_written(), written);
  max_moles = 4;
  game_speed = 1945;
  updateSettings();
  EXPECT_EQ(hw.status(230, 2), "4");
  EXPECT_EQ(hw.status(290, 4), "1945");
}

TEST_F(Game, TheMouthArc) {
  struct Case {
    const char* what;
    short w;
    std::vector<std::pair<int, int>> lit;  // (dx, row offset from y0 - r) that are drawn
    std::vector<std::pair<int, int>> dark;
  };
  const Case cases[] = {
      {"w 0: only the top point", 0, {{0, 0}}, {{1, 0}, {-1, 0}, {1, 1}}},
      {"the mole's mouth, r 10, w 7", 7,
       {{0, 0}, {3, 0}, {-3, 0}, {4, 1}, {5, 1}, {-5, 1}, {6, 2}, {-6, 2}, {7, 3}, {-7, 3}},
       {{8, 3}, {-8, 3}, {8, 4}, {4, 0}, {7, 2}}},
      {"w beyond r stops at 45 degrees", 20, {{7, 3}, {-7, 3}}, {{8, 4}, {-8, 4}, {9, 5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tft_fillScreen(0);
    const short x0 = 160, y0 = 130, r = 10;
    tft_downArc(x0, y0, r, c.w, 0xFFFF);
    const PanelPicture s = hw.screen();
    for (auto [dx, dy] : c.lit) EXPECT_EQ(s.at(x0 + dx, y0 - r + dy), 0xFFFF) << dx << "," << dy;
    for (auto [dx, dy] : c.dark) EXPECT_EQ(s.at(x0 + dx, y0 - r + dy), 0x0000) << dx << "," << dy;
  }
}

}  // namespace
