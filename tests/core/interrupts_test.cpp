// The interrupt controller's rules as the CPU takes requests at instrumented points.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/core/board.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;

namespace {

std::vector<std::string> g_log;

// Vectors used here, with their request numbers: IC1 (vector 5, request 6), Timer 2 (8, 9),
// Timer 3 (12, 14), Timer 5 (20, 24).
void set_priority(int vector, int priority, int sub) {
  INTSetVectorPriority(static_cast<INT_VECTOR>(vector), static_cast<INT_PRIORITY>(priority));
  INTSetVectorSubPriority(static_cast<INT_VECTOR>(vector), static_cast<INT_SUB_PRIORITY>(sub));
}

void ic1_handler() {
  g_log.push_back("IC1");
  IFS0CLR = 1u << 6;
}
void t2_handler() {
  g_log.push_back("T2");
  IFS0CLR = 1u << 9;
}
void t3_handler() {
  g_log.push_back("T3");
  IFS0CLR = 1u << 14;
}
void t5_handler() {
  g_log.push_back("T5");
  IFS0CLR = 1u << 24;
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    board.cpu().bind(5, 2, ic1_handler);
    board.cpu().bind(8, 2, t2_handler);
    board.cpu().bind(12, 2, t3_handler);
    board.cpu().bind(20, 2, t5_handler);
    INTDisableInterrupts();
    INTCONSET = 1u << 12;  // multi-vector
    IEC0SET = (1u << 6) | (1u << 9) | (1u << 14) | (1u << 24);
  }
  void raise_and_run(std::uint32_t flags) {
    IFS0SET = flags;
    INTEnableInterrupts();
  }
  Board board;
};

struct OrderCase {
  const char* what;
  int prio_ic1, sub_ic1, prio_t2, sub_t2, prio_t5, sub_t5;
  std::vector<std::string> order;
};

TEST_F(Interrupts, TheBestPendingRequestGoesFirst) {
  const OrderCase cases[] = {
      {"highest priority first", 2, 0, 3, 0, 5, 0, {"T5", "T2", "IC1"}},
      {"then highest sub-priority", 4, 1, 4, 3, 4, 2, {"T2", "T5", "IC1"}},
      {"then the lower vector", 4, 0, 4, 0, 4, 0, {"IC1", "T2", "T5"}},
      {"priority 0 is never taken", 0, 0, 2, 0, 0, 3, {"T2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    INTDisableInterrupts();
    g_log.clear();
    IFS0CLR = 0xFFFFFFFFu;
    set_priority(5, c.prio_ic1, c.sub_ic1);
    set_priority(8, c.prio_t2, c.sub_t2);
    set_priority(20, c.prio_t5, c.sub_t5);
    raise_and_run((1u << 6) | (1u << 9) | (1u << 24));
    EXPECT_EQ(g_log, c.order);
  }
}

TEST_F(Interrupts, AFlagRaisedAgainWhilePendingIsOneInterrupt) {
  set_priority(20, 2, 0);
  IFS0SET = 1u << 24;
  IFS0SET = 1u << 24;
  board.intc().raise(24);
  INTEnableInterrupts();
  kestrel_nop();
  EXPECT_EQ(g_log, std::vector<std::string>{"T5"});
}

// A level-2 handler that raises more requests while it runs.
void busy_level2_handler() {
  g_log.push_back("T2 begin");
  IFS0SET = (1u << 24) | (1u << 6);  // Timer 5 at level 2, IC1 at level 1: both must wait
  IFS0SET = 1u << 14;                // Timer 3 at level 4: pre-empts at once
  kestrel_nop();
  g_log.push_back("T2 end");
  IFS0CLR = 1u << 9;
}

TEST_F(Interrupts, AHandlerIsPreemptedOnlyByHigherLevels) {
  board.cpu().bind(8, 2, busy_level2_handler);
  set_priority(5, 1, 0);
  set_priority(8, 2, 0);
  set_priority(12, 4, 0);
  set_priority(20, 2, 3);  // a higher sub-priority does not pre-empt either
  raise_and_run(1u << 9);
  const std::vector<std::string> expected = {"T2 begin", "T3", "T2 end", "T5", "IC1"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(board.cpu().level(), 0);
}

TEST_F(Interrupts, NothingIsTakenWhileDisabledOrOutsideMultiVectorMode) {
  set_priority(20, 2, 0);
  IFS0SET = 1u << 24;
  kestrel_nop();
  EXPECT_TRUE(g_log.empty());
  INTCONCLR = 1u << 12;
  INTEnableInterrupts();
  kestrel_nop();
  EXPECT_TRUE(g_log.empty());
  INTCONSET = 1u << 12;
  EXPECT_EQ(g_log, std::vector<std::string>{"T5"});
}

TEST_F(Interrupts, DisableReturnsThePreviousStateForRestore) {
  INTEnableInterrupts();
  const std::uint32_t was_on = INTDisableInterrupts();
  const std::uint32_t was_off = INTDisableInterrupts();
  EXPECT_EQ(was_on & 1u, 1u);
  EXPECT_EQ(was_off & 1u, 0u);
  INTRestoreInterrupts(was_off);
  EXPECT_FALSE(board.cpu().interrupts_enabled());
  INTRestoreInterrupts(was_on);
  EXPECT_TRUE(board.cpu().interrupts_enabled());
}

TEST_F(Interrupts, ARequestOnAVectorWithoutHandlerStopsTheRun) {
  set_priority(23, 2, 0);  // ADC, vector 23: nothing bound
  IEC0SET = 1u << 28;
  IFS0SET = 1u << 28;
  try {
    INTEnableInterrupts();
    FAIL() << "an unbound vector was taken silently";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("vector 23"), std::string::npos) << e.what();
  }
}

}  // namespace
