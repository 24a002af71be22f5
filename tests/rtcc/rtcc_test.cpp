// The RTCC on the board and the library's RTCC operations over it: BCD counting and its
// rollovers, the second's timing on the 32.768 kHz oscillator, write protection, the status
// bits, and the alarm with its masks, repeat counter and chime.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/rtcc.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::ImageProperties;
using kestrel::board::Rtcc;

namespace {

constexpr Cycles kSecond = 40'000'000;
constexpr Cycles kOneEdge = 1221;  // 40 MHz / 32768 Hz, rounded up

// The configuration words of an image with the secondary oscillator on (FSOSCEN).
ImageProperties with_oscillator() {
  ImageProperties image;
  image.devcfg = {0x7FFFFFFBu, 0xFF7FCFF9u, 0xFFF9FFD9u, 0xFFFFFFFFu};
  return image;
}

void run_for(Board& board, Cycles cycles) {
  const Cycles until = board.now() + cycles;
  while (board.now() < until) {
    if (!board.scheduler().has_pending() || board.scheduler().next_due() > until) {
      board.scheduler().advance(until - board.now());
      break;
    }
    board.scheduler().jump_to_next_event();
  }
}

std::string text(std::uint32_t time, std::uint32_t date) {
  char out[40];
  std::snprintf(out, sizeof out, "20%02X-%02X-%02X w%X %02X:%02X:%02X", date >> 24, (date >> 16) & 0xFF,
                (date >> 8) & 0xFF, date & 7, time >> 24, (time >> 16) & 0xFF, (time >> 8) & 0xFF);
  return out;
}

struct SecondCase {
  std::uint32_t time, date;            // before
  std::uint32_t next_time, next_date;  // one second later
};

TEST(RtccCalendar, OneSecondOnRollsEveryFieldOverInBcd) {
  const SecondCase cases[] = {
      {0x11000000, 0x17120805, 0x11000100, 0x17120805},  // seconds
      {0x11000900, 0x17120805, 0x11001000, 0x17120805},  // 09 -> 10 in BCD
      {0x11005900, 0x17120805, 0x11010000, 0x17120805},  // minute
      {0x11095900, 0x17120805, 0x11100000, 0x17120805},  // 09:59 -> 10:00 minutes
      {0x11595900, 0x17120805, 0x12000000, 0x17120805},  // hour
      {0x09595900, 0x17120805, 0x10000000, 0x17120805},  // 09 -> 10 hours
      {0x19595900, 0x17120805, 0x20000000, 0x17120805},  // 19 -> 20 hours
      {0x23595900, 0x17120805, 0x00000000, 0x17120906},  // day and weekday
      {0x23595900, 0x17120906, 0x00000000, 0x17121000},  // weekday 6 -> 0, day 09 -> 10
      {0x23595900, 0x17013102, 0x00000000, 0x17020103},  // 31-day month
      {0x23595900, 0x17043001, 0x00000000, 0x17050102},  // 30-day month
      {0x23595900, 0x17093006, 0x00000000, 0x17100100},  // month 09 -> 10
      {0x23595900, 0x17022802, 0x00000000, 0x17030103},  // February of a common year
      {0x23595900, 0x16022801, 0x00000000, 0x16022902},  // leap year: the 29th
      {0x23595900, 0x16022902, 0x00000000, 0x16030103},  // and then March
      {0x23595900, 0x00022801, 0x00000000, 0x00022902},  // year 00 is a leap year
      {0x23595900, 0x17123100, 0x00000000, 0x18010101},  // year
      {0x23595900, 0x99123104, 0x00000000, 0x00010105},  // year 99 -> 00
  };
  for (const auto& c : cases) {
    std::uint32_t time = c.time;
    std::uint32_t date = c.date;
    Rtcc::advance_one_second(time, date);
    EXPECT_EQ(text(time, date), text(c.next_time, c.next_date)) << "from " << text(c.time, c.date);
  }
}

TEST(RtccCalendar, AYearOfSecondsIsADayPerDateWithTheRightMonthLengths) {
  // 2016 is a leap year; counting through all of it visits 366 dates and ends on 2017-01-01.
  std::uint32_t time = 0x00000000;
  std::uint32_t date = 0x16010105;  // 2016-01-01 was a Friday (weekday 5 counting from Sunday)
  int days = 0;
  while (date != 0x17010100) {
    for (int s = 0; s < 86400; ++s) Rtcc::advance_one_second(time, date);
    ++days;
    ASSERT_LE(days, 366);
  }
  EXPECT_EQ(days, 366);
  EXPECT_EQ(date & 7u, 0u) << "2017-01-01 was a Sunday";
}

// A board with the RTCC set to `time`, `date` through the library and counting.
class RunningRtcc : public ::testing::Test {
 protected:
  void start(std::uint32_t time, std::uint32_t date) {
    RtccInit();
    RtccSetTimeDate(time, date);
    board.set_access_observer([this](std::uint32_t pa, bool write, std::uint32_t value) {
      if (write && pa == kestrel::board::Bus::address_of("RTCCONSET") && (value & 0x8000u)) {
        enabled_at = board.now();
      }
    });
    status = RtccEnable();
    board.set_access_observer(nullptr);
  }
  Board board{with_oscillator()};
  Rtcc& rtcc = board.device<Rtcc>();
  Cycles enabled_at = 0;
  rtccStatus status = RTCC_STATUS_CLOCK_STOPPED;
};

TEST_F(RunningRtcc, CountsOneSecondPer40MillionCyclesFromEnable) {
  start(0x11000000, 0x17120805);
  EXPECT_EQ(status, RTCC_STATUS_CLOCK_RUNNING);
  EXPECT_TRUE(rtcc.counting());
  const Cycles first = rtcc.next_second();
  // The 32768th edge counted: 32767 oscillator periods after the first edge that follows ON.
  EXPECT_GT(first - enabled_at, kSecond - kOneEdge);
  EXPECT_LE(first - enabled_at, kSecond);
  // A read costs its own cycles: reading twice from 20 cycles before still reads the old time.
  run_for(board, first - board.now() - 20);
  EXPECT_EQ(RtccGetTime().l, 0x11000000u) << "just before the first rollover";
  run_for(board, first - board.now());
  EXPECT_EQ(RtccGetTime().l, 0x11000100u);
  run_for(board, 3599 * kSecond);
  EXPECT_EQ(RtccGetTime().l, 0x12000000u) << "an hour later, exactly";
  EXPECT_EQ(RtccGetDate().l, 0x17120805u);
}

std::uint32_t read_time() { return RtccGetTime().l; }
std::uint32_t read_date() { return RtccGetDate().l; }

TEST_F(RunningRtcc, RtccGetTimeAndDateReadUntilTwoReadsAgree) {
  start(0x23595800, 0x17123100);  // New Year's Eve, two seconds before midnight
  struct Case {
    const char* what;
    std::uint32_t (*read)();
    Cycles first_read_before;  // cycles from the first read to the next rollover
    int reads;                 // register reads made
    std::uint32_t value;       // what the read gives
  };
  const Case cases[] = {
      {"the time, clear of a rollover", read_time, 1000, 2, 0x23595800},
      {"the time, a rollover between the first two reads", read_time, 3, 3, 0x23595900},
      {"the date, across midnight", read_date, 3, 3, 0x18010101},
  };
  int reads = 0;
  board.set_access_observer([&](std::uint32_t pa, bool write, std::uint32_t) {
    if (!write && (pa == kestrel::board::Bus::address_of("RTCTIME") ||
                   pa == kestrel::board::Bus::address_of("RTCDATE"))) {
      ++reads;
    }
  });
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A read is charged its 5 cycles before it reads: the first one reads at now + 5.
    run_for(board, rtcc.next_second() - board.now() - 5 - c.first_read_before);
    reads = 0;
    EXPECT_EQ(c.read(), c.value);
    EXPECT_EQ(reads, c.reads);
  }
}

