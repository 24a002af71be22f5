// Touches on the resistive touch panel (board/parts/touch_panel.h), in screen pixels of the
// landscape panel (320 x 240, the coordinates the firmware draws in). A touch may land anywhere
// on the touch panel's glass, which reaches beyond the screen; one off the glass is refused
// before the run.
//
// touch: {x: X, y: Y, duration: DURATION, pressure: P}. Presses at (x, y) for the duration
// (default 100ms) with the pressure (default 1, a firm fingertip; the contact resistance is the
// panel's contact_ohms / P once the press has grown); the step is complete when the press ends.
//
//   - touch: {x: 160, y: 120}
//   - touch: {x: 40, y: 200, duration: 250ms, pressure: 0.5}
//
// touch-color: {color: C, within: DURATION, duration: DURATION, pressure: P, count: N,
// gap: DURATION}. Aims
// from what the screen shows: waits (looking at the panel's memory every 5 ms, up to `within`,
// default 2s) until a pixel of colour C (RGB565) is on the screen, then presses at the centre of
// the patch of that colour found first from the top (its pixels joined side by side; the centre
// is their mean, which lies inside the patch's convex hull, so for a disc, whole or partly
// covered, it lies within the disc) as `touch` does; N times in a row (default 1), each press
// aimed afresh once the finger has been off the glass for `gap` (default 50ms, long enough for
// a reader that wants to see the release). Fails when no such pixel appears in time.
//
//   - touch-color: {color: 0xBBCA, within: 2s, duration: 60ms, count: 10}
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "board/parts/ili9341.h"
#include "board/parts/touch_panel.h"
#include "board/runner/duration.h"
#include "board/runner/scenario_step.h"
#include "board/runner/screen_text.h"
#include "board/runner/screenshot.h"

namespace kestrel::runner {
namespace {

constexpr board::Cycles kDefaultPress = board::kSystemHz / 10;  // 100 ms
constexpr board::Cycles kLookEvery = board::kSystemHz / 200;    // 5 ms
constexpr board::Cycles kDefaultWithin = 2 * board::kSystemHz;
constexpr board::Cycles kDefaultGap = board::kSystemHz / 20;  // 50 ms
constexpr double kMostPressure = 100.0;

struct PressArgs {
  board::Cycles duration = kDefaultPress;
  double pressure = 1.0;
};

board::TouchPanel& touch_panel(const StepArgs& args) {
  board::TouchPanel* panel = args.board().find_part<board::TouchPanel>();
  if (panel == nullptr) args.error("this image has no touch panel");
  return *panel;
}

PressArgs press_args(const StepArgs& args) {
  PressArgs p;
  if (args.has("duration")) {
    const YAML::Node& node = args.value()["duration"];
    p.duration = args.duration(node);
    if (p.duration == 0) args.error_at(node, "a touch needs a duration above 0");
  }
  if (args.has("pressure")) {
    const YAML::Node& node = args.value()["pressure"];
    p.pressure = args.number(node, 0.0, kMostPressure);
    if (p.pressure <= 0.0) args.error_at(node, "a touch needs a pressure above 0");
  }
  return p;
}

std::string glass_text(const board::TouchPanel& panel) {
  char text[120];
  std::snprintf(text, sizeof text, "x %g to %g, y %g to %g", panel.left(), panel.right(),
                panel.top(), panel.bottom());
  return text;
}

// A press that starts when asked and, when it ends, calls `ended` (by default: the step is done).
class Press {
 public:
  Press(board::TouchPanel& panel, PressArgs args) : panel_(panel), args_(args) {}
  std::function<void()> ended;
  ~Press() {
    if (ctx_ != nullptr && end_.pending()) ctx_->board().scheduler().cancel(end_);
  }
  void begin(StepContext& ctx, double x, double y) {
    ctx_ = &ctx;
    try {
      panel_.press(x, y, ctx.now(), args_.duration, args_.pressure);
    } catch (const std::invalid_argument& e) {
      ctx.fail(e.what());
      return;
    }
    ctx.board().scheduler().schedule(end_, ctx.after(args_.duration));
  }

 private:
  board::TouchPanel& panel_;
  PressArgs args_;
  StepContext* ctx_ = nullptr;
  board::Event end_{[this] {
    if (ended) {
      ended();
    } else {
      ctx_->done();
    }
  }};
};

class Touch : public Step {
 public:
  Touch(board::TouchPanel& panel, double x, double y, PressArgs args)
      : press_(panel, args), x_(x), y_(y) {}
  Status start(StepContext& ctx) override {
    press_.begin(ctx, x_, y_);
    return Status::Pending;
  }

 private:
  Press press_;
  double x_, y_;
};

class TouchColor : public Step {
 public:
  TouchColor(board::TouchPanel& panel, const board::Ili9341& screen, std::uint16_t color,
             board::Cycles within, PressArgs args, int count, board::Cycles gap)
      : screen_(screen), press_(panel, args), color_(color), within_(within), left_(count),
        gap_(gap) {
    press_.ended = [this] {
      if (--left_ == 0) {
        ctx_->done();
      } else if (gap_ == 0) {
        start_looking();
      } else {
        ctx_->board().scheduler().schedule(lifted_, ctx_->after(gap_));
      }
    };
  }
  ~TouchColor() override {
    if (ctx_ != nullptr && look_.pending()) ctx_->board().scheduler().cancel(look_);
    if (ctx_ != nullptr && lifted_.pending()) ctx_->board().scheduler().cancel(lifted_);
  }

