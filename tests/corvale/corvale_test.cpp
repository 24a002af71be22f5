// corvale on its board: the image's own main runs on a board wired as the executable wires it,
// and the tests look at what the chip would show: the servo pulse, the screen, the LEDs and RA0,
// the RTCC and the sleeps.
#include <gtest/gtest.h>

#include <cstdio>
#include <deque>
#include <functional>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "board/boards/wiring.h"
#include "board/core/board.h"
#include "board/mcu/output_compare.h"
#include "board/mcu/power.h"
#include "board/mcu/rtcc.h"
#include "board/parts/analog_source.h"
#include "board/parts/ili9341.h"
#include "board/runner/screen_text.h"
#include "project_main.h"

extern "C" const std::uint32_t kestrel_devcfg[4];
int kestrel_image_main();

using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::ImageProperties;
using kestrel::board::Ili9341;
using kestrel::board::OutputCompare1;
using kestrel::board::PanelView;
using kestrel::board::Power;
using kestrel::board::Rtcc;
using kestrel::runner::ScreenText;

namespace {

constexpr Cycles kSecond = 40'000'000;
constexpr Cycles kMs = 40'000;
constexpr std::uint16_t kYellow = 0xFFE0;
constexpr std::uint16_t kWhite = 0xFFFF;

// The voltage in the middle of ADC code n.
double volts_for(int code) { return (code + 0.5) * 3.3 / 1024.0; }

// The image's globals as a fresh image has them (one process runs the image many times).
void reset_globals() {
  initial_time_num = 0x11000000;
  initial_date_num = 0x17120805;
  initial_time.l = 0;
  initial_date.l = 0;
  current_time.l = 0;
  prev_time.l = 0;
  current_date.l = 0;
  pwm_period = 2250;
  pwm = 0;
  pwm_prev = 0;
  adc0 = adc1 = adc0_prev = adc1_prev = diff = 0;
  battery_level = 0;
  time_till_night_mode = 1;
  night_mode_duration = 1;
}

ImageProperties corvale_image() {
  ImageProperties image;
  image.name = "corvale";
  for (int i = 0; i < 4; ++i) image.devcfg[static_cast<std::size_t>(i)] = kestrel_devcfg[i];
  return image;
}

std::string hms(std::uint32_t t) {
  char out[16];
  std::snprintf(out, sizeof out, "%02X:%02X:%02X", t >> 24, (t >> 16) & 0xFF, (t >> 8) & 0xFF);
  return out;
}

// One sleep of the core: when it began and ended, in cycles and in RTCC time.
struct Nap {
  Cycles from, to;
  std::uint32_t rtcc_from, rtcc_to;
};

// The image on a fresh board, with what the tests watch.
class Rig {
 public:
  Rig() {
    reset_globals();
    kestrel::boards::wire_image("corvale", board);
    board.on_sleep_change([this](bool asleep) {
      if (asleep) {
        naps.push_back(Nap{board.now(), 0, rtcc.time(), 0});
      } else {
        naps.back().to = board.now();
        naps.back().rtcc_to = rtcc.time();
      }
    });
    board.set_access_observer([this](std::uint32_t pa, bool write, std::uint32_t value) {
      if (!write && pa == Bus::address_of("RTCDATE") && loop_started == 0) loop_started = board.now();
      if (write && pa == Bus::address_of("OC1RS")) oc1rs.push_back(value);
      if (write && (pa == Bus::address_of("LATASET") || pa == Bus::address_of("LATACLR")) && value == 1 &&
          on_ra0) {
        on_ra0(pa == Bus::address_of("LATASET"));
      }
    });
  }

  AnalogSource& source(const std::string& name) {
    for (const auto& part : board.parts()) {
      if (part->name() == name) return dynamic_cast<AnalogSource&>(*part);
    }
    throw std::runtime_error("no part " + name);
  }
  void set_counts(const std::string& name, int code) { source(name).set(volts_for(code)); }

  // Runs the image from reset until cycle `until`.
  void run(Cycles until) { board.run([] { kestrel_image_main(); }, until); }
  // Calls `probe` inside the run at cycle `at`.
  void at(Cycles when, std::function<void()> probe) {
    events.push_back(std::make_unique<Event>(std::move(probe)));
    board.scheduler().schedule(*events.back(), when);
  }

