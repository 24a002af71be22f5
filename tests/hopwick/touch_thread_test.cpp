// The touch thread: the pressure window, the debouncer, and hits and game starts from acted-on
// presses. Each reading of the panel is scripted (eight conversions: three of Y+, three of X-,
// z1, z2), so the thread sees exactly the readings a case lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hopwick_board.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Adc;
using kestrel::board::Board;
using kestrel::test::power_up_globals;
using kestrel::test::volts_for;

namespace {

// One reading: the position codes of a touch at screen (160, 120) and the pressure codes.
struct Reading {
  int z1, z2;
};
// p.x = 1023 - 448 = 575 gives x = 160; p.y = 1023 - 500 = 523 gives y = 120. With x = 575 these
// z1, z2 give exactly these estimates.
constexpr Reading kZ400{19, 70};
constexpr Reading kZ50{44, 59};
constexpr Reading kZ51{23, 31};
constexpr Reading kZ1399{19, 197};
constexpr Reading kZ1400{8, 83};
constexpr Reading kSaturated{0, 100};  // +inf: z = -1
constexpr Reading kUntouched{0, 0};    // NaN: z = 0

std::vector<Reading> readings(const std::string& pattern) {
  std::vector<Reading> out;
  for (char c : pattern) out.push_back(c == 'T' ? kZ400 : kUntouched);
  return out;
}

// Runs the touch thread alone over `script` (then untouched readings) and returns the hits.
class TouchThread : public ::testing::Test {
 protected:
  void SetUp() override {
    power_up_globals();
    ANSELA = 0;
    ANSELB = 0;
    PT_setup();
    INTEnableSystemMultiVectoredInt();
    configureADC();
  }

  void run(const std::vector<Reading>& script) {
    Adc& adc = board.device<Adc>();
    const std::uint64_t first = adc.conversions();
    auto code = [&adc, script, first]() -> std::optional<double> {
      const std::uint64_t i = adc.conversions() - first;
      const std::size_t reading = static_cast<std::size_t>(i / 8);
      const Reading r = reading < script.size() ? script[reading] : kUntouched;
      switch (i % 8) {
        case 0: case 1: case 2: return volts_for(448);  // Y+ in the X phase
        case 3: case 4: case 5: return volts_for(500);  // X- in the Y phase
        case 6: return volts_for(r.z1);
        default: return volts_for(r.z2);
      }
    };
    board.pins().a(0).set_voltage_source(code);
    board.pins().a(1).set_voltage_source(code);
    PT_INIT(&pt_touch);
    while (adc.conversions() - first < 8 * (script.size() + 2)) protothread_touch(&pt_touch);
  }

  // A running game with `n` moles stacked under (160, 120): each acted-on press is one hit.
  void stack_moles(int n) {
    game_running = 1;
    for (int i = 0; i < 16; ++i) {
      mole_x[i] = i < n ? 160 : 0;
      mole_y[i] = i < n ? 120 : 0;
      mole_time[i] = i < n ? 0 : 1000;
    }
    num_moles = n;
    hits = 0;
  }

  Board board;
};

TEST_F(TouchThread, APressActsOnceOnItsSecondTouchedReadingAndOnlyAfterTwoReleasedOnes) {
  struct Case {
    const char* what;
    std::string readings;
    int actions;
  };
  const Case cases[] = {
      {"one touched reading never acts", ".T..", 0},
      {"touched readings that never follow each other", ".T.T.T.T.", 0},
      {"two in a row act", ".TT..", 1},
      {"held for many readings acts once", ".TTTTTTTTTTTT..", 1},
      {"one released reading is not a release", ".TTT.TTT..", 1},
      {"two released readings are", ".TTT..TTT..", 2},
      {"three presses", "TT..TT..TT..", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stack_moles(4);
    run(readings(c.readings));
    EXPECT_EQ(hits, c.actions);
    EXPECT_EQ(num_moles, 4 - c.actions) << "one hit removes one mole: the lowest slot";
    for (int i = 0; i < c.actions; ++i) EXPECT_EQ(mole_time[i], 1000) << "slot " << i;
  }
}

TEST_F(TouchThread, OnlyAPressureEstimateStrictlyBetween50And1400IsATouch) {
  struct Case {
    const char* what;
    Reading reading;
    bool touch;
  };
  const Case cases[] = {
      {"z 50", kZ50, false},        {"z 51", kZ51, true},   {"z 400", kZ400, true},
      {"z 1399", kZ1399, true},     {"z 1400", kZ1400, false},
      {"z -1 (saturated)", kSaturated, false}, {"z 0 (NaN)", kUntouched, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stack_moles(2);
    run({kUntouched, c.reading, c.reading, kUntouched, kUntouched});
    EXPECT_EQ(hits, c.touch ? 1 : 0);
  }
}

TEST_F(TouchThread, WithoutAGameTheFirstActedPressStartsOneAndScoresNothing) {
  stack_moles(3);
  game_running = 0;
  run(readings(".TTT..TT.."));
  EXPECT_EQ(game_running, 1);
  EXPECT_EQ(num_moles, 0) << "startGame emptied the table";
  EXPECT_EQ(hits, 0) << "neither the starting press nor the next one (on nothing) scores";
}

}  // namespace
