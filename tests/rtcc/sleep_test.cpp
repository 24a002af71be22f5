// Sleep: PowerSaveSleep's register sequence, the clocks that stop and the one that runs on, and
// waking at the RTCC alarm with simulated time jumping straight there.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/power.h"
#include "board/mcu/rtcc.h"
#include "board/mcu/timer.h"
#include "platform.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Board;
using kestrel::board::Bus;
using kestrel::board::Cycles;
using kestrel::board::ImageProperties;
using kestrel::board::Power;
using kestrel::board::Rtcc;

namespace {

constexpr Cycles kSecond = 40'000'000;

ImageProperties with_oscillator() {
  ImageProperties image;
  image.devcfg = {0x7FFFFFFBu, 0xFF7FCFF9u, 0xFFF9FFD9u, 0xFFFFFFFFu};
  return image;
}

int g_alarms = 0;
void rtcc_handler() {
  ++g_alarms;
  IFS0CLR = 0x40000000u;
}

// The tick and an RTCC alarm every ten seconds with chime, started at 11:00:00, as corvale
// sets them up.
void start_clock_and_tick(Board& board) {
  g_alarms = 0;
  board.cpu().bind(25, 2, rtcc_handler);
  SYSTEMConfigPerformance(40000000);
  RtccInit();
  RtccSetTimeDate(0x11000000, 0x17120805);
  RtccAlarmEnable();
  RtccChimeEnable();
  RtccSetAlarmTime(0x11000000);
  RtccSetAlarmRpt(RTCC_RPT_TEN_SEC);
  PT_setup();
  INTEnable(INT_RTCC, INT_ENABLED);
  INTSetVectorPriority(INT_RTCC_VECTOR, INT_PRIORITY_LEVEL_2);
  INTSetVectorSubPriority(INT_RTCC_VECTOR, INT_SUB_PRIORITY_LEVEL_0);
  INTEnableSystemMultiVectoredInt();
  RtccEnable();
}

nlohmann::json report_of(const Board& board) {
  nlohmann::json r;
  board.report(r);
  return r;
}

class Sleep : public ::testing::Test {
 protected:
  void SetUp() override { start_clock_and_tick(board); }
  void spin_ms(std::uint32_t ms) {
    const std::uint32_t until = time_tick_millsec + ms;
    while (time_tick_millsec < until) kestrel_nop();
  }
  nlohmann::json report() { return report_of(board); }
  Board board{with_oscillator()};
  Rtcc& rtcc = board.device<Rtcc>();
  Power& power = board.device<Power>();
};

TEST_F(Sleep, PowerSaveSleepSetsSlpenUnlockedWithInterruptsOffAndDmaSuspended) {
  struct Access {
    std::string reg;
    std::uint32_t value;
    bool interrupts_on;
    bool dma_suspended;
  };
  std::vector<Access> log;
  board.set_access_observer([&](std::uint32_t pa, bool write, std::uint32_t value) {
    if (!write) return;
    const bool suspended = (DMACON & 0x1000u) != 0;  // nested accesses are not observed
    for (const char* name : {"SYSKEY", "OSCCONSET", "DMACONSET", "DMACONCLR"}) {
      if (pa == Bus::address_of(name)) log.push_back({name, value, board.cpu().interrupts_enabled(), suspended});
    }
  });
  PowerSaveSleep();
  board.set_access_observer(nullptr);
  const std::vector<std::string> expected = {"DMACONSET", "SYSKEY", "SYSKEY", "SYSKEY",
                                             "OSCCONSET", "SYSKEY", "DMACONCLR"};
  ASSERT_EQ(log.size(), expected.size());
  for (std::size_t i = 0; i < log.size(); ++i) {
    EXPECT_EQ(log[i].reg, expected[i]) << i;
    EXPECT_FALSE(log[i].interrupts_on) << log[i].reg << " with interrupts on";
  }
  EXPECT_EQ(log[1].value, 0u);
  EXPECT_EQ(log[2].value, 0xAA996655u);
  EXPECT_EQ(log[3].value, 0x556699AAu);
  EXPECT_EQ(log[4].value, 0x10u) << "SLPEN";
  EXPECT_TRUE(log[4].dma_suspended);
  EXPECT_EQ(log[5].value, 0u) << "locked again";
  EXPECT_TRUE(board.cpu().interrupts_enabled()) << "restored before the wait";
  EXPECT_NE(OSCCON & 0x10u, 0u);
}

TEST_F(Sleep, WakesAtTheNextTenSecondBoundaryWithTheTickAndTimersStood) {
  spin_ms(3500);
  T3CON = 0x0040;
  PR3 = 49999;
  T3CONSET = 0x8000;
  spin_ms(7);
  const std::uint32_t ticks = time_tick_millsec;
  const std::uint32_t tmr3 = TMR3;
  const std::uint32_t core = ReadCoreTimer();
  const Cycles slept_at = board.now();
  const int alarms = g_alarms;
  PowerSaveSleep();
  const Cycles woke_at = board.now();
  // The alarm at 11:00:10 woke the core, its handler ran, and PowerSaveSleep returned.
  EXPECT_EQ(g_alarms, alarms + 1);
  EXPECT_EQ(RtccGetTime().l, 0x11001000u);
  EXPECT_NEAR(static_cast<double>(woke_at - slept_at), 6.49 * kSecond, 0.01 * kSecond);
  EXPECT_EQ(time_tick_millsec, ticks) << "the millisecond counter stood still";
  EXPECT_NEAR(static_cast<double>(static_cast<std::uint32_t>(TMR3)), static_cast<double>(tmr3), 10)
      << "Timer 3 stood still (it counts only the awake cycles inside PowerSaveSleep)";
  EXPECT_LT(ReadCoreTimer() - core, 1000u) << "the core timer stood still";
  EXPECT_EQ(power.sleeps(), 1u);
  EXPECT_EQ(power.wakeups(), 1u);
  EXPECT_LE(power.asleep_cycles(), woke_at - slept_at);
  EXPECT_GT(power.asleep_cycles(), woke_at - slept_at - 300) << "all but the call's own accesses";
  spin_ms(10);
  EXPECT_EQ(time_tick_millsec, ticks + 10) << "and counts on after the wake-up";
}

TEST_F(Sleep, EverySleepEndsOnATenSecondBoundary) {
  std::vector<std::uint32_t> woke;
  for (int i = 0; i < 12; ++i) {
    spin_ms(static_cast<std::uint32_t>(200 + 700 * (i % 5)));  // awake for various times
    PowerSaveSleep();
    woke.push_back(RtccGetTime().l);
  }
  for (std::size_t i = 0; i < woke.size(); ++i) {
    EXPECT_EQ(woke[i] & 0x0F00u, 0u) << "wake-up " << i << " at " << std::hex << woke[i];
    if (i > 0) {
      EXPECT_NE(woke[i], woke[i - 1]) << "one alarm per sleep";
    }
  }
  const auto r = report();
  EXPECT_EQ(r["sleep"]["sleeps"], 12);
  EXPECT_EQ(r["sleep"]["wakeups"], 12);
  const double fraction = r["sleep"]["fraction"];
  EXPECT_GT(fraction, 0.5);
  EXPECT_LT(fraction, 1.0);
  EXPECT_DOUBLE_EQ(fraction, static_cast<double>(power.asleep_cycles()) / static_cast<double>(board.now()));
}

TEST_F(Sleep, SleepingInTheMiddleOfAnSpiFrameIsExplicitlyNotModelled) {
  SpiChnOpen(SPI_CHANNEL1, SPI_OPEN_MSTEN | SPI_OPEN_MODE8 | SPI_OPEN_ON, 64);  // 8 x 64 cycles
  SPI1BUF = 0x55;
  EXPECT_THROW(PowerSaveSleep(), kestrel::board::BoardError);
}

struct WakeCase {
  const char* what;
  bool rtcc_enabled;
  int priority;  // of the RTCC interrupt; the sleeping thread runs at level 0
  bool wakes;
};

TEST(SleepWake, OnlyAnEnabledInterruptAboveTheCpuLevelWakesTheCore) {
  const WakeCase cases[] = {
      {"enabled at priority 2", true, 2, true},
      {"source disabled", false, 2, false},
      {"priority 0 never interrupts", true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board{with_oscillator()};
    start_clock_and_tick(board);
    INTEnable(INT_RTCC, c.rtcc_enabled ? INT_ENABLED : INT_DISABLED);
    INTSetVectorPriority(INT_RTCC_VECTOR, static_cast<INT_PRIORITY>(c.priority));
    const Cycles limit = board.now() + 30 * kSecond;
    bool returned = false;
    board.run([&] {
      PowerSaveSleep();
      returned = true;
      board.end_run();
    }, limit);
    EXPECT_EQ(returned, c.wakes);
    const auto r = report_of(board);
    EXPECT_EQ(r["sleep"]["sleeps"], 1);
    EXPECT_EQ(r["sleep"]["wakeups"], c.wakes ? 1 : 0);
    EXPECT_EQ(r["sleep"]["asleep_at_end"], !c.wakes);
    if (c.wakes) {
      EXPECT_EQ(RtccGetTime().l, 0x11001000u);
    } else {
      EXPECT_EQ(board.now(), limit) << "asleep until the run ended";
    }
  }
}

}  // namespace

namespace {

// SPI1 and ADC1 stop themselves on the sleep signal; in the middle of a frame or a conversion
// the board cannot, and says so.
TEST(SleepSignal, ATransferOrConversionStillRunningStopsTheRunNamingIt) {
  struct Case {
    const char* what;
    void (*start)();
    const char* says;
  };
  const Case cases[] = {
      {"a frame on the wire",
       [] {
         SPI1BRG = 100;
         SPI1CON = SPI1CONbits.ON.mask | SPI1CONbits.MSTEN.mask;
         SPI1BUF = 0xA5;
       },
       "sleep entered while SPI1 is shifting a frame"},
      {"a sample being taken",
       [] {
         AD1CON3 = 0x0F01;
         AD1CON1 = 0x00E0;
         AD1CON1SET = AD1CON1bits.ON.mask;
         AD1CON1SET = AD1CON1bits.SAMP.mask;
       },
       "sleep entered while ADC1 samples or converts"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    c.start();
    SYSKEY = 0xAA996655u;
    SYSKEY = 0x556699AAu;
    OSCCONSET = OSCCONbits.SLPEN.mask;
    SYSKEY = 0;
    IEC0SET = IEC0bits.T5IE.mask;  // something that could wake it
    try {
      board.wait_instruction();
      ADD_FAILURE() << "slept";
    } catch (const kestrel::board::BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