  std::string screen_at(int x, int y, int size, std::uint16_t color, std::size_t count) {
    const Ili9341& panel = *board.find_part<Ili9341>();
    return ScreenText(panel.picture(PanelView::Mounted)).read_at(x, y, size, color, count);
  }
  bool shows(const std::string& text, int x, int y, int size, std::uint16_t color) {
    const Ili9341& panel = *board.find_part<Ili9341>();
    return ScreenText(panel.picture(PanelView::Mounted)).matches_at(text, x, y, size, color);
  }
  // The pulse-width field, the two readings and the time, as shown.
  std::string time_field() { return screen_at(0, 100, 2, kYellow, 14); }

  Board board{corvale_image()};
  Rtcc& rtcc = board.device<Rtcc>();
  Power& power = board.device<Power>();
  std::vector<Nap> naps;
  std::vector<std::uint32_t> oc1rs;  // every value written, initOC's 2500 first
  std::function<void(bool high)> on_ra0;
  Cycles loop_started = 0;
  std::deque<std::unique_ptr<Event>> events;
};

class Corvale : public ::testing::Test, public Rig {};

// ---- Tracker ---------------------------------------------------------------------------------

struct TrackerCase {
  const char* what;
  int start_position;  // pwm_period before the first cycle
  int an11, an5;       // readings; adc0 = an11 + 20
  std::vector<std::uint32_t> widths;  // OC1RS of the first cycles
};

TEST(CorvaleTracker, StepsByTwentyOutsideTheDeadBandAndClampsAtBothEnds) {
  const TrackerCase cases[] = {
      {"diff 0 holds", 2250, 500, 520, {3750, 3750, 3750}},
      {"diff 10 holds", 2250, 500, 510, {3750, 3750, 3750}},
      {"diff 11 steps up", 2250, 500, 509, {3770, 3790, 3810}},
      {"diff -10 holds", 2250, 500, 530, {3750, 3750, 3750}},
      {"diff -11 steps down", 2250, 500, 531, {3730, 3710, 3690}},
      {"up into the clamp at 4500", 4460, 1023, 0, {5980, 6000, 6000}},
      {"down into the clamp at 0", 40, 0, 1023, {1520, 1500, 1500}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    pwm_period = c.start_position;
    rig.set_counts("sensor AN11", c.an11);
    rig.set_counts("sensor AN5", c.an5);
    rig.run(2 * kSecond);  // 1.6 s of cycles, before the first sleep
    ASSERT_GT(rig.oc1rs.size(), c.widths.size());
    EXPECT_EQ(rig.oc1rs[0], 2500u) << "initOC's 1.0 ms";
    for (std::size_t i = 0; i < c.widths.size(); ++i) EXPECT_EQ(rig.oc1rs[i + 1], c.widths[i]) << "cycle " << i + 1;
    EXPECT_EQ(diff, c.an11 + 20 - c.an5);
    EXPECT_GE(pwm_period, 0);
    EXPECT_LE(pwm_period, 4500);
    // The servo pulse follows one period later: the latest width on RB7 is the latest OC1RS.
    const auto& pulses = rig.board.device<OutputCompare1>().pulses();
    EXPECT_EQ(pulses.last, static_cast<Cycles>(pwm) * 16);
    EXPECT_EQ(pulses.min, std::min<Cycles>(2500, *std::min_element(rig.oc1rs.begin(), rig.oc1rs.end())) * 16);
  }
}

TEST_F(Corvale, TheFirstCycleSetsAPulseWidthOf3730To3770AndDrawsItAndTheReadings) {
  set_counts("sensor AN11", 300);
  set_counts("sensor AN5", 0);  // equal to adc1's initial 0: its field stays undrawn
  run(1 * kSecond);
  ASSERT_GE(oc1rs.size(), 2u);
  EXPECT_EQ(oc1rs[1], 3770u);
  EXPECT_EQ(screen_at(0, 40, 2, kYellow, 4), std::to_string(pwm));
  EXPECT_EQ(screen_at(0, 70, 2, kYellow, 3), "320") << "adc0 carries the +20 offset";
  EXPECT_EQ(screen_at(70, 70, 2, kYellow, 1), " ") << "a second input of exactly 0 is not drawn";
}

// ---- Screen ----------------------------------------------------------------------------------

TEST_F(Corvale, LabelsAndTheStartDate) {
  run(1 * kSecond);
  const struct {
    const char* text;
    int x, y;
  } labels[] = {{"PWM period", 0, 30}, {"ADC value", 0, 60}, {"ADC value", 70, 60},
                {"Current Time", 0, 90}, {"Current Date", 0, 120}};
  for (const auto& l : labels) EXPECT_TRUE(shows(l.text, l.x, l.y, 1, kWhite)) << l.text;
  EXPECT_TRUE(shows("Date: 12/8/17", 0, 130, 2, kYellow)) << screen_at(0, 130, 2, kYellow, 13);
}

struct ClockCase {
  std::uint32_t start;            // initial_time_num
  const char* shown_before_sleep;  // the time field when the first sleep begins
  std::uint32_t rtcc_date_then;
};

TEST(CorvaleClock, TimeIsShownWithoutLeadingZerosAndTheDateLineStaysTheStartDate) {
  const ClockCase cases[] = {
      {0x11050400, "Time: 11:5:9", 0x17120805},
      {0x09595200, "Time: 9:59:57", 0x17120805},
      {0x23595500, "Time: 0:0:0", 0x17120906},  // after midnight
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(hms(c.start));
    Rig rig;
    initial_time_num = static_cast<std::int32_t>(c.start);
    std::string shown;
    std::uint32_t date = 0;
    bool date_line = false;
    rig.board.on_sleep_change([&](bool asleep) {
      if (asleep && shown.empty()) {
        shown = rig.time_field();
        date = rig.rtcc.date();
        date_line = rig.shows("Date: 12/8/17", 0, 130, 2, kYellow);
      }
    });
    rig.run(7 * kSecond);
    EXPECT_EQ(shown.substr(0, std::string(c.shown_before_sleep).size()), c.shown_before_sleep);
    EXPECT_EQ(shown.substr(std::string(c.shown_before_sleep).size()),
              std::string(14 - std::string(c.shown_before_sleep).size(), ' '))
        << "nothing left of a longer earlier text";
    EXPECT_EQ(date, c.rtcc_date_then);
    EXPECT_TRUE(date_line);
  }
}

TEST_F(Corvale, TheTimeFieldIsRedrawnOncePerSecond) {
  int redraws = 0;
  std::string last;
  // Sample the field every 100 ms of the first 4.5 s awake: it changes once a second. A sample
  // can fall in the middle of a redraw; only whole texts count.
  const std::regex whole(R"(Time: [0-9]+:[0-9]+:[0-9]+ *)");
  for (int i = 1; i <= 40; ++i) {
    at(500 * kMs + static_cast<Cycles>(i) * 100 * kMs, [&] {
      const std::string now = time_field();
      if (!std::regex_match(now, whole)) return;
      if (now != last) ++redraws;
      last = now;
    });
  }
  run(4600 * kMs);
  EXPECT_GE(redraws, 4);
  EXPECT_LE(redraws, 5);
}

// ---- Battery gauge ---------------------------------------------------------------------------

struct GaugeCase {
  int level;
  std::vector<std::string> passes;  // RB8 RB9 RB10 RB5 after each of the first passes
};

TEST(CorvaleGauge, BandsWithTheTopLitLedBlinking) {
  const GaugeCase cases[] = {
      {1023, {"1111", "1111", "1111", "1111"}},
      {900, {"1111", "1111", "1111", "1111"}},
      {899, {"1111", "1110", "1111", "1110"}},
      {850, {"1111", "1110", "1111", "1110"}},
      {849, {"1110", "1100", "1110", "1100"}},
      {800, {"1110", "1100", "1110", "1100"}},
      {799, {"1100", "1000", "1100", "1000"}},
      {760, {"1100", "1000", "1100", "1000"}},
      {759, {"1000", "0000", "1000", "0000"}},
      {700, {"1000", "0000", "1000", "0000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("battery at " + std::to_string(c.level));
    Rig rig;
    rig.set_counts("battery", c.level);
    std::vector<std::string> seen;
    int ra0_high = 0;
    rig.on_ra0 = [&](bool high) {
      if (seen.size() >= c.passes.size()) return;
      std::string leds;
      for (int bit : {8, 9, 10, 5}) leds += rig.board.pins().b(bit).level() ? '1' : '0';
      seen.push_back(leds);
      ra0_high += high ? 1 : 0;
    };
    rig.run(2 * kSecond);
    EXPECT_EQ(seen, c.passes);
    EXPECT_EQ(ra0_high, 4) << "RA0 written high on every pass";
    EXPECT_TRUE(rig.board.pins().a(0).level());
    EXPECT_TRUE(rig.naps.empty());
  }
}

TEST_F(Corvale, ABlinkingBandEnteredFromAboveFirstGoesDark) {
  set_counts("battery", 950);
  std::vector<char> rb5;
  on_ra0 = [&](bool) {
    rb5.push_back(board.pins().b(5).level() ? '1' : '0');
    if (rb5.size() == 2) set_counts("battery", 899);
  };
  run(2 * kSecond);
  ASSERT_GE(rb5.size(), 5u);
  EXPECT_EQ(std::string(rb5.begin(), rb5.begin() + 5), "11010");
}

TEST_F(Corvale, A699ReadingTurnsEverythingDarkAndSleepsInTheSamePass) {
  set_counts("battery", 699);
  Cycles ra0_low_at = 0;
  on_ra0 = [&](bool high) {
    if (!high && ra0_low_at == 0) ra0_low_at = board.now();
  };
  run(25 * kSecond);
  ASSERT_FALSE(naps.empty());
  EXPECT_GT(naps[0].from, ra0_low_at);
  EXPECT_LT(naps[0].from - ra0_low_at, 2 * kMs) << "the same pass";
  EXPECT_NEAR(static_cast<double>(naps[0].from - loop_started), 200.0 * kMs, 2.0 * kMs) << "the first pass";
  for (int bit : {8, 9, 10, 5}) EXPECT_EQ(board.pins().b(bit).edges(), 0u) << "RB" << bit << " never lit";
  EXPECT_EQ(board.pins().a(0).edges(), 0u) << "RA0 never high";
  // Then 0.2 s awake per ten seconds: the battery thread measures again 200 ms after each wake-up.
  ASSERT_GE(naps.size(), 3u);
  for (std::size_t i = 1; i + 1 < naps.size(); ++i) {
    EXPECT_NEAR(static_cast<double>(naps[i].from - naps[i - 1].to), 200.0 * kMs, 2.0 * kMs) << i;
  }
}

TEST_F(Corvale, ReadingsOf700AndAboveResumeNormalOperationAtTheNextWakeUp) {
  set_counts("battery", 650);
  at(12 * kSecond, [&] { set_counts("battery", 705); });
  run(30 * kSecond);
  // Low until the wake-up after 12 s; then awake for 5 s with RA0 high.
  ASSERT_GE(naps.size(), 3u);
  const Nap* first_normal = nullptr;
  for (std::size_t i = 1; i < naps.size(); ++i) {
    if (naps[i].from - naps[i - 1].to > 4 * kSecond) {
      first_normal = &naps[i];
      EXPECT_EQ(naps[i - 1].rtcc_to & 0xFFFF00u, 0x002000u) << "woke at 11:00:20: " << hms(naps[i - 1].rtcc_to);
      break;
    }
  }
  ASSERT_NE(first_normal, nullptr);
  EXPECT_GT(board.pins().a(0).edges(), 0u);
}

// ---- Night window and sleep ------------------------------------------------------------------

struct WindowCase {
  std::uint32_t time;
  bool inside;
};

TEST(CorvaleNight, TheWindowIsTheMinute1101WithTheBuiltInValues) {
  reset_globals();
  initial_time.l = 0x11000000;
  const WindowCase cases[] = {
      {0x11005900, false}, {0x11010000, true}, {0x11013000, true}, {0x11015900, true},
      {0x11020000, false}, {0x10010000, false}, {0x12010000, false}, {0x11000000, false},
  };
  for (const auto& c : cases) {
    current_time.l = c.time;
    EXPECT_EQ(inNightWindow() != 0, c.inside) << hms(c.time);
  }
}

TEST_F(Corvale, NightWindowSleepsAllOf1101WithRa0Low) {
  // Started at 11:00:50: the window is still minute 01 of hour 11.
  initial_time_num = 0x11005000;
  run(150 * kSecond);  // to 11:03:20
  std::vector<Nap> in_window, after;
  for (const auto& nap : naps) {
    if (nap.rtcc_from >= 0x11010000 && nap.rtcc_from < 0x11020000) in_window.push_back(nap);
    if (nap.rtcc_from >= 0x11020000) after.push_back(nap);
  }
  // Woken at 11:01:00, 11:01:10, ..., 11:01:50: each time back to sleep 200 ms later.
  ASSERT_GE(in_window.size(), 6u);
  for (std::size_t i = 1; i < in_window.size(); ++i) {
    const Nap& woke = in_window[i - 1];
    EXPECT_EQ((woke.rtcc_to >> 8) & 0x0F, 0u) << hms(woke.rtcc_to);
    EXPECT_NEAR(static_cast<double>(in_window[i].from - woke.to), 200.0 * kMs, 2.0 * kMs) << hms(woke.rtcc_to);
  }
  // 11:02:00 is outside again: awake from x0 to x5 with RA0 high.
  ASSERT_GE(after.size(), 2u);
  EXPECT_NEAR(static_cast<double>(after[1].from - after[0].to), 5.0 * kSecond, 0.01 * kSecond);
  EXPECT_TRUE(board.pins().a(0).level() || board.asleep());
}

TEST_F(Corvale, WakesAtEveryTenSecondBoundaryAndIsAwakeFromX0ToX5) {
  run(58 * kSecond);  // up to 11:00:58, before the night window
  ASSERT_EQ(naps.size(), 6u);
  // The first sleep 5 s of awake time after the scheduling loop starts; the first wake-up at
  // 11:00:10.
  EXPECT_NEAR(static_cast<double>(naps[0].from - loop_started), 5.0 * kSecond, 0.01 * kSecond);
  EXPECT_EQ(naps[0].rtcc_to, 0x11001000u);
  for (std::size_t i = 0; i + 1 < naps.size(); ++i) {
    EXPECT_EQ((naps[i].rtcc_to >> 8) & 0x0F, 0u) << "wake-up " << i << " at " << hms(naps[i].rtcc_to);
    EXPECT_EQ((naps[i + 1].rtcc_from >> 8) & 0x0F, 5u) << "sleep " << i + 1 << " at " << hms(naps[i + 1].rtcc_from);
    EXPECT_NEAR(static_cast<double>(naps[i + 1].from - naps[i].to), 5.0 * kSecond, 0.01 * kSecond);
  }
  EXPECT_NEAR(static_cast<double>(power.asleep_cycles()) / static_cast<double>(board.now()), 0.5, 0.03);
  EXPECT_EQ(power.sleeps(), naps.size());
}

TEST_F(Corvale, SleepingStopsTheTickAndTheServoAndTheTimeJumpsOnTheScreen) {
  std::uint32_t ticks_at_sleep = 0;
  std::uint32_t ticks_at_wake = 0;
  std::string shown_before, shown_after;
  board.on_sleep_change([&](bool asleep) {
    if (power.sleeps() != 1) return;
    if (asleep) {
      ticks_at_sleep = time_tick_millsec;
      shown_before = time_field();
    } else {
      ticks_at_wake = time_tick_millsec;
    }
  });
  at(10 * kSecond + 500 * kMs, [&] { shown_after = time_field(); });
  run(11 * kSecond);
  EXPECT_EQ(ticks_at_wake, ticks_at_sleep) << "the millisecond counter stood still";
  EXPECT_EQ(shown_before, "Time: 11:0:5  ");
  EXPECT_EQ(shown_after, "Time: 11:0:10 ") << "the next cycle shows the time slept";
  const auto& pulses = board.device<OutputCompare1>().pulses();
  EXPECT_EQ(pulses.max, 3750u * 16) << "no pulse measured across the sleep";
}

}  // namespace
