// Input capture 1: which edges its modes capture, the timer it latches, the four-entry FIFO
// with ICBNE and ICOV, the interrupt on every n-th capture, and ReadCapture1 over it.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/input_capture.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::InputCapture1;

namespace {

constexpr std::uint32_t kIcbne = 1u << 3;
constexpr std::uint32_t kIcov = 1u << 4;
constexpr std::uint32_t kIc1if = 1u << 6;
constexpr std::uint32_t kIc1eif = 1u << 5;

class InputCapture : public ::testing::Test {
 protected:
  void SetUp() override {
    board.pins().b(13).drive_external(true);  // the line rests high
    IC1R = 3;                                  // RPB13
  }

  // Timer 2 (ictmr) or Timer 3 free-running at 1:prescale; remembers when it started.
  void start_timer(bool timer2, std::uint32_t tckps) {
    if (timer2) {
      T2CON = tckps << 4;
      TMR2 = 0;
      PR2 = 0xFFFF;
      T2CONSET = 0x8000;
    } else {
      T3CON = tckps << 4;
      TMR3 = 0;
      PR3 = 0xFFFF;
      T3CONSET = 0x8000;
    }
    timer_start = board.now();
  }

  void edge_at(Cycles at, bool level) {
    board.scheduler().advance(at - board.now());
    board.pins().b(13).drive_external(level);
  }

  std::vector<std::uint32_t> drain() {
    std::vector<std::uint32_t> values;
    while (IC1CON & kIcbne) values.push_back(IC1BUF);
    return values;
  }

  Board board;
  Cycles timer_start = 0;
};

// ---- Modes --------------------------------------------------------------------------------

struct ModeCase {
  const char* name;
  std::uint32_t con;                // IC1CON without ON and ICTMR
  std::vector<int> captured_edges;  // indexes into 32 alternating edges, falling first
  int interrupts;
};

// 32 edges, alternating and starting with a falling one (the line rests high): even indexes
// fall, odd ones rise. Rising edge number n (1-based) is index 2n - 1.
std::vector<int> every(int first, int step) {
  std::vector<int> v;
  for (int i = first; i < 32; i += step) v.push_back(i);
  return v;
}

void PrintTo(const ModeCase& c, std::ostream* os) { *os << c.name; }

class Modes : public InputCapture, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(Modes, CaptureTheEdgesTheModeSelects) {
  const ModeCase& c = GetParam();
  start_timer(true, 0);  // 1:1, so a capture is the edge's cycle since the start
  IC1CON = 0x8080u | c.con;  // on, Timer 2
  std::vector<int> captured;
  std::vector<std::uint32_t> expected_values;
  std::uint32_t flags = 0;
  for (int i = 0; i < 32; ++i) {
    const Cycles at = timer_start + 1000 + 700 * static_cast<Cycles>(i);
    edge_at(at, i % 2 == 1);
    if (IFS0 & kIc1if) {
      ++flags;
      IFS0CLR = kIc1if;
    }
    const auto values = drain();
    ASSERT_LE(values.size(), 1u);
    if (!values.empty()) {
      captured.push_back(i);
      EXPECT_EQ(values[0], static_cast<std::uint32_t>(at - timer_start) & 0xFFFFu) << "edge " << i;
    }
  }
  EXPECT_EQ(captured, c.captured_edges);
  EXPECT_EQ(flags, static_cast<std::uint32_t>(c.interrupts));
}

INSTANTIATE_TEST_SUITE_P(
    InputCapture, Modes,
    ::testing::Values(ModeCase{"off", 0x0, {}, 0},                        // ICM 000
                      ModeCase{"every_edge", 0x1, every(0, 1), 32},       // 001
                      ModeCase{"every_falling", 0x2, every(0, 2), 16},    // 010
                      ModeCase{"every_rising", 0x3, every(1, 2), 16},     // 011
                      ModeCase{"every_4th_rising", 0x4, every(7, 8), 4},  // 100
                      ModeCase{"every_16th_rising", 0x5, {31}, 1},        // 101
                      ModeCase{"from_falling", 0x6, every(0, 1), 32},     // 110, FEDGE 0
                      ModeCase{"from_rising", 0x206, every(1, 1), 31},    // 110, FEDGE 1
                      ModeCase{"interrupt_only", 0x7, {}, 16},            // 111
                      // ICI: an interrupt every 2nd, 3rd, 4th capture
                      ModeCase{"falling_ici_2", 0x22, every(0, 2), 8},
                      ModeCase{"falling_ici_3", 0x42, every(0, 2), 5},
                      ModeCase{"falling_ici_4", 0x62, every(0, 2), 4}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputCapture, ModuleOffCapturesNothing) {
  start_timer(true, 0);
  IC1CON = 0x0002;  // mode set, ON clear
  edge_at(board.now() + 100, false);
  EXPECT_EQ(IC1CON & kIcbne, 0u);
  EXPECT_EQ(IFS0 & kIc1if, 0u);
}

// ---- Time base ----------------------------------------------------------------------------

struct TimeBaseCase {
  const char* name;
  bool timer2;
  std::uint32_t ictmr;  // IC1CON bit 7
  std::uint32_t tckps;
  std::uint32_t divider;
};

void PrintTo(const TimeBaseCase& c, std::ostream* os) { *os << c.name; }

class TimeBase : public InputCapture, public ::testing::WithParamInterface<TimeBaseCase> {};

TEST_P(TimeBase, CapturesTheSelectedTimersCount) {
  const TimeBaseCase& c = GetParam();
  start_timer(c.timer2, c.tckps);
  IC1CON = 0x8002u | c.ictmr;
  const Cycles at = timer_start + 12'345'678;
  edge_at(at, false);
  const auto values = drain();
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0], static_cast<std::uint32_t>((at - timer_start) / c.divider) & 0xFFFFu);
}

