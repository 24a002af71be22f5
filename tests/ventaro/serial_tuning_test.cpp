// ventaro's serial tuning (protothread_uart) and operator display (protothread_lcd) on the
// board: lines typed on the terminal, the set point they leave, the markers they paint, the
// values shown, and the drive that none of it changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "board/runner/screen_text.h"
#include "image_fixture.h"
#include "platform.h"
#include "tft_gfx.h"
#include "tft_master.h"

namespace ventaro_test {
namespace {

// Pixels of the markers, 50 x 50 rounded rectangles of radius 1: the set-point marker at
// (150, 150) whole, the line marker at (200, 200) cut by the panel's bottom edge at y = 240.
constexpr int kSetPointMarkerPixels = 2596;
constexpr int kLineMarkerPixels = 2078;

// Pixels the controller takes inside a rectangle of the firmware's coordinates, from the
// commands on its bus: column and page address set give the window, memory write and write
// continue its pixels. The markers' windows lie inside their rectangles, and nothing else the
// image draws reaches them, so this tells each thread's painting apart while main runs whole.
class RectPixels {
 public:
  struct Rect {
    int x0, y0, x1, y1;  // inclusive
  };
  RectPixels(kestrel::board::Ili9341& panel, std::vector<Rect> rects)
      : rects_(std::move(rects)), bytes_(rects_.size(), 0) {
    panel.on_byte([this](bool data, std::uint8_t byte) { take(data, byte); });
  }
  std::uint64_t pixels(std::size_t rect) const { return bytes_[rect] / 2; }

 private:
  void take(bool data, std::uint8_t byte) {
    if (!data) {
      command_ = byte;
      params_ = 0;
      return;
    }
    if (command_ == 0x2A || command_ == 0x2B) {
      int* range = command_ == 0x2A ? x_ : y_;
      int& value = range[params_ / 2];
      value = (params_ % 2 == 0) ? byte << 8 : value | byte;
      ++params_;
      return;
    }
    if (command_ != 0x2C && command_ != 0x3C) return;
    for (std::size_t i = 0; i < rects_.size(); ++i) {
      const Rect& r = rects_[i];
      if (x_[0] >= r.x0 && x_[1] <= r.x1 && y_[0] >= r.y0 && y_[1] <= r.y1) ++bytes_[i];
    }
  }