  Status start(StepContext& ctx) override {
    ctx_ = &ctx;
    start_looking();
    return Status::Pending;
  }

 private:
  void start_looking() {
    deadline_ = ctx_->after(within_);
    looked_ = false;
    look();
  }

  // The press point when the colour is on the screen: the mean of the first patch's pixels.
  std::optional<std::pair<int, int>> find() const {
    // The mounted view shows every word of the memory once: a colour that is nowhere in the
    // memory is nowhere on the screen, and the memory is quicker to search in its own order.
    if (!in_memory()) return std::nullopt;
    const board::PanelPicture picture = screen_.picture(board::PanelView::Mounted);
    const int w = picture.width, h = picture.height;
    std::size_t first = 0;
    while (first < picture.words.size() && picture.words[first] != color_) ++first;
    if (first == picture.words.size()) return std::nullopt;
    std::vector<bool> seen(picture.words.size(), false);
    std::vector<std::size_t> todo = {first};
    seen[first] = true;
    long long sum_x = 0, sum_y = 0, count = 0;
    while (!todo.empty()) {
      const std::size_t i = todo.back();
      todo.pop_back();
      const int x = static_cast<int>(i % static_cast<std::size_t>(w));
      const int y = static_cast<int>(i / static_cast<std::size_t>(w));
      sum_x += x;
      sum_y += y;
      ++count;
      auto visit = [&](int nx, int ny) {
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) return;
        const std::size_t j = static_cast<std::size_t>(ny) * static_cast<std::size_t>(w) + static_cast<std::size_t>(nx);
        if (seen[j] || picture.words[j] != color_) return;
        seen[j] = true;
        todo.push_back(j);
      };
      visit(x - 1, y);
      visit(x + 1, y);
      visit(x, y - 1);
      visit(x, y + 1);
    }
    return std::pair{static_cast<int>((sum_x + count / 2) / count), static_cast<int>((sum_y + count / 2) / count)};
  }

  bool in_memory() const {
    for (int row = 0; row < board::Ili9341::kRows; ++row) {
      unsigned hits = 0;  // a row at a time, without a branch per word
      for (int column = 0; column < board::Ili9341::kColumns; ++column) {
        hits += screen_.memory(column, row) == color_ ? 1u : 0u;
      }
      if (hits != 0) return true;
    }
    return false;
  }

  void look() {
    // The memory changes only when pixels are written: look again only then.
    const std::uint64_t written = screen_.pixels_written();
    if (!looked_ || written != written_) {
      looked_ = true;
      written_ = written;
      if (auto at = find()) {
        press_.begin(*ctx_, at->first, at->second);
        return;
      }
    }
    if (ctx_->now() >= deadline_) {
      ctx_->fail("no pixel of colour " + rgb565_text(color_) + " appeared on the screen within " +
                 format_seconds(within_));
      return;
    }
    ctx_->board().scheduler().schedule(look_, std::min(ctx_->now() + kLookEvery, deadline_));
  }

  const board::Ili9341& screen_;
  Press press_;
  std::uint16_t color_;
  board::Cycles within_;
  int left_;
  board::Cycles gap_;
  StepContext* ctx_ = nullptr;
  board::Cycles deadline_ = 0;
  bool looked_ = false;
  std::uint64_t written_ = 0;
  board::Event look_{[this] { look(); }};
  board::Event lifted_{[this] { start_looking(); }};
};

KESTREL_SCENARIO_STEP("touch", [](const StepArgs& args) -> std::unique_ptr<Step> {
  args.expect_keys({"x", "y"}, {"duration", "pressure"});
  board::TouchPanel& panel = touch_panel(args);
  const double x = args.number(args.value()["x"], -1e6, 1e6);
  const double y = args.number(args.value()["y"], -1e6, 1e6);
  if (!panel.on_glass(x, y)) {
    char where[64];
    std::snprintf(where, sizeof where, "(%g, %g)", x, y);
    args.error(std::string("touch at ") + where + " is off the touch panel, which covers " +
               glass_text(panel) + " in screen pixels");
  }
  return std::make_unique<Touch>(panel, x, y, press_args(args));
});

KESTREL_SCENARIO_STEP("touch-color", [](const StepArgs& args) -> std::unique_ptr<Step> {
  args.expect_keys({"color"}, {"within", "duration", "pressure", "count", "gap"});
  board::TouchPanel& panel = touch_panel(args);
  const board::Ili9341* screen = find_panel(args.board());
  if (screen == nullptr) args.error("this image has no panel to look at");
  const auto color = static_cast<std::uint16_t>(args.integer(args.value()["color"], 0, 0xFFFF));
  const board::Cycles within = args.has("within") ? args.duration(args.value()["within"]) : kDefaultWithin;
  const int count = args.has("count") ? static_cast<int>(args.integer(args.value()["count"], 1, 100000)) : 1;
  const board::Cycles gap = args.has("gap") ? args.duration(args.value()["gap"]) : kDefaultGap;
  return std::make_unique<TouchColor>(panel, *screen, color, within, press_args(args), count, gap);
});

}  // namespace
}  // namespace kestrel::runner
