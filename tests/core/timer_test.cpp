// Timer B's period matches through changes of its period, prescaler, count and counting, against
// a timer that is counted tick by tick. The board computes the count and schedules only the next
// match, one kept period on from the last; every change must plan the matches afresh.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "board/core/board.h"
#include "board/mcu/timer.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Timer2;
namespace reg = kestrel::board::reg;

namespace {

constexpr std::uint32_t kPrescale[8] = {1, 2, 4, 8, 16, 32, 64, 256};

// The timer as the data sheet describes it, one prescaled tick at a time: the count goes from PR
// back to 0 (a period match), and a count above PR runs on to 0xFFFF and rolls over to 0.
struct TickedTimer {
  bool on = false;
  std::uint32_t count = 0;
  std::uint32_t pr = 0xFFFF;
  std::uint32_t prescale = 1;
  Cycles last_tick = 0;
  std::vector<Cycles> matches;

  void run_to(Cycles t) {
    while (on && last_tick + prescale <= t) {
      last_tick += prescale;
      if (count == pr) {
        count = 0;
        matches.push_back(last_tick);
      } else {
        count = (count + 1) & 0xFFFFu;
      }
    }
  }
};

enum class What { kPeriod, kPrescale, kCount, kOff, kOn };
struct Step {
  Cycles at;  // a multiple of 256, so a whole number of ticks at every prescaler
  What what;
  std::uint32_t value;
};
struct Case {
  const char* name;
  std::uint32_t tckps;
  std::uint32_t pr;
  std::vector<Step> steps;
  Cycles end;
};

TEST(TimerB, PeriodMatchesFollowEveryChangeLikeATickedTimer) {
  const Case cases[] = {
      {"a steady period", 0, 99, {}, 5000},
      {"a steady period at 1:8", 3, 9, {}, 5000},
      {"the period lengthened mid-period", 0, 99, {{1024, What::kPeriod, 300}}, 6000},
      {"the period shortened below the count: on to 0xFFFF first", 0, 999, {{1536, What::kPeriod, 99}},
       0x10000 + 8000},
      {"the period shortened at a match", 0, 255, {{2048, What::kPeriod, 63}}, 6000},
      {"the prescaler changed twice", 0, 49, {{1024, What::kPrescale, 3}, {4096, What::kPrescale, 7}}, 60000},
      {"the count written below and above the period", 2, 40,
       {{1280, What::kCount, 10}, {2560, What::kCount, 0xFFF0}, {3072, What::kCount, 40}}, 9000},
      {"off and on again", 1, 30, {{768, What::kOff, 0}, {2048, What::kOn, 0}}, 5000},
      {"off, a new period and prescaler, on", 0, 30,
       {{512, What::kOff, 0}, {768, What::kPeriod, 7}, {1024, What::kPrescale, 4}, {1280, What::kOn, 0}}, 8000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Board board;
    Timer2& timer = board.device<Timer2>();
    std::vector<Cycles> matches;
    timer.on_period([&](Cycles at) { matches.push_back(at); });
    TickedTimer ticked;
    std::uint32_t con = reg::T2CON::TCKPS.put(0, c.tckps);
    const auto write = [&](std::uint32_t pa, std::uint32_t value) { board.bus().write(pa, value); };
    write(reg::PR2::pa, c.pr);
    write(reg::T2CON::pa, con |= reg::T2CON::ON.mask());
    ticked = TickedTimer{true, 0, c.pr, kPrescale[c.tckps], board.now(), {}};
    for (const Step& s : c.steps) {
      board.scheduler().advance(s.at - board.now());
      ticked.run_to(s.at);
      switch (s.what) {
        case What::kPeriod:
          write(reg::PR2::pa, s.value);
          ticked.pr = s.value;
          break;
        case What::kPrescale:
          write(reg::T2CON::pa, con = reg::T2CON::TCKPS.put(con, s.value));
          ticked.prescale = kPrescale[s.value];
          ticked.last_tick = s.at;
          break;
        case What::kCount:
          write(reg::TMR2::pa, s.value);
          ticked.count = s.value;
          ticked.last_tick = s.at;
          break;
        case What::kOff:
          write(reg::T2CON::pa, con &= ~reg::T2CON::ON.mask());
          ticked.on = false;
          break;
        case What::kOn:
          write(reg::T2CON::pa, con |= reg::T2CON::ON.mask());
          ticked.on = true;
          ticked.last_tick = s.at;
          break;
      }
    }
    board.scheduler().advance(c.end - board.now());
    ticked.run_to(c.end);
    EXPECT_EQ(matches, ticked.matches);
    EXPECT_EQ(timer.value(), ticked.count) << "TMR2 at the end";
    EXPECT_FALSE(matches.empty());
  }
}

}  // namespace
