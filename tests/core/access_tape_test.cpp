// The limit benchmark's tape: a run replayed with no board takes the recorded path exactly,
// interrupts (nested ones too) included, and a replay that leaves the recorded path stops. A wait
// on the core timer replays with the handlers taken inside it, whether its polls were moved over
// or each executed.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/core/access_tape.h"
#include "board/core/board.h"
#include "board/core/costs.h"
#include "platform.h"

using kestrel::board::AccessTape;
using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
namespace cost = kestrel::board::cost;

namespace {

std::vector<std::uint32_t> g_seen;  // what the "firmware" saw, in order

// IC1 (vector 5, request 6) at priority 2 raises Timer 2's request (vector 8, request 9) at
// priority 5, which therefore runs inside it.
void t2_handler() {
  g_seen.push_back(0x7200000u | (ReadCoreTimer() & 0xFFFFu));
  IFS0CLR = 1u << 9;
}
void ic1_handler() {
  g_seen.push_back(0x1C10000u | (ReadCoreTimer() & 0xFFFFu));
  IFS0SET = 1u << 9;
  g_seen.push_back(IFS0);
  IFS0CLR = 1u << 6;
}

void routine() {
  INTDisableInterrupts();
  INTCONSET = 1u << 12;  // multi-vector
  IPC1SET = 2u << 10;    // IC1: priority 2
  IPC2SET = 5u << 2;     // Timer 2: priority 5
  IEC0SET = (1u << 6) | (1u << 9);
  INTEnableInterrupts();
  for (int i = 0; i < 3; ++i) {
    g_seen.push_back(ReadCoreTimer());
    IFS0SET = 1u << 6;  // taken after this write, with Timer 2's inside it
    g_seen.push_back(IFS0);
  }
  kestrel_nop();  // the tape's last entry: the replay ends here
}

void another_routine() {
  g_seen.push_back(IFS1);  // not what the tape recorded first
}

TEST(AccessTape, AReplayTakesTheRecordedPathWithItsInterruptsAndNothingElse) {
  AccessTape tape;
  std::vector<std::uint32_t> on_board;
  {
    Board board;
    board.cpu().bind(5, 2, ic1_handler);
    board.cpu().bind(8, 5, t2_handler);
    g_seen.clear();
    tape.start_recording();
    routine();
    tape.stop_recording();
    on_board = g_seen;
  }
  ASSERT_EQ(tape.dispatches(), 6u) << "three IC1 interrupts, each with Timer 2's inside";

  g_seen.clear();
  tape.replay(routine);  // no board exists now
  EXPECT_EQ(g_seen, on_board);
  // Every entry but the last (the nop) charged its cost: the set-up (interrupts off, four
  // writes, interrupts on), three loop passes (a core timer read, a write, a read) and three of
  // each handler (IC1: a core timer read, two writes, a read; Timer 2: a core timer read, a write).
  const Cycles setup = 2 * cost::kInterruptMask + 4 * cost::kRegisterWrite;
  const Cycles pass = cost::kCoreTimerRead + cost::kRegisterWrite + cost::kRegisterRead;
  const Cycles ic1 = cost::kCoreTimerRead + 2 * cost::kRegisterWrite + cost::kRegisterRead;
  const Cycles t2 = cost::kCoreTimerRead + cost::kRegisterWrite;
  const Cycles expected = setup + 3 * (pass + ic1 + t2);
  EXPECT_EQ(tape.cycles(), expected);

  g_seen.clear();
  EXPECT_THROW(tape.replay(another_routine), BoardError);
  EXPECT_EQ(AccessTape::active(), nullptr) << "a failed replay leaves no tape behind";
}

// Timer 2 interrupts waits on the core timer; every other time its handler sets the core timer
// back, which makes the wait longer.
void t2_wait_handler() {
  const std::uint32_t count = ReadCoreTimer();
  g_seen.push_back(count);
  if (g_seen.size() % 2 == 0 && count > 700u) WriteCoreTimer(count - 700u);
  IFS0CLR = 1u << 9;
}

void waiting_routine() {
  INTDisableInterrupts();
  INTCONSET = 1u << 12;
  IPC2SET = 4u << 2;
  IEC0SET = 1u << 9;
  PR2 = 3999;
  T2CON = 0x8000u;
  INTEnableInterrupts();
  for (std::uint32_t target : {0u, 10u, 5000u, 60000u}) {
    WriteCoreTimer(0);
    g_seen.push_back(kestrel_core_timer_wait_until(target));
  }
  kestrel_nop();
}

TEST(AccessTape, AWaitOnTheCoreTimerReplaysWithItsHandlersWhetherItsPollsWereMovedOverOrNot) {
  struct Recorded {
    AccessTape tape;
    std::vector<std::uint32_t> seen;
  };
  auto record = [](bool skipping, Recorded& out) {
    Board board;
    board.set_idle_skipping(skipping);
    board.cpu().bind(8, 4, t2_wait_handler);
    g_seen.clear();
    out.tape.start_recording();
    waiting_routine();
    out.tape.stop_recording();
    out.seen = g_seen;
  };
  Recorded executed, skipped;
  record(false, executed);
  record(true, skipped);
  ASSERT_GT(executed.tape.dispatches(), 10u);
  EXPECT_EQ(skipped.seen, executed.seen);
  EXPECT_LT(skipped.tape.size() * 100, executed.tape.size()) << "moved-over polls take no entries";
  for (Recorded* r : {&executed, &skipped}) {
    g_seen.clear();
    r->tape.replay(waiting_routine);
    EXPECT_EQ(g_seen, r->seen);
  }
  EXPECT_EQ(skipped.tape.cycles(), executed.tape.cycles()) << "every poll is charged in the replay";
}

}  // namespace
