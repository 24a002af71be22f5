// The fan: a first-order response to the duty on its drive pin, and a tachometer that pulls
// its line low once per revolution, exactly spaced while the speed is held.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "board/parts/fan.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::Fan;
using kestrel::board::FanParameters;
using kestrel::board::Pin;

namespace {

constexpr Cycles kSecond = 40'000'000;

// A PWM source on a pin: high for `high` of every `period` cycles, from now.
class Pwm {
 public:
  Pwm(Board& board, Pin& pin, Cycles high, Cycles period)
      : board_(board), pin_(pin), high_(high), period_(period), toggle_([this] { flip(); }) {
    level_ = high_ > 0;
    pin_.drive_external(level_);
    if (high_ > 0 && high_ < period_) board_.scheduler().schedule_in(toggle_, high_);
  }

 private:
  void flip() {
    level_ = !level_;
    pin_.drive_external(level_);
    board_.scheduler().schedule_in(toggle_, level_ ? high_ : period_ - high_);
  }
  Board& board_;
  Pin& pin_;
  Cycles high_;
  Cycles period_;
  bool level_ = false;
  Event toggle_;
};

class FanTest : public ::testing::Test {
 protected:
  FanTest() : drive(board.pins().b(7)), tach(board.pins().b(13)) { tach.keep_history(true); }

  void run_for(Cycles n) {
    // Advance in steps so the clock passes every event at its own time.
    const Cycles until = board.now() + n;
    while (board.scheduler().has_pending() && board.scheduler().next_due() <= until) {
      board.scheduler().jump_to_next_event();
    }
    board.scheduler().advance(until - board.now());
  }

  std::vector<Cycles> falling_edges() const {
    std::vector<Cycles> at;
    for (const auto& change : tach.history()) {
      if (!change.level) at.push_back(change.at);
    }
    return at;
  }

  Board board;
  Pin& drive;
  Pin& tach;
};

// ---- Held speed ---------------------------------------------------------------------------

struct HoldCase {
  const char* name;
  double rpm;
  Cycles spacing;  // between falling edges: 2.4e9 / rpm
};

void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.name; }

class Held : public FanTest, public ::testing::WithParamInterface<HoldCase> {};

TEST_P(Held, FallingEdgesComeExactlyOneRevolutionApart) {
  const HoldCase& c = GetParam();
  auto& fan = board.add_part<Fan>(board, drive, tach);
  fan.hold(c.rpm);
  run_for(40 * c.spacing + c.spacing / 3);
  const auto edges = falling_edges();
  ASSERT_GE(edges.size(), 40u);
  for (std::size_t i = 1; i < edges.size(); ++i) {
    EXPECT_EQ(edges[i] - edges[i - 1], c.spacing) << "revolution " << i;
  }
  EXPECT_EQ(fan.rpm(), c.rpm);
  EXPECT_EQ(fan.revolutions(), edges.size());
}

