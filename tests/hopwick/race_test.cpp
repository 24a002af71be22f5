// The game tick and the main loop's hit handling never interleave: a tick that falls due while
// checkCollision erases a hit mole waits until the hit is complete, and then draws its own
// update. The board takes interrupts between register writes, so without the guard the tick's
// drawing lands in the middle of the erase.
//
// Built twice: against the image's firmware (the guard on: nothing interleaves) and against a
// build with HOPWICK_TICK_GUARD=0 (the guard off: the same cases must show the race), so the test
// is known to fail when the guard is removed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/mcu/timer.h"
#include "board/parts/ili9341_parallel.h"
#include "hopwick_board.h"

#ifndef HOPWICK_TICK_GUARD
#define HOPWICK_TICK_GUARD 1
#endif

using kestrel::board::Cycles;
using kestrel::board::Timer2;
using kestrel::test::HopwickBoard;
using kestrel::test::kMs;

namespace {

struct Outcome {
  bool tick_due_inside = false;  // the tick's period ended while checkCollision ran
  int body_left = 0;             // pixels of the hit mole's head still on the screen
  std::string time_shown, hits_shown;
  std::uint64_t strobes_ignored = 0;
  int mixed_frames = 0;          // chip-select frames with strobes from both contexts
  bool clean() const {
    return body_left == 0 && time_shown == "6" && hits_shown == "1" && strobes_ignored == 0 &&
           mixed_frames == 0;
  }
};

// A running game with one mole at (160, 120); a tick due `lead` timer counts after the hit
// begins, with the time field to redraw; the hit; then 10 ms for the tick to finish.
Outcome hit_with_tick_due(std::uint32_t lead) {
  HopwickBoard hw;
  hw.start_panel();
  for (int i = 0; i < 16; ++i) {
    mole_x[i] = 0;
    mole_y[i] = 0;
    mole_time[i] = 1000;
  }
  game_running = 1;
  sys_time_seconds = 5;
  sys_time_prev = 5;
  hits = 0;
  hits_text = 0;
  misses = 0;
  misses_text = 0;
  drawMole(160, 120);
  mole_x[0] = 160;
  mole_y[0] = 120;
  mole_time[0] = 5;
  num_moles = 1;

  // Which context strobes each byte, frame by frame.
  struct Strobe {
    int frame;
    bool in_handler;
  };
  std::vector<Strobe> strobes;
  int frame = 0;
  auto& board = hw.board;
  board.pins().b(14).on_change([&](bool level) {
    if (!level) ++frame;
  });
  board.pins().b(10).on_change([&](bool level) {
    if (level && !board.pins().b(14).level()) strobes.push_back({frame, board.cpu().in_handler()});
  });

  initTimers();
  INTEnableSystemMultiVectoredInt();
  Timer2& t2 = board.device<Timer2>();
  const std::uint32_t period = t2.period_register() + 1;
  // Ticks come and go (nothing to draw) until the next one is due `lead` counts from now.
  while (t2.value() != period - lead) kestrel_nop();
  const Cycles due = board.now() + Cycles{lead} * t2.cycles_per_tick();
  sys_time_seconds = 6;
  strobes.clear();
  const Cycles start = board.now();
  checkCollision(160, 120);
  const Cycles end = board.now();
  const Cycles settle = board.now() + 10 * kMs;
  while (board.now() < settle) kestrel_nop();

  Outcome o;
  o.tick_due_inside = start < due && due < end;
  const auto screen = hw.screen();
  for (int dy = -24; dy <= 24; ++dy) {
    for (int dx = -24; dx <= 24; ++dx) {
      if (dx * dx + dy * dy <= 24 * 24 && screen.at(160 + dx, 120 + dy) != 0) ++o.body_left;
    }
  }
  o.time_shown = hw.status(36, 2);
  o.hits_shown = hw.status(90, 2);
  o.strobes_ignored = board.find_part<kestrel::board::Ili9341Parallel>()->strobes_ignored();
  std::vector<int> contexts(static_cast<std::size_t>(frame + 1), 0);  // bit 0 main, bit 1 handler
  for (const auto& s : strobes) contexts[static_cast<std::size_t>(s.frame)] |= s.in_handler ? 2 : 1;
  for (int c : contexts) o.mixed_frames += c == 3 ? 1 : 0;
  return o;
}

TEST(TickGuard, ATickDueDuringAHitRunsWholeAfterIt) {
  // The erase of a mole takes about 1.3 ms (3300 timer counts): early, middle and late in it.
  for (std::uint32_t lead : {200u, 1500u, 2800u}) {
    SCOPED_TRACE("tick due " + std::to_string(lead) + " timer counts into the hit");
    const Outcome o = hit_with_tick_due(lead);
    ASSERT_TRUE(o.tick_due_inside) << "the case must put the tick inside the hit";
    const std::string key = "lead_" + std::to_string(lead);
    RecordProperty(key + "_body_left", o.body_left);
    RecordProperty(key + "_mixed_frames", o.mixed_frames);
    RecordProperty(key + "_strobes_ignored", static_cast<int>(o.strobes_ignored));
    RecordProperty(key + "_status", "time '" + o.time_shown + "' hits '" + o.hits_shown + "'");
#if HOPWICK_TICK_GUARD
    EXPECT_EQ(o.body_left, 0) << "the whole mole is erased";
    EXPECT_EQ(o.time_shown, "6");
    EXPECT_EQ(o.hits_shown, "1");
    EXPECT_EQ(o.strobes_ignored, 0u);
    EXPECT_EQ(o.mixed_frames, 0);
    EXPECT_TRUE(o.clean());
#else
    EXPECT_FALSE(o.clean()) << "without the guard the tick's drawing lands inside the erase";
    EXPECT_GT(o.mixed_frames + static_cast<int>(o.strobes_ignored) + o.body_left, 0);
#endif
  }
}

}  // namespace
