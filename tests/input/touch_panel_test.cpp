// The touch panel's physics as the firmware's getPoint sees it: positions from the plate
// dividers, the pressure estimate from the contact resistance, the press growing, and an
// untouched panel whose sense lines float.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "adc_codes.h"
#include "adc_intf.h"
#include "board/core/board.h"
#include "board/parts/analog_source.h"
#include "board/parts/touch_panel.h"
#include "touchscreen.h"

using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::board::kVdd;
using kestrel::board::TouchPanel;
using kestrel::board::TouchPanelParams;
using kestrel::test::volts_for;

namespace {

constexpr Cycles kMs = kSystemHz / 1000;

bool accepted(const TSPoint& p) { return p.z > 50 && p.z < 1400; }

TSPoint read_after(Board& board, Cycles delay) {
  board.scheduler().advance(delay);
  TSPoint p{};
  getPoint(&p);
  return p;
}

TEST(TouchPanel, AnUntouchedPanelGivesReadingsTheFirmwareRejects) {
  struct Case {
    const char* what;
    int held_code;  // -1: nothing converted yet
  };
  const Case cases[] = {
      {"nothing converted since reset", -1},
      {"after a potentiometer reading of 512", 512},
      {"after a reading of full scale", 1023},
      {"after a reading of 3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    board.add_part<TouchPanel>(board);
    board.add_part<AnalogSource>(board, "pot2", board.pins().b(13),
                                 volts_for(c.held_code < 0 ? 0 : c.held_code));
    configureADC();
    if (c.held_code >= 0) {
      ASSERT_EQ(readADC(11), c.held_code);
    }
    TSPoint first{};
    getPoint(&first);
    EXPECT_FALSE(accepted(first)) << "z " << first.z;
    TSPoint again{};
    getPoint(&again);
    EXPECT_FALSE(accepted(again)) << "z " << again.z;
    // The pressure phase drives one end of each plate: X- follows X+ to 0 V and Y+ follows Y-
    // to 3.3 V, so z1 = 0 and z2 = 1023, and the estimate saturates (or is NaN at x = 0).
    EXPECT_TRUE(first.z == -1 || first.z == 0) << first.z;
    EXPECT_EQ(again.x, 0) << "the capacitor held z2's full scale";
    EXPECT_EQ(again.z, 0);
  }
}

TEST(TouchPanel, PositionsAreThePlateDividersAtTheContact) {
  struct Case {
    double x, y;
  };
  const Case cases[] = {
      {0, 12},    {319, 12},   {0, 239},   {319, 239}, {160, 120}, {28, 36},
      {314, 214}, {259, 43},   {-91, -55}, {440, 280}, {400, 270},
  };
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  const TouchPanelParams& k = panel.params();
  configureADC();
  for (const auto& c : cases) {
    SCOPED_TRACE("(" + std::to_string(c.x) + ", " + std::to_string(c.y) + ")");
    panel.press(c.x, c.y, board.now(), 20 * kMs, 1.0);
    const TSPoint p = read_after(board, 10 * kMs);
    const double xf = (c.x - k.x_minus_edge_px) / (k.x_plus_edge_px - k.x_minus_edge_px);
    const double yf = (c.y - k.y_minus_edge_px) / (k.y_plus_edge_px - k.y_minus_edge_px);
    EXPECT_NEAR(p.x, 1023 - std::min(1023.0, std::floor(1024 * xf)), 1.0);
    EXPECT_NEAR(p.y, 1023 - std::min(1023.0, std::floor(1024 * yf)), 1.0);
    EXPECT_TRUE(accepted(p)) << "z " << p.z;
    board.scheduler().advance(20 * kMs);  // the press is over
  }
}

TEST(TouchPanel, ThePressureEstimateIsTheContactResistance) {
  struct Case {
    const char* what;
    double pressure;
    double x_plate_ohms;
    double expected_z;
    bool accepted;
  };
  const Case cases[] = {
      {"a firm press", 1.0, 266, 400, true},
      {"twice as firm", 2.0, 266, 200, true},
      {"very firm", 6.0, 266, 66.7, true},
      {"a light press", 0.4, 266, 1000, true},
      {"too light to count", 0.25, 266, 1600, false},
      {"a plate of twice the firmware's 266 ohms", 1.0, 532, 200, true},
  };
  const double positions[][2] = {{40, 30}, {160, 120}, {300, 220}};
  for (const auto& c : cases) {
    for (const auto& pos : positions) {
      SCOPED_TRACE(std::string(c.what) + " at (" + std::to_string(pos[0]) + ", " +
                   std::to_string(pos[1]) + ")");
      Board board;
      TouchPanelParams params;
      params.x_plate_ohms = c.x_plate_ohms;
      auto& panel = board.add_part<TouchPanel>(board, params);
      configureADC();
      panel.press(pos[0], pos[1], board.now(), 50 * kMs, c.pressure);
      const TSPoint p = read_after(board, 10 * kMs);
      EXPECT_NEAR(p.z, c.expected_z, c.expected_z * 0.06 + 2);
      EXPECT_EQ(accepted(p), c.accepted) << "z " << p.z;
    }
  }
}

TEST(TouchPanel, TheContactResistanceFallsAsThePressGrows) {
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  configureADC();
  panel.press(100, 100, board.now(), 30 * kMs, 1.0);
  const Cycles start = board.now();
  int previous = 1 << 30;
  for (Cycles at : {kMs / 2, kMs, 2 * kMs, 3 * kMs, 5 * kMs, 8 * kMs}) {
    board.scheduler().advance(start + at - board.now());
    TSPoint p{};
    getPoint(&p);
    SCOPED_TRACE("at " + std::to_string(at / kMs) + " ms: z " + std::to_string(p.z));
    EXPECT_GT(p.z, 0);
    EXPECT_LE(p.z, previous);
    previous = p.z;
  }
  EXPECT_NEAR(previous, 400, 25) << "fully pressed";
  const TSPoint released = read_after(board, 30 * kMs);
  EXPECT_FALSE(accepted(released)) << "z " << released.z;
}

TEST(TouchPanel, ALiftedPressEndsThenAndTheNextMayFollow) {
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  configureADC();
  const Cycles start = board.now();
  panel.press(100, 100, start, ~Cycles{0} - start, 1.0);  // held until lifted
  EXPECT_TRUE(accepted(read_after(board, 10 * kMs)));
  panel.lift(board.now());
  EXPECT_FALSE(accepted(read_after(board, 1 * kMs)));
  panel.lift(board.now());  // nothing in progress: nothing happens
  panel.press(50, 50, board.now(), 20 * kMs, 1.0);
  EXPECT_TRUE(accepted(read_after(board, 10 * kMs)));
}

TEST(TouchPanel, PressesOffTheGlassOrOverlappingOrWithoutPressureAreRefused) {
  struct Case {
    const char* what;
    double x, y, pressure;
    Cycles start;
    const char* message;
  };
  const Case cases[] = {
      {"left of the glass", -92, 100, 1.0, 100 * kMs, "off the touch panel"},
      {"below the glass", 100, 289, 1.0, 100 * kMs, "off the touch panel"},
      {"no pressure", 100, 100, 0.0, 100 * kMs, "pressure"},
      {"negative pressure", 100, 100, -1.0, 100 * kMs, "pressure"},
      {"pressure not a number", 100, 100, std::nan(""), 100 * kMs, "pressure"},
      {"during another press", 10, 10, 1.0, 15 * kMs, "overlaps"},
  };
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  panel.press(200, 100, 10 * kMs, 10 * kMs, 1.0);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      panel.press(c.x, c.y, c.start, 10 * kMs, c.pressure);
      ADD_FAILURE() << "expected a refusal";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  EXPECT_EQ(panel.presses().size(), 1u);
  panel.press(200, 100, 20 * kMs, 10 * kMs, 1.0);  // right after the first: allowed
  EXPECT_EQ(panel.presses().size(), 2u);
}

// The panel keeps the circuits it solved. A circuit set up again, whether it is still kept or
// has given way to newer ones, gives the voltages it gave when it was first solved; the same
// drive with the contact elsewhere is another circuit.
TEST(TouchPanel, ACircuitSetUpAgainGivesTheVoltagesOfItsFirstSolve) {
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  kestrel::board::Pin* lines[4] = {&board.pins().a(4), &board.pins().a(0), &board.pins().a(1),
                                   &board.pins().a(3)};  // X+, X-, Y+, Y-
  constexpr int kCircuits = 81;  // each line not driven, driven low or driven high
  using Volts = std::array<std::optional<double>, 4>;
  auto set_up = [&](int circuit) {
    Volts volts;
    for (int n = 0, d = circuit; n < 4; ++n, d /= 3) {
      lines[n]->set_port(d % 3 != 0, d % 3 == 2, false, false, false, true);
    }
    for (int n = 0; n < 4; ++n) volts[static_cast<std::size_t>(n)] = panel.pin_voltage(*lines[n]);
    return volts;
  };
  // X+ high and X- low, Y+ senses: the X reading, which moves with the contact.
  constexpr int kXReading = 2 + 1 * 3;
  const std::pair<double, double> places[] = {{100, 100}, {250, 40}};
  std::optional<double> x_reading_before;
  for (const auto& [x, y] : places) {
    SCOPED_TRACE("contact at (" + std::to_string(x) + ", " + std::to_string(y) + ")");
    panel.press(x, y, board.now(), 100 * kMs, 1.0);
    board.scheduler().advance(10 * kMs);  // fully pressed: the contact holds still
    const std::optional<double> x_reading = set_up(kXReading)[2];
    ASSERT_TRUE(x_reading.has_value());
    if (x_reading_before) {
      EXPECT_NE(*x_reading, *x_reading_before) << "the contact moved; the drive did not";
    }
    std::vector<Volts> first(kCircuits);
    for (int k = 0; k < kCircuits; ++k) {
      first[static_cast<std::size_t>(k)] = set_up(k);
      for (int n = 0, d = k; n < 4; ++n, d /= 3) {
        if (d % 3 != 0) {
          EXPECT_EQ(first[static_cast<std::size_t>(k)][static_cast<std::size_t>(n)], d % 3 == 2 ? kVdd : 0.0)
              << "circuit " << k << ": a driven line is at its drive";
        }
      }
      board.scheduler().advance(1);
      const int again = (k * 7) % (k + 1);  // one seen before: kept, or solved anew
      EXPECT_EQ(set_up(again), first[static_cast<std::size_t>(again)]) << "circuit " << again;
    }
    x_reading_before = set_up(kXReading)[2];  // kept as the contact moves
    board.scheduler().advance(100 * kMs);  // the press is over
  }
}

// The contact is taken anew where it can change: at a press's start, every cycle while it grows,
// and at its end; in between, a press held or no press, it holds.
TEST(TouchPanel, TheContactChangesAtAPressesStartWhileItGrowsAndAtItsEnd) {
  Board board;
  auto& panel = board.add_part<TouchPanel>(board);
  kestrel::board::Pin& x_plus = board.pins().a(4);
  kestrel::board::Pin& x_minus = board.pins().a(0);
  kestrel::board::Pin& y_plus = board.pins().a(1);
  x_plus.set_port(true, true, false, false, false, false);    // X+ high
  x_minus.set_port(true, false, false, false, false, false);  // X- low: Y+ senses X
  const Cycles rise = panel.params().press_rise;
  const Cycles start = board.now() + 5 * kMs;
  panel.press(100, 100, start, 20 * kMs, 1.0);
  auto reading_at = [&](Cycles at) {
    board.scheduler().advance(at - board.now());
    return panel.pin_voltage(y_plus);
  };
  EXPECT_FALSE(reading_at(start - 1).has_value()) << "untouched: Y+ floats";
  EXPECT_FALSE(reading_at(start).has_value()) << "no strength yet";
  const auto growing = reading_at(start + 1);
  ASSERT_TRUE(growing.has_value());
  EXPECT_NE(reading_at(start + 2), growing) << "the contact resistance falls every cycle";
  const auto almost = reading_at(start + rise - 1);
  const auto grown = reading_at(start + rise);
  ASSERT_TRUE(grown.has_value());
  EXPECT_NE(almost, grown) << "still growing one cycle before";
  EXPECT_EQ(reading_at(start + rise + kMs), grown) << "held";
  EXPECT_TRUE(reading_at(start + 20 * kMs - 1).has_value());
  EXPECT_FALSE(reading_at(start + 20 * kMs).has_value()) << "released";
}

}  // namespace