TEST_F(RunningRtcc, StoppingHoldsTheTimeAndThePartOfTheSecond) {
  start(0x11000000, 0x17120805);
  run_for(board, kSecond + kSecond / 4);  // 11:00:01 and a quarter
  RtccInit();                             // stops it
  EXPECT_FALSE(rtcc.counting());
  run_for(board, 10 * kSecond);
  EXPECT_EQ(RtccGetTime().l, 0x11000100u);
  RtccEnable();
  const Cycles left = rtcc.next_second() - board.now();
  EXPECT_NEAR(static_cast<double>(left), 0.75 * kSecond, 2.0 * kOneEdge) << "three quarters to go";
}

TEST(Rtcc, WithoutTheOscillatorNothingCountsAndTheLibraryReturns) {
  Board board;  // DEVCFG1 of the images without the real-time clock: FSOSCEN off
  EXPECT_EQ(RtccInit(), RTCC_STATUS_NO_OSCILLATOR);
  RtccSetTimeDate(0x11000000, 0x17120805);
  EXPECT_EQ(RtccEnable(), RTCC_STATUS_CLOCK_STOPPED);
  EXPECT_NE(RTCCON & (1u << 15), 0u) << "ON is set all the same";
  EXPECT_EQ(RTCCON & (1u << 6), 0u) << "but the clock is not running";
  run_for(board, 5 * kSecond);
  EXPECT_EQ(RtccGetTime().l, 0x11000000u);
}

