// A run of an image in a window: the window is opened before the firmware runs and closed when
// the run ends.
//
// The window lives in the run through one board event of its own, the tick (pacer.h says when
// it falls). At each tick it reads what the mouse and keyboard did since the last one and
// applies it to the board at the tick's simulated cycle (touches, controls), waits on the wall
// clock as the pacer asks (drawing and listening meanwhile, so a paused run stays responsive),
// draws at most kFrameRate frames a second of wall time, and schedules the next tick. Without
// input the tick changes nothing in the model: a run with a window gives the same outputs as
// the same run without one.
//
// Closing the window, Esc, or Ctrl-C in the starting terminal ends the run at the tick's cycle
// as a completed run; the outputs are written as after any run.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "board/core/board.h"
#include "board/window/controls.h"
#include "board/window/layout.h"
#include "board/window/pacer.h"
#include "board/window/pwm_meter.h"
#include "board/window/sdl_display.h"
#include "board/window/touch_input.h"
#include "board/window/window_view.h"

namespace kestrel::runner {
class Run;
}

namespace kestrel::window {

struct WindowSettings {
  int scale = 2;
  std::optional<double> speed = 1.0;  // nullopt: as fast as possible
  bool paused = false;                // start paused
};

class WindowSession {
 public:
  static constexpr double kFrameRate = 60.0;

  // Opens the window; throws DisplayError when no display can be opened.
  WindowSession(runner::Run& run, const WindowSettings& settings);
  // Closes the window. Touches no board: the board may be gone when a run fails to start.
  ~WindowSession();
  WindowSession(const WindowSession&) = delete;
  WindowSession& operator=(const WindowSession&) = delete;

  // Schedules the first tick, at the board's current cycle.
  void start();
  // Cancels the tick; call once the run has ended, while the board still exists.
  void stop();

 private:
  void tick();
  double wall() const;
  void handle(const SDL_Event& event);
  void key(const SDL_KeyboardEvent& event);
  void press(Button button);
  void mouse_down(int x, int y);
  void mouse_move(int x, int y);
  void mouse_up();
  void draw(bool force);

  runner::Run& run_;
  board::Board& board_;
  SdlDisplay display_;
  Pacer pacer_;
  BoardControls controls_;
  PwmMeter pwm_;
  TouchInput touch_;
  WindowView view_;
  board::Event tick_;
  std::chrono::steady_clock::time_point wall_origin_;
  double last_frame_ = -1.0;
  bool quit_ = false;
  bool dirty_ = true;
  std::optional<int> dragging_;  // the control whose slider the mouse holds
};

}  // namespace kestrel::window
