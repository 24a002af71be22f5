// The cooperative thread operations, as one table of behaviours.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "board/core/board.h"
#include "board/core/costs.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
namespace cost = kestrel::board::cost;

namespace {

int g_step;
int g_starts;
int g_child_calls;
bool g_condition;

char yield_twice(struct pt* pt) {
  PT_BEGIN(pt);
  g_step = 1;
  PT_YIELD_UNTIL(pt, g_condition);
  g_step = 2;
  PT_YIELD_UNTIL(pt, g_condition);
  g_step = 3;
  PT_END(pt);
}

char timed(struct pt* pt, std::uint32_t ms) {
  PT_BEGIN(pt);
  g_step = 1;
  PT_YIELD_MSEC(pt, ms);
  g_step = 2;
  PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

char exits_after_one_yield(struct pt* pt) {
  PT_BEGIN(pt);
  ++g_starts;
  PT_YIELD_UNTIL(pt, 1);
  PT_EXIT(pt);
  PT_END(pt);
}

char child_exits_at_once(struct pt* pt) {
  PT_BEGIN(pt);
  ++g_child_calls;
  PT_EXIT(pt);
  PT_END(pt);
}

char child_yields_once(struct pt* pt) {
  PT_BEGIN(pt);
  ++g_child_calls;
  PT_YIELD_UNTIL(pt, 1);
  PT_EXIT(pt);
  PT_END(pt);
}

struct pt g_child;
char (*g_child_fn)(struct pt*) = child_exits_at_once;

char parent(struct pt* pt) {
  PT_BEGIN(pt);
  g_step = 1;
  PT_SPAWN(pt, &g_child, g_child_fn(&g_child));
  g_step = 2;
  PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

char returns(struct pt*, char code) { return code; }

struct Case {
  const char* behaviour;
  std::function<void()> check;
};

TEST(Threads, Behaviours) {
  Board board;  // yields are charged to the board's clock
  static struct pt p;  // control blocks are static, as in the images
  const Case cases[] = {
      {"a yield whose condition already holds still yields once",
       [&] {
         PT_INIT(&p);
         g_condition = true;
         EXPECT_EQ(yield_twice(&p), PT_YIELDED);
         EXPECT_EQ(g_step, 1);
         EXPECT_EQ(yield_twice(&p), PT_YIELDED);  // past the first, stopped at the second
         EXPECT_EQ(g_step, 2);
       }},
      {"a false condition keeps the thread at its yield",
       [&] {
         PT_INIT(&p);
         g_condition = false;
         EXPECT_EQ(yield_twice(&p), PT_YIELDED);
         EXPECT_EQ(yield_twice(&p), PT_YIELDED);
         EXPECT_EQ(g_step, 1);
         g_condition = true;
         EXPECT_EQ(yield_twice(&p), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
       }},
      {"a deadline that wrapped ends at the next call",
       [&] {
         PT_INIT(&p);
         time_tick_millsec = 0xFFFFFFF0u;
         EXPECT_EQ(timed(&p, 0x20), PT_YIELDED);
         EXPECT_EQ(g_step, 1);
         EXPECT_EQ(timed(&p, 0x20), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
       }},
      {"a timed yield of 0 yields exactly one pass",
       [&] {
         PT_INIT(&p);
         time_tick_millsec = 5;
         EXPECT_EQ(timed(&p, 0), PT_YIELDED);
         EXPECT_EQ(g_step, 1);
         EXPECT_EQ(timed(&p, 0), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
       }},
      {"a timed yield waits for the counter to reach its deadline",
       [&] {
         PT_INIT(&p);
         time_tick_millsec = 100;
         EXPECT_EQ(timed(&p, 3), PT_YIELDED);
         time_tick_millsec = 102;
         EXPECT_EQ(timed(&p, 3), PT_YIELDED);
         EXPECT_EQ(g_step, 1);
         time_tick_millsec = 103;
         EXPECT_EQ(timed(&p, 3), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
       }},
      {"after PT_EXIT the block reads 0 and the body restarts",
       [&] {
         PT_INIT(&p);
         g_starts = 0;
         EXPECT_EQ(exits_after_one_yield(&p), PT_YIELDED);
         EXPECT_EQ(exits_after_one_yield(&p), PT_EXITED);
         EXPECT_EQ(p.lc, nullptr);
         EXPECT_EQ(exits_after_one_yield(&p), PT_YIELDED);
         EXPECT_EQ(g_starts, 2);
       }},
      {"a child that exits on its first call lets the parent go on in the same call",
       [&] {
         PT_INIT(&p);
         g_child_fn = child_exits_at_once;
         g_child_calls = 0;
         EXPECT_EQ(parent(&p), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
         EXPECT_EQ(g_child_calls, 1);
       }},
      {"a parent waits while its child yields, and resets the child only once",
       [&] {
         PT_INIT(&p);
         g_child_fn = child_yields_once;
         g_child_calls = 0;
         EXPECT_EQ(parent(&p), PT_WAITING);
         EXPECT_EQ(g_step, 1);
         EXPECT_EQ(parent(&p), PT_YIELDED);
         EXPECT_EQ(g_step, 2);
         EXPECT_EQ(g_child_calls, 1);
       }},
      {"PT_SCHEDULE is true until the thread exits",
       [&] {
         EXPECT_TRUE(PT_SCHEDULE(returns(&p, PT_WAITING)));
         EXPECT_TRUE(PT_SCHEDULE(returns(&p, PT_YIELDED)));
         EXPECT_FALSE(PT_SCHEDULE(returns(&p, PT_EXITED)));
       }},
      {"each yield costs the board one thread yield's cycles, and the statements around it none",
       [&] {
         // Identical yields with nothing in between would be skipped over (idle_passes.h).
         board.set_idle_skipping(false);
         struct Run {
           const char* what;
           std::function<void()> calls;
           int yields;
         };
         const Run runs[] = {
             {"ten calls held at a false condition", [] {
                PT_INIT(&p);
                g_condition = false;
                for (int i = 0; i < 10; ++i) yield_twice(&p);
              }, 10},
             {"a condition that holds still yields once per statement", [] {
                PT_INIT(&p);
                g_condition = true;
                yield_twice(&p);
                yield_twice(&p);
                EXPECT_EQ(yield_twice(&p), PT_ENDED);  // the end does not yield
              }, 2},
             {"an exit yields", [] {
                PT_INIT(&p);
                exits_after_one_yield(&p);
                exits_after_one_yield(&p);
              }, 2},
             {"a child that exits at once: its exit, then the parent's yield", [] {
                PT_INIT(&p);
                g_child_fn = child_exits_at_once;
                parent(&p);
              }, 2},
             {"a parent waiting on its child does not yield itself", [] {
                PT_INIT(&p);
                g_child_fn = child_yields_once;
                parent(&p);
              }, 1},
         };
         for (const Run& run : runs) {
           SCOPED_TRACE(run.what);
           const Cycles before = board.now();
           run.calls();
           EXPECT_EQ(board.now() - before, static_cast<Cycles>(run.yields) * cost::kThreadYield);
         }
         board.set_idle_skipping(true);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.behaviour);
    c.check();
  }
}

char wait_ms(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 10);
  g_step = 2;
  PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

// Taken against the running tick, a wait of 10 ms lasts between 9 and 10 tick periods before
// its condition first holds, wherever in a period the statement is reached.
TEST(Threads, ATimedWaitLastsBetweenMsMinusOneAndMsTickPeriods) {
  constexpr Cycles kTick = 40001;
  for (Cycles phase : {Cycles{0}, Cycles{1}, kTick / 3, kTick / 2, kTick - 100, kTick - 1}) {
    SCOPED_TRACE(phase);
    Board board;
    PT_setup();
    INTEnableSystemMultiVectoredInt();
    while (time_tick_millsec < 2) kestrel_nop();
    const Cycles tick = board.now();
    while (board.now() < tick + phase) kestrel_nop();
    static struct pt p;
    PT_INIT(&p);
    g_step = 0;
    const Cycles start = board.now();
    wait_ms(&p);
    while (g_step != 2) wait_ms(&p);
    const Cycles waited = board.now() - start;
    EXPECT_GE(waited, 9 * kTick);
    EXPECT_LE(waited, 10 * kTick + 200);  // plus the pass that notices it
  }
}

}  // namespace
