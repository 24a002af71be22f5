// Whole games of hopwick on its board, played from outside the firmware: a player that watches
// the screen for moles (their head colour), taps some of them through the touch panel and keeps
// its own count of hits (a mole gone while the finger is on it) and misses (a mole gone while
// no finger is on it). The status line must show the same numbers at "GAME OVER".
#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>

#include "board/mcu/timer.h"
#include "hopwick_board.h"

int hopwick_main();  // the image's main, as the runner calls it (board/boards/hopwick.cpp)

using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::kSystemHz;
using kestrel::test::HopwickBoard;
using kestrel::test::kMs;
using kestrel::test::kYellow;
using kestrel::test::volts_for;

namespace {

constexpr std::uint16_t kBody = MOLE_BODY_COLOR;
constexpr Cycles kLook = 5 * kMs;
constexpr Cycles kPress = 60 * kMs;

// The centre of the body-coloured pixels, if any (one mole at a time in these games).
std::optional<std::pair<double, double>> mole_on(const kestrel::board::PanelPicture& s) {
  double sx = 0, sy = 0;
  long n = 0;
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      if (s.at(x, y) == kBody) sx += x, sy += y, ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return std::pair{sx / static_cast<double>(n), sy / static_cast<double>(n)};
}

class Player {
 public:
  Player(HopwickBoard& hw, int tap_every, int skip_every) : hw_(hw), tap_every_(tap_every), skip_every_(skip_every) {}

  void start(Cycles at) { hw_.board.scheduler().schedule(look_, at); }

  int hits = 0, misses = 0, moles_seen = 0, taps = 0;
  bool game_over_seen = false;

 private:
  bool finger_on(Cycles now) const { return pressed_at_ && now >= *pressed_at_ && now <= *pressed_at_ + kPress + kLook; }

  void look() {
    auto& board = hw_.board;
    const Cycles now = board.now();
    if (!started_) {
      hw_.touch().press(160, 120, now, 80 * kMs, 1.0);  // starts the game
      started_ = true;
    } else if (!game_over_seen && quiet()) {
      // Looked at only once the screen has been still for a look: never in the middle of a
      // drawing.
      const auto screen = hw_.screen();
      const auto mole = mole_on(screen);
      const bool moved = mole && mole_ && std::hypot(mole->first - mole_->first, mole->second - mole_->second) > 3;
      if (mole_ && (!mole || moved)) {
        // A mole went: at game over it is wiped with the play area and counts as nothing.
        game_over_seen = kestrel::runner::ScreenText(screen).matches_at("GAME OVER", 90, 80, 3, kYellow);
        if (!game_over_seen) ++(finger_on(now) ? hits : misses);
        mole_.reset();
      }
      if (mole && !mole_ && !game_over_seen) {
        mole_ = mole;
        ++moles_seen;
        // Tap `tap_every` moles, then leave `skip_every` alone.
        if ((moles_seen - 1) % (tap_every_ + skip_every_) < tap_every_ && !finger_on(now)) {
          hw_.touch().press(mole->first, mole->second, now, kPress, 1.0);
          pressed_at_ = now;
          ++taps;
        }
      }
    }
    board.scheduler().schedule(look_, now + kLook);
  }

  // True once per stretch of kLook in which no pixel was written.
  bool quiet() {
    const std::uint64_t written = hw_.panel().pixels_written();
    const bool still = written == written_;
    written_ = written;
    if (!still) {
      evaluated_ = false;
      return false;
    }
    if (evaluated_) return false;
    evaluated_ = true;
    return true;
  }

  HopwickBoard& hw_;
  std::uint64_t written_ = ~std::uint64_t{0};
  bool evaluated_ = false;
  int tap_every_, skip_every_;
  bool started_ = false;
  std::optional<std::pair<double, double>> mole_;
  std::optional<Cycles> pressed_at_;
  Event look_{[this] { look(); }};
};

TEST(WholeGame, TheStatusLineShowsTheHitsAndMissesThePlayerProduced) {
  struct Case {
    const char* what;
    int pot1, pot2;  // counts: 990 one mole at a time; 15 expiry every 5000 ms, 750 every 1510 ms
    int tap, skip;
  };
  const Case cases[] = {
      {"one mole, slow: tap two, leave one", 990, 15, 2, 1},
      {"one mole, faster expiry: tap one, leave one", 990, 750, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HopwickBoard hw;
    hw.pot(1).set(volts_for(c.pot1));
    hw.pot(2).set(volts_for(c.pot2));
    Player player(hw, c.tap, c.skip);
    player.start(1200 * kMs);  // after the panel's start-up
    hw.board.run([] { hopwick_main(); }, 63 * kSystemHz);

    EXPECT_TRUE(player.game_over_seen);
    const auto text = hw.text();
    EXPECT_TRUE(text.matches_at("GAME OVER", 90, 80, 3, kYellow));
    EXPECT_TRUE(text.matches_at("PRESS TO PLAY AGAIN", 40, 110, 2, kYellow));
    EXPECT_EQ(hw.status(36, 2), "60");
    EXPECT_EQ(hw.status(90, 2), std::to_string(player.hits));
    EXPECT_EQ(hw.status(165, 2), std::to_string(player.misses));
    EXPECT_EQ(hw.status(230, 2), "1");
    EXPECT_GT(player.hits, 10);
    EXPECT_GT(player.misses, 3);
    EXPECT_LE(player.hits, player.taps);
    EXPECT_EQ(hits, player.hits);
    EXPECT_EQ(misses, player.misses);
    EXPECT_EQ(game_running, 0);
  }
}

TEST(WholeGame, TheGameTickComesEvery4_5224ms) {
  HopwickBoard hw;
  std::uint64_t at_2s = 0;
  Event snapshot([&] { at_2s = hw.board.cpu().interrupts_taken()[8]; });
  hw.board.scheduler().schedule(snapshot, 2 * kSystemHz);
  hw.board.run([] { hopwick_main(); }, 12 * kSystemHz);
  const auto& timer = hw.board.device<kestrel::board::Timer2>();
  EXPECT_EQ(timer.period_register(), 0x2C29u) << "the low 16 bits of 666665";
  EXPECT_EQ(timer.prescale(), 16u);
  // 11306 counts of 16 cycles: 180 896 cycles, 4.5224 ms; 2211.2 ticks in 10 s.
  const auto ticks = hw.board.cpu().interrupts_taken()[8] - at_2s;
  EXPECT_NEAR(static_cast<double>(ticks), 10.0 / 0.0045224, 1.0);
}

TEST(WholeGame, WithoutAnyPotentiometerSettingNoMoleEverComes) {
  HopwickBoard hw;
  hw.pot(1).set(0.0);  // reads 0: outside every band, max_moles stays 0
  hw.pot(2).set(0.0);  // game_speed stays 0: an expiry is asked for on every pass
  hw.touch().press(100, 100, 1200 * kMs, 80 * kMs, 1.0);
  hw.board.run([] { hopwick_main(); }, 6 * kSystemHz);
  EXPECT_EQ(game_running, 1);
  EXPECT_EQ(max_moles, 0);
  EXPECT_EQ(game_speed, 0);
  EXPECT_EQ(num_moles, 0);
  EXPECT_FALSE(mole_on(hw.screen()));
  EXPECT_EQ(misses, 0) << "expiries find no mole";
}

}  // namespace