struct ProtectionCase {
  const char* what;
  bool unlock_first;
  std::uint32_t wren_before;  // RTCWREN already set
  bool time_written;          // RTCTIME then takes the write
};

TEST(Rtcc, TimeRegistersAndOnNeedRtcwrenWhichNeedsTheUnlock) {
  const ProtectionCase cases[] = {
      {"locked: RTCWREN cannot be set", false, 0, false},
      {"unlocked: RTCWREN is set", true, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board{with_oscillator()};
    if (c.unlock_first) {
      SYSKEY = 0;
      SYSKEY = 0xAA996655u;
      SYSKEY = 0x556699AAu;
    }
    RTCCONSET = 1u << 3;
    SYSKEY = 0;
    RTCTIME = 0x12345600u;
    RTCDATE = 0x17120805u;
    RTCCONSET = 1u << 15;
    EXPECT_EQ((RTCCON >> 3) & 1u, c.time_written ? 1u : 0u);
    EXPECT_EQ(static_cast<std::uint32_t>(RTCTIME), c.time_written ? 0x12345600u : 0u);
    EXPECT_EQ((RTCCON >> 15) & 1u, c.time_written ? 1u : 0u);
    // Clearing RTCWREN needs no unlock; afterwards the time is protected again.
    RTCCONCLR = 1u << 3;
    EXPECT_EQ((RTCCON >> 3) & 1u, 0u);
    const std::uint32_t before = RTCTIME;
    RTCTIME = 0x01020300u;
    EXPECT_EQ(static_cast<std::uint32_t>(RTCTIME), before);
  }
}

TEST_F(RunningRtcc, RtcsyncAndHalfsecFollowThePhaseOfTheSecond) {
  start(0x11000000, 0x17120805);
  const Cycles rollover = rtcc.next_second();
  struct Probe {
    const char* when;
    Cycles before_rollover;
    bool rtcsync, halfsec;
  };
  const Probe probes[] = {
      {"just after enable", kSecond - 10 * kOneEdge, false, false},
      {"in the second half", kSecond / 4, false, true},
      {"40 edges before", 40 * kOneEdge, false, true},
      {"20 edges before", 20 * kOneEdge, true, true},
      {"10 cycles before", 10, true, true},
  };
  for (const auto& p : probes) {
    SCOPED_TRACE(p.when);
    run_for(board, rollover - p.before_rollover - board.now());
    const std::uint32_t con = RTCCON;
    EXPECT_EQ((con >> 2) & 1u, p.rtcsync ? 1u : 0u);
    EXPECT_EQ((con >> 1) & 1u, p.halfsec ? 1u : 0u);
  }
  run_for(board, 1);
  EXPECT_EQ((RTCCON >> 2) & 1u, 0u) << "clear again once the second has rolled over";
}

struct MaskCase {
  std::uint32_t amask;
  std::uint32_t time, date, alarm_time, alarm_date;
  bool match;
};

TEST(RtccAlarm, EachMaskComparesItsFieldsOnly) {
  const MaskCase cases[] = {
      {0, 0x11000700, 0x17120805, 0x01020300, 0x00010100, true},   // half second: always
      {1, 0x11000700, 0x17120805, 0x01020300, 0x00010100, true},   // second: always
      {2, 0x11003000, 0x17120805, 0x11000000, 0x00000000, true},   // ten seconds: SEC01
      {2, 0x11003500, 0x17120805, 0x11000000, 0x00000000, false},
      {2, 0x23595000, 0x17120805, 0x11000000, 0x00000000, true},
      {3, 0x11173000, 0x17120805, 0x00003000, 0x00000000, true},   // minute: seconds
      {3, 0x11173100, 0x17120805, 0x00003000, 0x00000000, false},
      {4, 0x11273000, 0x17120805, 0x00073000, 0x00000000, true},   // ten minutes: MIN01
      {4, 0x11283000, 0x17120805, 0x00073000, 0x00000000, false},
      {5, 0x05273000, 0x17120805, 0x00273000, 0x00000000, true},   // hour: minutes
      {5, 0x05373000, 0x17120805, 0x00273000, 0x00000000, false},
      {6, 0x05273000, 0x17120805, 0x05273000, 0x00000000, true},   // day: the time of day
      {6, 0x06273000, 0x17120805, 0x05273000, 0x00000000, false},
      {7, 0x05273000, 0x17120805, 0x05273000, 0x00000005, true},   // week: and the weekday
      {7, 0x05273000, 0x17120805, 0x05273000, 0x00000004, false},
      {8, 0x05273000, 0x17120805, 0x05273000, 0x00000800, true},   // month: and the day
      {8, 0x05273000, 0x17120805, 0x05273000, 0x00000900, false},
      {9, 0x05273000, 0x17120805, 0x05273000, 0x00120800, true},   // year: month and day
      {9, 0x05273000, 0x17120805, 0x05273000, 0x00110800, false},
      {10, 0x05273000, 0x17120805, 0x05273000, 0x00120805, false},  // reserved codes never
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Rtcc::alarm_matches(c.amask, c.time, c.date, c.alarm_time, c.alarm_date), c.match)
        << "mask " << c.amask << " at " << text(c.time, c.date);
  }
}