INSTANTIATE_TEST_SUITE_P(InputCapture, TimeBase,
                         ::testing::Values(TimeBaseCase{"timer2_256", true, 0x80, 7, 256},
                                           TimeBaseCase{"timer2_8", true, 0x80, 3, 8},
                                           TimeBaseCase{"timer3_256", false, 0x00, 7, 256},
                                           TimeBaseCase{"timer3_1_wraps", false, 0x00, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(InputCapture, ATimerThatIsOffIsCapturedWhereItStands) {
  T2CON = 0;
  TMR2 = 1234;
  IC1CON = 0x8082;
  edge_at(board.now() + 5000, false);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{1234});
}

TEST_F(InputCapture, ThirtyTwoBitCapturesAreRefused) {
  EXPECT_THROW(IC1CON = 0x8182, BoardError);
}

// ---- FIFO ---------------------------------------------------------------------------------

TEST_F(InputCapture, TheFifoKeepsFourCapturesOldestFirst) {
  start_timer(true, 0);
  IC1CON = 0x8082;
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 4; ++i) {
    const Cycles at = timer_start + 100 + 1000 * static_cast<Cycles>(i);
    edge_at(at, false);
    edge_at(at + 500, true);
    expected.push_back(static_cast<std::uint32_t>(at - timer_start));
  }
  EXPECT_EQ(IC1CON & (kIcbne | kIcov), kIcbne);
  EXPECT_EQ(drain(), expected);
  EXPECT_EQ(IC1CON & kIcbne, 0u);
  EXPECT_EQ(static_cast<std::uint32_t>(IC1BUF), 0u) << "an empty FIFO reads 0";
}

// A debugger's peek (Bus::peek) shows the oldest capture and takes none, at no cost in time.
TEST_F(InputCapture, APeekAtIc1bufShowsTheOldestCaptureAndTakesNone) {
  start_timer(true, 0);
  IC1CON = 0x8082;
  std::vector<std::uint32_t> expected;
  for (int i = 0; i < 2; ++i) {
    const Cycles at = timer_start + 100 + 1000 * static_cast<Cycles>(i);
    edge_at(at, false);
    edge_at(at + 500, true);
    expected.push_back(static_cast<std::uint32_t>(at - timer_start));
  }
  const std::uint32_t ic1buf = kestrel::board::Bus::address_of("IC1BUF");
  const Cycles now = board.now();
  EXPECT_EQ(board.bus().peek(ic1buf), expected[0]);
  EXPECT_EQ(board.bus().peek(ic1buf), expected[0]);
  EXPECT_EQ(board.now(), now);
  EXPECT_EQ(drain(), expected);
  EXPECT_EQ(board.bus().peek(ic1buf), 0u) << "an empty FIFO reads 0";
}

TEST_F(InputCapture, AFifthCaptureOverflowsAndIsLostUntilTheFifoIsReadEmpty) {
  start_timer(true, 0);
  IC1CON = 0x8082;
  auto fall_at = [&](Cycles offset) {
    edge_at(timer_start + offset, false);
    edge_at(timer_start + offset + 10, true);
  };
  for (Cycles offset : {100, 200, 300, 400}) fall_at(offset);
  IFS0CLR = kIc1if;
  fall_at(500);  // the fifth: not recorded
  EXPECT_EQ(IC1CON & (kIcbne | kIcov), kIcbne | kIcov);
  EXPECT_EQ(IFS0 & kIc1eif, kIc1eif) << "the error request";
  EXPECT_EQ(IFS0 & kIc1if, 0u) << "a lost capture is no capture event";

  // Reading part of the FIFO does not end the overflow: captures stay lost.
  EXPECT_EQ(static_cast<std::uint32_t>(IC1BUF), 100u);
  fall_at(600);
  EXPECT_EQ(IC1CON & kIcov, kIcov);
  EXPECT_EQ(drain(), (std::vector<std::uint32_t>{200, 300, 400}));
  EXPECT_EQ(IC1CON & (kIcbne | kIcov), 0u) << "read empty, the overflow is over";

  fall_at(700);
  EXPECT_EQ(drain(), std::vector<std::uint32_t>{700});
  EXPECT_EQ(IFS0 & kIc1if, kIc1if);
  const auto& ic = board.device<InputCapture1>();
  EXPECT_EQ(ic.captures(), 5u);
  EXPECT_EQ(ic.lost(), 2u);
}

TEST_F(InputCapture, TurningTheModuleOffEmptiesTheFifoAndClearsTheOverflow) {
  start_timer(true, 0);
  IC1CON = 0x8082;
  for (int i = 0; i < 6; ++i) {
    edge_at(board.now() + 100, false);
    edge_at(board.now() + 100, true);
  }
  EXPECT_EQ(IC1CON & (kIcbne | kIcov), kIcbne | kIcov);
  IC1CONCLR = 0x8000;
  EXPECT_EQ(IC1CON & (kIcbne | kIcov), 0u);
  IC1CONSET = 0x8000;
  edge_at(board.now() + 100, false);
  EXPECT_EQ(drain().size(), 1u);
}

TEST_F(InputCapture, ReadCapture1CopiesWhatWaitsOldestFirstAndNothingMore) {
  start_timer(true, 0);
  IC1CON = 0x8082;
  for (Cycles offset : {1000, 2000, 3000}) {
    edge_at(timer_start + offset, false);
    edge_at(timer_start + offset + 10, true);
  }
  std::int32_t buffer[32];
  for (auto& entry : buffer) entry = -7;
  ReadCapture1(buffer);
  EXPECT_EQ(buffer[0], 1000);
  EXPECT_EQ(buffer[1], 2000);
  EXPECT_EQ(buffer[2], 3000);
  EXPECT_EQ(buffer[3], -7);
  EXPECT_EQ(IC1CON & kIcbne, 0u);
  ReadCapture1(buffer);  // nothing waits: nothing is written
  EXPECT_EQ(buffer[0], 1000);
}

TEST_F(InputCapture, TheInputFollowsPinSelect) {
  start_timer(true, 0);
  IC1R = 2;  // RPA4
  IC1CON = 0x8082;
  edge_at(board.now() + 100, false);  // RB13 is no longer the input
  EXPECT_EQ(IC1CON & kIcbne, 0u);
  board.pins().a(4).drive_external(true);
  board.pins().a(4).drive_external(false);
  EXPECT_EQ(drain().size(), 1u);
  IC1R = 1;  // RPB6, which this package does not have: no input at all
  board.pins().a(4).drive_external(true);
  board.pins().a(4).drive_external(false);
  EXPECT_EQ(IC1CON & kIcbne, 0u);
}

}  // namespace
