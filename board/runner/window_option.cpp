// --window: the board in a window (board/window/): the panel as mounted, the LEDs, the PWM pins
// and the fan, the mouse on the touch panel, controls for the analog sources and the fan, and
// pacing (real time, x N, as fast as possible, pause, single step).
//
//   --window                open the window; the run is paced to real time
//   --window-scale N        window pixels per panel pixel, 1 to 8 (default 2)
//   --window-speed S        start at S x real time (a number above 0), or "max"
//   --window-paused         start paused (N steps, Space runs)
//
// A window run without --for and without --scenario lasts until the window is closed, and the
// image's default scenario is not run: the person at the window is the scenario. With a
// scenario, the window shows it and the run ends with it, with the same outputs as without a
// window. --serial stdio or pty gives the serial console in the starting terminal or on a pty
// alongside the window; the window then paces the whole run.
//
// Where no display can be opened, --window is bad input (exit 2) and the message suggests
// the headless options.
#include <cmath>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>

#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/run.h"
#include "board/runner/window_pacing.h"

#include "board/window/window_session.h"

namespace kestrel::runner {
namespace {

constexpr const char* kHeadless =
    "run headless instead (--for, --scenario, --screenshot, --report, --vcd, --serial), or give "
    "the window a display, e.g. under Xvfb: xvfb-run -a ./kestrel run IMAGE --window";

class WindowOption : public RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_flag("--window", window_,
                 "show the board in a window (open until closed, unless --for or --scenario "
                 "ends the run): the panel, LEDs, PWM pins and fan; the mouse touches the panel; "
                 "keys and sliders for the analog inputs and the fan; pause, step and speed");
    app.add_option("--window-scale", scale_, "window pixels per panel pixel, 1 to 8 (default 2)")
        ->type_name("N");
    app.add_option("--window-speed", speed_text_,
                   "the window's starting pace: a factor of real time (1, 4, 0.25) or max")
        ->type_name("SPEED");
    app.add_flag("--window-paused", paused_, "start the window's run paused");
  }

  bool interactive() const override { return window_; }

  void before_run(Run& run) override {
    if (!window_) {
      if (scale_ || !speed_text_.empty() || paused_) {
        throw InputError("--window-scale, --window-speed and --window-paused need --window");
      }
      return;
    }
    const int scale = scale_.value_or(2);
    if (scale < 1 || scale > 8) {
      throw InputError("--window-scale: " + std::to_string(scale) + " is not a scale from 1 to 8");
    }
    std::optional<double> speed = 1.0;
    if (speed_text_ == "max") {
      speed.reset();
    } else if (!speed_text_.empty()) {
      try {
        std::size_t used = 0;
        speed = std::stod(speed_text_, &used);
        if (used != speed_text_.size()) throw std::invalid_argument("trailing");
      } catch (const std::exception&) {
        speed = -1.0;
      }
      if (!std::isfinite(*speed) || *speed < 1.0 / 64 || *speed > 1024) {
        throw InputError("--window-speed: '" + speed_text_ +
                         "' is not a speed (a factor of real time from 1/64 to 1024, or max)");
      }
    }
    window::WindowSettings settings;
    settings.scale = scale;
    settings.speed = speed;
    settings.paused = paused_;
    try {
      session_ = std::make_unique<window::WindowSession>(run, settings);
    } catch (const window::DisplayError& e) {
      throw InputError(std::string("--window: no display to open a window on (") + e.what() + "); " +
                       kHeadless);
    }
    if (!run.limit_given() && run.scenario() == nullptr) run.set_limit(Run::kNoLimit);
    set_window_paces(run, true);
    session_->start();
  }

  void after_run(Run& run) override {
    if (session_) session_->stop();
    session_.reset();
    set_window_paces(run, false);
  }

 private:
  bool window_ = false;
  std::optional<int> scale_;
  std::string speed_text_;
  bool paused_ = false;
  std::unique_ptr<window::WindowSession> session_;
};

KESTREL_RUNNER_OPTION("window", WindowOption);

}  // namespace
}  // namespace kestrel::runner