std::vector<std::uint32_t> g_alarm_times;
void record_alarm() {
  g_alarm_times.push_back(RTCTIME);
  IFS0CLR = 0x40000000u;
}

class Alarm : public RunningRtcc {
 protected:
  void SetUp() override {
    g_alarm_times.clear();
    board.cpu().bind(25, 2, record_alarm);
    INTEnable(INT_RTCC, INT_ENABLED);
    INTSetVectorPriority(INT_RTCC_VECTOR, INT_PRIORITY_LEVEL_2);
    INTEnableSystemMultiVectoredInt();
  }
  // Waits for interrupts until `seconds` of RTCC time have passed.
  void wait_seconds(Cycles seconds) {
    const Cycles until = board.now() + seconds * kSecond;
    board.end_at(until);
    board.run([] { for (;;) kestrel_wait(); }, until);
  }
};

TEST_F(Alarm, EveryTenSecondsWithChimeFiresAtEveryX0SecondForEver) {
  RtccInit();
  RtccSetTimeDate(0x23400300, 0x17120805);
  RtccAlarmEnable();
  RtccChimeEnable();
  RtccSetAlarmTime(0x11000000);
  RtccSetAlarmRpt(RTCC_RPT_TEN_SEC);
  RtccEnable();
  wait_seconds(2 * 3600);  // past midnight, ARPT rolling over several times
  ASSERT_EQ(g_alarm_times.size(), 720u);
  for (std::size_t i = 0; i < g_alarm_times.size(); ++i) {
    ASSERT_EQ(g_alarm_times[i] & 0x0F00u, 0u) << "alarm " << i << " at " << text(g_alarm_times[i], 0);
  }
  EXPECT_EQ(g_alarm_times.front(), 0x23401000u);
  EXPECT_EQ(rtcc.alarm_events(), 720u);
  EXPECT_NE(RTCALRM & (1u << 15), 0u) << "still enabled";
  EXPECT_EQ(board.intc().flag(30), false) << "each one acknowledged";
}

struct RepeatCase {
  std::uint32_t arpt;
  bool chime;
  std::size_t alarms_in_a_minute;  // every second
  bool enabled_after;
};

TEST_F(Alarm, ArptCountsRepetitionsAndChimeRollsItOver) {
  const RepeatCase cases[] = {
      {0, false, 1, false},
      {2, false, 3, false},
      {0, true, 60, true},
      {5, true, 60, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ARPT " + std::to_string(c.arpt) + (c.chime ? " with chime" : ""));
    g_alarm_times.clear();
    RtccInit();
    RtccSetTimeDate(0x11000000, 0x17120805);
    RTCALRM = (1u << 15) | (c.chime ? 1u << 14 : 0u) | (RTCC_RPT_SEC << 8) | c.arpt;
    RtccEnable();
    wait_seconds(60);
    EXPECT_EQ(g_alarm_times.size(), c.alarms_in_a_minute);
    EXPECT_EQ((RTCALRM >> 15) & 1u, c.enabled_after ? 1u : 0u);
  }
}

TEST_F(Alarm, HalfSecondMaskFiresTwiceASecond) {
  RtccInit();
  RtccSetTimeDate(0x11000000, 0x17120805);
  RtccAlarmEnable();
  RtccChimeEnable();
  RtccSetAlarmRpt(RTCC_RPT_HALF_SEC);
  RtccEnable();
  wait_seconds(10);
  EXPECT_EQ(g_alarm_times.size(), 20u);
}

TEST(Rtcc, TheOutputPinAndCalibrationAreExplicitlyNotModelled) {
  Board board{with_oscillator()};
  SYSKEY = 0xAA996655u;
  SYSKEY = 0x556699AAu;
  RTCCONSET = 1u << 3;
  EXPECT_THROW(RTCCONSET = 1u, BoardError);
  EXPECT_THROW(RTCCONSET = 5u << 16, BoardError);
}

}  // namespace
