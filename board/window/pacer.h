// When the window lets simulated time run: real time, N times real time, as fast as possible,
// paused, or one step of a chosen length at a time.
//
// The pacer never changes what happens in simulated time, only when it happens on the wall
// clock. The window's tick (a board event) asks it, at each tick's simulated cycle, how long to
// wait on the wall clock before the run may go on, and when the next tick falls.
//
//   Paced at speed s: simulated cycle t is due at wall time w0 + (t - t0) / (s x 40 MHz) from
//   an anchor (t0, w0) set when the run starts, resumes or changes speed. A run that falls more
//   than kMaxLag behind (the host cannot keep up) is re-anchored instead of racing to catch
//   up, and counts as behind until it keeps up again. Ticks come every s x 1 ms of simulated
//   time, so about every millisecond of wall time.
//   Unlimited: no waiting; the tick interval adapts so that ticks come about every
//   kUnlimitedTickWall seconds of wall time (1 ms to 1 s of simulated time), often enough for
//   the window to notice input and draw, rarely enough to cost nothing.
//   Paused: the tick waits until resumed. A step runs `step_size` cycles from the paused cycle
//   as fast as possible, with a tick exactly at its end, and pauses again there.
//
// Wall times are seconds from any fixed origin (the caller's steady clock).
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "board/core/scheduler.h"

namespace kestrel::window {

using board::Cycles;

class Pacer {
 public:
  // The speeds faster() and slower() move between: x1/16 .. x64.
  static constexpr std::array<double, 11> kSpeeds = {1.0 / 16, 1.0 / 8, 1.0 / 4, 1.0 / 2, 1, 2,
                                                     4,        8,       16,      32,      64};
  // The step sizes a single step can take.
  static constexpr std::array<Cycles, 5> kStepSizes = {board::kSystemHz / 1000, board::kSystemHz / 100,
                                                       board::kSystemHz / 10, board::kSystemHz,
                                                       10 * board::kSystemHz};
  static constexpr double kMaxLag = 0.25;              // seconds of wall time
  static constexpr Cycles kPacedTick = board::kSystemHz / 1000;  // at x1
  static constexpr double kUnlimitedTickWall = 0.005;  // seconds
  static constexpr Cycles kMinTick = board::kSystemHz / 1000;
  static constexpr Cycles kMaxTick = board::kSystemHz;

  // `speed` > 0 paces at that factor; nullopt runs as fast as possible.
  explicit Pacer(std::optional<double> speed = 1.0);

  // ---- Speed ----
  bool unlimited() const { return !speed_; }
  // The factor (1 for real time); meaningless when unlimited.
  double speed() const { return speed_.value_or(0.0); }
  // "real time", "x4", "x1/8", "x2.5", "as fast as possible".
  std::string speed_text() const;
  // Each change re-anchors at (now, wall).
  void set_speed(std::optional<double> speed, Cycles now, double wall);
  void faster(Cycles now, double wall);  // the next listed speed; from x64, unlimited
  void slower(Cycles now, double wall);  // the previous listed speed; from unlimited, x64
  void real_time(Cycles now, double wall) { set_speed(1.0, now, wall); }

  // ---- Pause and step ----
  bool paused() const { return paused_; }
  void pause();
  void resume(Cycles now, double wall);
  void toggle_pause(Cycles now, double wall);
  Cycles step_size() const { return kStepSizes[step_index_]; }
  // "1 ms", "10 ms", "100 ms", "1 s", "10 s".
  std::string step_size_text() const;
  void larger_step();
  void smaller_step();
  // Runs one step from `now` (pausing first if running). The run pauses again at now + size.
  void step(Cycles now);
  // The cycle the step in progress ends at.
  std::optional<Cycles> step_end() const { return step_end_; }

  // ---- At each tick ----
  // The tick at `now` (wall time `wall`): ends a step that is due, re-anchors a run that fell
  // behind, and adapts the unlimited tick interval.
  void on_tick(Cycles now, double wall);
  // Seconds of wall time to wait before the run may pass `now`: 0 when it may go on. Not
  // meaningful while paused (the run waits for resume or step).
  double wait(Cycles now, double wall) const;
  // The cycle of the next tick after `now`.
  Cycles next_tick(Cycles now) const;
  // True while the run does not keep up with the pace asked for.
  bool behind() const { return behind_; }

 private:
  void anchor(Cycles now, double wall);
  std::optional<std::size_t> speed_index() const;

  std::optional<double> speed_;
  bool paused_ = false;
  std::size_t step_index_ = 1;  // 10 ms
  std::optional<Cycles> step_end_;
  bool anchored_ = false;
  Cycles anchor_cycles_ = 0;
  double anchor_wall_ = 0.0;
  bool behind_ = false;
  // Unlimited: the interval between ticks and where the last tick was.
  Cycles unlimited_tick_ = kMinTick;
  bool have_last_ = false;
  Cycles last_cycles_ = 0;
  double last_wall_ = 0.0;
};

}  // namespace kestrel::window