// Timer 2 ticks of 256 cycles: 9375 ticks is 1000 rpm, 4687 ticks 2000.2133 rpm, 23437 ticks
// 400.0085 rpm; the rpm are those the scenarios give (written to ten decimals).
INSTANTIATE_TEST_SUITE_P(
    Fan, Held,
    ::testing::Values(HoldCase{"rpm_1000", 1000.0, 9375 * 256},
                      HoldCase{"ticks_4687", 2000.2133561980, 4687 * 256},
                      HoldCase{"ticks_23437", 400.0085335153, 23437 * 256},
                      HoldCase{"ticks_23438", 399.9914668487, 23438 * 256},
                      HoldCase{"rpm_3000", 3000.0, 800'000}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FanTest, TheTachometerIsLowForHalfOfEachRevolution) {
  auto& fan = board.add_part<Fan>(board, drive, tach);
  fan.hold(1000.0);
  run_for(10 * 2'400'000);
  const auto& history = tach.history();
  ASSERT_GE(history.size(), 10u);
  for (std::size_t i = 1; i < history.size(); ++i) {
    EXPECT_EQ(history[i].at - history[i - 1].at, 1'200'000u);
    EXPECT_NE(history[i].level, history[i - 1].level);
  }
}

TEST_F(FanTest, HoldingZeroStopsTheEdges) {
  auto& fan = board.add_part<Fan>(board, drive, tach);
  fan.hold(1500.0);
  run_for(kSecond / 2);
  const auto before = tach.edges();
  EXPECT_GT(before, 0u);
  fan.hold(0.0);
  run_for(5 * kSecond);
  EXPECT_EQ(tach.edges(), before);
  EXPECT_FALSE(board.scheduler().has_pending()) << "a stopped, undriven fan has no events";
}

TEST_F(FanTest, ANegativeOrNonNumericSpeedIsRefused) {
  auto& fan = board.add_part<Fan>(board, drive, tach);
  EXPECT_THROW(fan.hold(-1.0), BoardError);
  EXPECT_THROW(fan.hold(std::nan("")), BoardError);
  EXPECT_THROW(fan.hold(INFINITY), BoardError);
  EXPECT_TRUE(fan.following());
}

TEST_F(FanTest, ParametersOutOfRangeAreRefused) {
  EXPECT_THROW(board.add_part<Fan>(board, drive, tach, FanParameters{-1.0, 1.0, 0.5}), BoardError);
  EXPECT_THROW(board.add_part<Fan>(board, drive, tach, FanParameters{2400.0, -1.0, 0.5}), BoardError);
  EXPECT_THROW(board.add_part<Fan>(board, drive, tach, FanParameters{2400.0, 1.0, 1.0}), BoardError);
}

// ---- Following the drive ------------------------------------------------------------------

struct DutyCase {
  const char* name;
  Cycles high;
  Cycles period;
};

void PrintTo(const DutyCase& c, std::ostream* os) { *os << c.name; }

class Follows : public FanTest, public ::testing::WithParamInterface<DutyCase> {};

// After one time constant the speed has covered 1 - 1/e of the way to duty x full speed, and
// after ten it is there; the tachometer's rate matches the speed.
TEST_P(Follows, TheDutyWithAFirstOrderResponse) {
  const DutyCase& c = GetParam();
  const double duty = static_cast<double>(c.high) / static_cast<double>(c.period);
  auto& fan = board.add_part<Fan>(board, drive, tach, FanParameters{2400.0, 1.0, 0.5});
  Pwm pwm(board, drive, c.high, c.period);
  run_for(kSecond);
  EXPECT_NEAR(fan.rpm(), duty * 2400.0 * (1.0 - std::exp(-1.0)), 1.0);
  EXPECT_NEAR(fan.duty(), duty, 1e-3);
  run_for(9 * kSecond);
  EXPECT_NEAR(fan.rpm(), duty * 2400.0, 0.2);

  const auto edges = falling_edges();
  ASSERT_GE(edges.size(), 3u);
  const double spacing = static_cast<double>(edges.back() - edges[edges.size() - 2]);
  EXPECT_NEAR(60.0 * 40e6 / spacing, fan.rpm(), 0.5) << "one falling edge per revolution";
}

INSTANTIATE_TEST_SUITE_P(Fan, Follows,
                         ::testing::Values(DutyCase{"ventaro_drive", 4250, 5001},
                                           DutyCase{"half", 2500, 5000},
                                           DutyCase{"full", 5000, 5000}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FanTest, WithoutDriveTheFanStandsStillAndHasNoEvents) {
  auto& fan = board.add_part<Fan>(board, drive, tach);
  const auto edges = tach.edges();  // the line coming up as the board powers on
  run_for(3 * kSecond);
  EXPECT_EQ(fan.rpm(), 0.0);
  EXPECT_EQ(tach.edges(), edges);
  EXPECT_TRUE(tach.level()) << "released, the pull-up holds the line high";
  EXPECT_FALSE(board.scheduler().has_pending());
}

TEST_F(FanTest, FollowingAgainStartsFromTheHeldSpeed) {
  auto& fan = board.add_part<Fan>(board, drive, tach, FanParameters{2400.0, 1.0, 0.5});
  fan.hold(600.0);
  run_for(kSecond);
  fan.follow();
  Pwm pwm(board, drive, 5000, 5000);  // full drive
  run_for(kSecond);
  EXPECT_TRUE(fan.following());
  EXPECT_NEAR(fan.rpm(), 2400.0 + (600.0 - 2400.0) * std::exp(-1.0), 1.0);
}

TEST_F(FanTest, ReportsSpeedAndMode) {
  auto& fan = board.add_part<Fan>(board, drive, tach);
  fan.hold(1234.5);
  run_for(kSecond);
  nlohmann::json report;
  board.report(report);
  EXPECT_EQ(report["fan"]["rpm"], 1234.5);
  EXPECT_EQ(report["fan"]["mode"], "hold");
  EXPECT_EQ(report["fan"]["full_duty_rpm"], 2400.0);
  EXPECT_EQ(report["fan"]["time_constant_s"], 1.0);
  EXPECT_EQ(report["fan"]["revolutions"], fan.revolutions());
}

}  // namespace
