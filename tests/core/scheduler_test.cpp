// The event queue's order: time first, then the order of scheduling, whatever the events do to
// the queue while it runs (moving, cancelling, scheduling from inside an event, ending the run).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "board/core/scheduler.h"

using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::Scheduler;

namespace {

// Events named a, b, c, ... that log their name and the clock when they fire; what each does
// besides can be set per case.
class Queue {
 public:
  static constexpr int kEvents = 6;

  Queue() {
    for (int i = 0; i < kEvents; ++i) {
      events_[i] = std::make_unique<Event>([this, i] {
        log.push_back(std::string(1, static_cast<char>('a' + i)) + "@" + std::to_string(clock.now()));
        if (then[i]) then[i]();
      });
    }
  }
  Event& operator[](char name) { return *events_[name - 'a']; }
  std::function<void()>& after(char name) { return then[name - 'a']; }

  Scheduler clock;
  std::vector<std::string> log;

 private:
  std::array<std::unique_ptr<Event>, kEvents> events_;
  std::array<std::function<void()>, kEvents> then;
};

// One scheduling (or, with kCancel, a cancel) at cycle 0.
constexpr Cycles kCancel = ~Cycles{0};
struct Plan {
  char event;
  Cycles at;
};

struct OrderCase {
  const char* what;
  std::vector<Plan> plans;
  std::function<void(Queue&)> handlers;  // what events do besides logging, if anything
  Cycles run_to;
  std::vector<std::string> fired;
};

class SchedulerOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SchedulerOrder, FiresInTimeThenSchedulingOrder) {
  Queue q;
  if (GetParam().handlers) GetParam().handlers(q);
  for (const Plan& plan : GetParam().plans) {
    if (plan.at == kCancel) {
      q.clock.cancel(q[plan.event]);
    } else {
      q.clock.schedule(q[plan.event], plan.at);
    }
  }
  q.clock.advance(GetParam().run_to);
  EXPECT_EQ(q.log, GetParam().fired);
  EXPECT_EQ(q.clock.now(), GetParam().run_to);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerOrder,
    ::testing::Values(
        OrderCase{"earlier cycles first, whatever the order of scheduling",
                  {{'a', 30}, {'b', 10}, {'c', 20}, {'d', 5}},
                  nullptr, 100, {"d@5", "b@10", "c@20", "a@30"}},
        // b becomes the first, c goes behind it at its cycle, d behind a.
        OrderCase{"the same cycle in the order scheduled, also behind and ahead of others",
                  {{'a', 20}, {'b', 10}, {'c', 10}, {'d', 20}, {'e', 10}},
                  nullptr, 100, {"b@10", "c@10", "e@10", "a@20", "d@20"}},
        // a again at its own cycle goes behind b; c moves earlier, b later.
        OrderCase{"an event scheduled again moves, and takes its place at the new cycle last",
                  {{'a', 10}, {'b', 10}, {'c', 40}, {'a', 10}, {'c', 5}, {'b', 50}},
                  nullptr, 100, {"c@5", "a@10", "b@50"}},
        OrderCase{"a cancelled event does not fire, the first one included; twice changes nothing",
                  {{'a', 10}, {'b', 20}, {'c', 30}, {'a', kCancel}, {'c', kCancel}, {'c', kCancel}},
                  nullptr, 100, {"b@20"}},
        OrderCase{"events scheduled by an event fire in the same advance at their own cycles",
                  {{'a', 10}, {'b', 25}},
                  [](Queue& q) {
                    q.after('a') = [&q] {
                      q.clock.schedule_in(q['c'], 15);  // 25, behind b
                      q.clock.schedule_in(q['d'], 5);   // 15, the new first
                      q.clock.schedule(q['e'], 3);      // in the past: now
                    };
                  },
                  100, {"a@10", "e@10", "d@15", "b@25", "c@25"}},
        OrderCase{"an event moves and cancels others while it fires",
                  {{'a', 10}, {'b', 10}, {'c', 20}, {'d', 30}},
                  [](Queue& q) {
                    q.after('a') = [&q, again = true]() mutable {
                      if (!again) return;
                      again = false;
                      q.clock.cancel(q['b']);
                      q.clock.schedule(q['d'], 12);
                      q.clock.schedule(q['a'], 20);  // itself again, behind c
                    };
                    q.after('d') = [&q] { q.clock.cancel(q['c']); };
                  },
                  100, {"a@10", "d@12", "a@20"}},
        OrderCase{"what lies beyond the advance waits", {{'a', 10}, {'b', 51}}, nullptr, 50, {"a@10"}}),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return "Case" + std::to_string(info.index); });