  std::vector<Rect> rects_;
  std::vector<std::uint64_t> bytes_;
  int command_ = -1;
  int params_ = 0;
  int x_[2] = {0, 0};
  int y_[2] = {0, 0};
};

struct LineCase {
  const char* name;
  std::vector<std::string> lines;  // typed 100 ms apart from 800 ms on
  float set_point;                 // freq_sp afterwards (NaN: not a number)
  std::vector<int> markers;        // per line: 1 = line marker only, 2 = both markers
  const char* word;                // command: the first word of the last line parsed
};
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class Lines : public VentaroBoard, public ::testing::WithParamInterface<LineCase> {};

TEST_P(Lines, SetTheSetPointAndPaintTheMarkers) {
  const LineCase& c = GetParam();
  // The line marker at (200, 200) reaches the panel's bottom edge; the set-point marker at
  // (150, 150) is whole.
  enum { kLineMarker, kSetPointMarker };
  const RectPixels markers(panel, {{200, 200, 249, 239}, {150, 150, 199, 199}});
  struct Painted {
    std::uint64_t line, set_point;
  };
  std::vector<Painted> before;
  auto note = [&] { before.push_back({markers.pixels(kLineMarker), markers.pixels(kSetPointMarker)}); };
  Cycles when = 800 * kMs;  // the image's start-up is over; its threads run
  for (const auto& line : c.lines) {
    at(when, note);
    type_at(when, line);
    when += 100 * kMs;
  }
  run(kestrel_image_main, when);
  note();

  ASSERT_EQ(before.size(), c.lines.size() + 1);
  EXPECT_EQ(before[0].line, 0u) << "no marker before the first line";
  EXPECT_EQ(before[0].set_point, 0u);
  for (std::size_t i = 0; i < c.lines.size(); ++i) {
    EXPECT_EQ(before[i + 1].line - before[i].line, static_cast<std::uint64_t>(kLineMarkerPixels))
        << "line " << i + 1 << " paints the line marker";
    EXPECT_EQ(before[i + 1].set_point - before[i].set_point,
              static_cast<std::uint64_t>(c.markers[i] == 2 ? kSetPointMarkerPixels : 0))
        << "line " << i + 1 << (c.markers[i] == 2 ? " paints" : " does not paint") << " the set-point marker";
  }
  if (std::isnan(c.set_point)) {
    EXPECT_TRUE(std::isnan(freq_sp));
  } else {
    EXPECT_EQ(freq_sp, c.set_point);
  }
  EXPECT_STREQ(command, c.word);

  const auto p = picture();
  EXPECT_TRUE(box_is(p, 201, 200, 48, 40, kYellow)) << "the line marker";
  bool any_change = false;
  for (int m : c.markers) any_change = any_change || m == 2;
  EXPECT_EQ(box_is(p, 151, 150, 48, 50, kYellow), any_change) << "the set-point marker";
  EXPECT_TRUE(box_is(p, 151, 150, 48, 50, kYellow) || box_is(p, 151, 150, 48, 50, kBlack));
}

const char kForty[] = "sp 1750 abcdefghijklmnopqrstuvwxyz012345";  // 40 characters
static_assert(sizeof kForty == 41);

INSTANTIATE_TEST_SUITE_P(
    Ventaro, Lines,
    ::testing::Values(
        LineCase{"sp_1500", {"sp 1500\r"}, 1500.0f, {2}, "sp"},
        LineCase{"same_number", {"sp 1000\r"}, 1000.0f, {1}, "sp"},
        LineCase{"same_number_again", {"sp 1500\r", "sp 1500\r"}, 1500.0f, {2, 1}, "sp"},
        LineCase{"any_word", {"go 1234.5\r"}, 1234.5f, {2}, "go"},
        LineCase{"delete_before_cr", {"sp 15009\x7f\r"}, 1500.0f, {2}, "sp"},
        LineCase{"hello", {"hello\r"}, 1000.0f, {1}, "hello"},
        LineCase{"hello_after_a_change", {"sp 1500\r", "hello\r"}, 1500.0f, {2, 1}, "hello"},
        LineCase{"word_then_no_number", {"sp fast\r"}, 1000.0f, {1}, "sp"},
        LineCase{"number_alone", {"1500\r"}, 1000.0f, {1}, "1500"},
        LineCase{"empty_line", {"\r"}, 1000.0f, {1}, ""},
        LineCase{"negative", {"sp -20.5\r"}, -20.5f, {2}, "sp"},
        LineCase{"not_a_number", {"sp nan\r", "sp nan\r"}, NAN, {2, 2}, "sp"},
        // The reader ends a line after 31 characters: "sp 1750 abcdefghijklmnopqrstuvw" is
        // parsed, the rest waits for the next line.
        LineCase{"forty_characters", {std::string(kForty) + "\r"}, 1750.0f, {2}, "sp"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The whole image ----------------------------------------------------------------------

class WholeImage : public VentaroBoard {
 protected:
  std::string shown(const kestrel::board::PanelPicture& p, int x, int y, std::size_t cells) {
    const kestrel::runner::ScreenText screen(p);
    std::string text = screen.read_at(x, y, 2, kYellow, cells);
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
};

TEST_F(WholeImage, APowerUpScreenThenTheTypedSetPointAndTheDriveUnchanged) {
  fan.hold(0.0);  // no fan signal
  board.pins().b(7).keep_history(true);
  kestrel::board::PanelPicture power_up;
  at(700 * kMs, [&] { power_up = picture(); });
  type_at(800 * kMs, "sp 1500\r");
  run(kestrel_image_main, 1300 * kMs);

  EXPECT_EQ(shown(power_up, 0, 20, 9), "0.00");
  EXPECT_EQ(shown(power_up, 150, 20, 9), "1000.00");
  EXPECT_EQ(shown(power_up, 0, 65, 5), "1.00");
  EXPECT_EQ(shown(power_up, 0, 110, 5), "0.50");
  EXPECT_EQ(shown(power_up, 0, 160, 5), "1.50");
  EXPECT_TRUE(box_is(power_up, 151, 150, 48, 50, kBlack)) << "no marker before a line";

  const auto end = picture();
  EXPECT_EQ(shown(end, 150, 20, 9), "1500.00");
  EXPECT_TRUE(box_is(end, 201, 200, 48, 40, kYellow));
  EXPECT_TRUE(box_is(end, 151, 150, 48, 50, kYellow));
  EXPECT_EQ(freq_sp_update, 0) << "cleared after painting";

  // RB7: high for 4250 of every 5001 cycles from the first pulse to the end.
  const auto& history = board.pins().b(7).history();
  ASSERT_GT(history.size(), 1000u);
  std::size_t first = 0;
  while (!history[first].level) ++first;
  for (std::size_t i = first; i + 2 < history.size(); i += 2) {
    ASSERT_TRUE(history[i].level);
    ASSERT_EQ(history[i + 1].at - history[i].at, 4250u) << "pulse at " << history[i].at;
    ASSERT_EQ(history[i + 2].at - history[i].at, 5001u) << "period at " << history[i].at;
  }
}

TEST_F(WholeImage, ASetPointTooLongForTheBufferIsCutNotOverflowed) {
  type_at(800 * kMs, "sp 1e30\r");
  run(kestrel_image_main, 1300 * kMs);
  char full[64];
  std::snprintf(full, sizeof full, "%.2f", static_cast<double>(1e30f));
  ASSERT_GT(std::strlen(full), sizeof buffer - 1);
  // The set point is the last value painted in each refresh, so buffer holds its text.
  EXPECT_EQ(std::string(buffer), std::string(full, sizeof buffer - 1));
  EXPECT_EQ(shown(picture(), 150, 20, 14), std::string(full, 14)) << "what fits on the panel";
}

TEST_F(WholeImage, TheShownSpeedFollowsTheFanAndStaysWhenItStops) {
  fan.hold(2000.2133561980);  // captures 4687 ticks apart
  at(1500 * kMs, [&] { fan.hold(0.0); });
  kestrel::board::PanelPicture running;
  at(1400 * kMs, [&] { running = picture(); });
  run(kestrel_image_main, 4000 * kMs);
  EXPECT_EQ(shown(running, 0, 20, 9), "2000.21");
  EXPECT_EQ(shown(picture(), 0, 20, 9), "2000.21") << "no time-out brings it to 0";
}

}  // namespace
}  // namespace ventaro_test
