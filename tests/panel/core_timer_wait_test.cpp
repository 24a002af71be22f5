// Waits on the core timer (delay_ms, delay_us, kestrel_core_timer_wait_until) moved over in one
// step end as the loop of polls does when every poll is executed: on the same cycle, with the
// same last value, with every device event and every interrupt in between at the same cycle,
// and a handler that writes the core timer moves the end of the wait as it would.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "board/core/board.h"
#include "platform.h"
#include "tft_master.h"
#include "timer2_interrupts.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;

namespace {

enum class Mode {
  kPolls,     // the firmware's own loop of core timer reads, every poll a primitive
  kExecuted,  // kestrel_core_timer_wait_until with idle skipping off
  kSkipped,   // kestrel_core_timer_wait_until with idle skipping on
};

std::vector<std::pair<Cycles, std::uint32_t>> g_handled;  // when Timer 2's handler ran, what it read
bool g_handler_writes = false;

// Timer 2's handler reads the core timer, and on some calls writes it: back (the wait goes on
// longer; not below 0, which would end it) or ahead (it ends sooner).
void t2_handler() {
  const std::uint32_t count = ReadCoreTimer();
  g_handled.emplace_back(Board::current().now(), count);
  if (g_handler_writes && g_handled.size() % 3 == 0 && count > 2500u) WriteCoreTimer(count - 2500u);
  if (g_handler_writes && g_handled.size() % 5 == 0) WriteCoreTimer(count + 4000u);
  IFS0CLR = 1u << 9;
}

std::uint32_t wait_until(Mode mode, std::uint32_t target) {
  if (mode != Mode::kPolls) return kestrel_core_timer_wait_until(target);
  std::uint32_t count;
  do {
    count = ReadCoreTimer();
  } while (count < target);
  return count;
}

struct Outcome {
  std::vector<std::pair<Cycles, std::uint32_t>> waits;  // when each wait ended, what it read last
  std::vector<std::pair<Cycles, std::uint32_t>> handled;
  std::vector<Cycles> ticks;
  std::uint64_t skipped = 0;
  bool operator==(const Outcome&) const = default;
};

Outcome run(Mode mode) {
  Board board;
  board.set_idle_skipping(mode == Mode::kSkipped);
  g_handled.clear();
  g_handler_writes = true;
  Outcome out;
  // An unrelated device event at odd moments, most of them inside a wait.
  Event tick([&] {
    out.ticks.push_back(board.now());
    board.scheduler().schedule_in(tick, 997);
  });
  board.scheduler().schedule(tick, 101);
  start_timer2_interrupts(board, 7920, t2_handler);
  auto note = [&](std::uint32_t last) { out.waits.emplace_back(board.now(), last); };
  // From a reset core timer, as the display drivers wait: targets below, at and past the first
  // poll's value, short ones between two events and long ones across many interrupts.
  for (std::uint32_t target : {0u, 1u, 2u, 3u, 7u, 480u, 1000u, 20000u, 123457u, 400000u}) {
    WriteCoreTimer(0);
    note(wait_until(mode, target));
  }
  // From wherever the core timer stands, and through the firmware's own delays.
  note(wait_until(mode, ReadCoreTimer() + 5000u));
  // delay_ms and delay_us are the reset and the wait; what they read last is read once more.
  struct Delay {
    void (*delay)(std::uint32_t);
    std::uint32_t ticks_a_unit;
    std::uint32_t units;
  };
  for (const Delay& d : {Delay{delay_ms, 20000u, 0u}, Delay{delay_ms, 20000u, 1u}, Delay{delay_ms, 20000u, 3u},
                         Delay{delay_us, 20u, 1u}, Delay{delay_us, 20u, 10u}, Delay{delay_us, 20u, 333u}}) {
    if (mode == Mode::kPolls) {
      WriteCoreTimer(0);
      wait_until(mode, d.units * d.ticks_a_unit);
    } else {
      d.delay(d.units);
    }
    note(ReadCoreTimer());
  }
  // Around the wrap of the core timer (the handler leaves it alone here): a wait that starts
  // above its target ends on its first poll, one whose first poll reads 0 goes on from there.
  g_handler_writes = false;
  for (auto [start, target] : std::vector<std::pair<std::uint32_t, std::uint32_t>>{
           {0xFFFFFF00u, 0xFFFFFFF0u}, {0xFFFFFFF0u, 0x10u}, {0xFFFFFFFFu, 5u}, {0xFFFFFFFEu, 0xFFFFFFFFu}}) {
    WriteCoreTimer(start);
    note(wait_until(mode, target));
  }
  // With interrupts off, a pending interrupt waits until they are on again.
  INTDisableInterrupts();
  WriteCoreTimer(0);
  note(wait_until(mode, 30000u));
  INTEnableInterrupts();
  note(ReadCoreTimer());
  board.scheduler().cancel(tick);
  out.handled = g_handled;
  out.skipped = board.cpu().skipped_core_timer_polls();
  return out;
}

TEST(CoreTimerWait, MovingOverThePollsEndsEveryWaitOnTheSameCycleWithTheSameValue) {
  const Outcome polls = run(Mode::kPolls);
  const Outcome executed = run(Mode::kExecuted);
  Outcome skipped = run(Mode::kSkipped);
  EXPECT_EQ(polls.skipped, 0u);
  EXPECT_EQ(executed.skipped, 0u);
  EXPECT_GT(skipped.skipped, 100000u) << "the polls of the waits were not moved over";
  ASSERT_GT(polls.handled.size(), 100u) << "the waits saw the interrupts";
  EXPECT_EQ(polls, executed);
  skipped.skipped = 0;
  EXPECT_EQ(polls.waits, skipped.waits);
  EXPECT_EQ(polls.handled, skipped.handled);
  EXPECT_EQ(polls.ticks, skipped.ticks);
  EXPECT_EQ(polls, skipped);
}

TEST(CoreTimerWait, EveryPollRunsWithAnAccessObserver) {
  Board board;
  board.set_access_observer([](std::uint32_t, bool, std::uint32_t) {});
  WriteCoreTimer(0);
  const Cycles start = board.now();
  EXPECT_EQ(kestrel_core_timer_wait_until(1000u), 1000u);
  EXPECT_EQ(board.now() - start, 1000u * kestrel::board::cost::kCoreTimerRead);
  EXPECT_EQ(board.cpu().skipped_core_timer_polls(), 0u);
}

}  // namespace