// next_due() bounds the skips over idle passes and busy waits: never after the first event, and
// where the first event was moved later, its old cycle until the clock reaches it, an event fires
// or one is cancelled (scheduler.h).
TEST(Scheduler, TheNextDueCycleFollowsEveryChange) {
  Queue q;
  EXPECT_FALSE(q.clock.has_pending());
  q.clock.schedule(q['a'], 40);
  q.clock.schedule(q['b'], 20);
  EXPECT_EQ(q.clock.next_due(), 20u);
  q.clock.schedule(q['b'], 60);
  EXPECT_EQ(q.clock.next_due(), 20u);
  q.clock.advance(20);  // fires nothing
  EXPECT_TRUE(q.log.empty());
  EXPECT_EQ(q.clock.next_due(), 40u);
  q.clock.schedule(q['c'], 30);
  q.clock.schedule(q['c'], 50);
  EXPECT_EQ(q.clock.next_due(), 30u);
  q.clock.cancel(q['a']);
  EXPECT_EQ(q.clock.next_due(), 50u);
  q.clock.cancel(q['c']);
  EXPECT_EQ(q.clock.next_due(), 60u);
  EXPECT_TRUE(q['b'].pending());
  EXPECT_EQ(q['b'].when(), 60u);
  EXPECT_FALSE(q['a'].pending());
  ASSERT_TRUE(q.clock.jump_to_next_event());
  EXPECT_EQ(q.clock.now(), 60u);
  EXPECT_EQ(q.log, std::vector<std::string>{"b@60"});
  EXPECT_FALSE(q.clock.has_pending());
  EXPECT_FALSE(q.clock.jump_to_next_event());
  EXPECT_EQ(q.clock.now(), 60u);
  EXPECT_EQ(q.clock.fired(), 1u);
}

// The run ends by an exception out of an event (RunEnded); the events after it stay scheduled.
TEST(Scheduler, AnExceptionOutOfAnEventLeavesTheRestQueued) {
  struct Ended {};
  Queue q;
  q.clock.schedule(q['a'], 10);
  q.clock.schedule(q['b'], 10);
  q.clock.schedule(q['c'], 30);
  q.after('a') = [] { throw Ended{}; };
  EXPECT_THROW(q.clock.advance(50), Ended);
  EXPECT_EQ(q.clock.now(), 10u);
  EXPECT_FALSE(q['a'].pending());
  EXPECT_EQ(q.clock.next_due(), 10u);
  q.clock.advance(40);
  EXPECT_EQ(q.log, (std::vector<std::string>{"a@10", "b@10", "c@30"}));
  EXPECT_EQ(q.clock.now(), 50u);
}

// Many events, scheduled again and again at pseudo-random cycles, fire as a plain list sorted
// by (cycle, scheduling order) says they must; with more of them pending at once than the
// queue has room for at first (64), it grows.
TEST(Scheduler, ManyMovingEventsFireInTheOrderOfAReferenceList) {
  for (const int kEvents : {40, 150}) {
    SCOPED_TRACE(kEvents);
    Scheduler clock;
    std::vector<std::unique_ptr<Event>> events;
    std::vector<int> fired;
    for (int i = 0; i < kEvents; ++i) {
      events.push_back(std::make_unique<Event>([&fired, i] { fired.push_back(i); }));
    }
    struct Planned {
      Cycles at;
      std::uint64_t order;
      int event;
    };
    std::vector<Planned> reference;
    std::uint64_t order = 0;
    std::uint32_t seed = 12345;
    auto next = [&seed] {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) & 0xFFFFu;
    };
    for (int step = 0; step < 2000; ++step) {
      const int e = static_cast<int>(next() % kEvents);
      std::erase_if(reference, [e](const Planned& p) { return p.event == e; });
      if (next() % 5 == 0) {
        clock.cancel(*events[e]);
      } else {
        const Cycles at = next() % 64;  // many ties
        clock.schedule(*events[e], at);
        reference.push_back(Planned{at, order++, e});
      }
    }
    std::sort(reference.begin(), reference.end(), [](const Planned& x, const Planned& y) {
      return x.at != y.at ? x.at < y.at : x.order < y.order;
    });
    std::vector<int> expected;
    for (const Planned& p : reference) expected.push_back(p.event);
    clock.advance(100);
    EXPECT_EQ(fired, expected);
  }
}

}  // namespace
