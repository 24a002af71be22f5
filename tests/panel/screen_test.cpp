// The panel's tools: text read back through the font, PNG pictures, and the scenario steps
// expect-text and screenshot.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "board/runner/errors.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"
#include "board/runner/screen_text.h"
#include "board/runner/screenshot.h"
#include "panel_rig.h"
#include "plib_core_timer.h"
#include "tft_master.h"
#include "png_reader.h"
#include "temp_dir.h"

using namespace panel_test;
using kestrel::runner::InputError;
using kestrel::runner::ScreenText;
using kestrel::runner::TextQuery;

namespace {

constexpr std::uint16_t kYellow = 0xFFE0;
constexpr std::uint16_t kWhite = 0xFFFF;

class Screen : public ::testing::Test {
 protected:
  Screen() { rig.start(3); }
  void write(int x, int y, int size, std::uint16_t color, const char* text, std::uint16_t bg) {
    tft_setCursor(static_cast<int16_t>(x), static_cast<int16_t>(y));
    tft_setTextSize(static_cast<std::uint8_t>(size));
    tft_setTextColor2(color, bg);
    tft_writeString(text);
  }
  ScreenText screen() const { return ScreenText(rig.screen()); }
  PanelRig rig;
};

TEST_F(Screen, TextIsFoundExactlyWhereAndHowItWasDrawn) {
  write(37, 51, 2, kYellow, "1692.54", kYellow);  // transparent
  write(200, 5, 1, kWhite, "RPM", 0x001F);         // on a solid background
  struct Case {
    const char* text;
    std::optional<int> x, y, size;
    std::optional<std::uint16_t> color;
    bool found;
  };
  const Case cases[] = {
      {"1692.54", 37, 51, 2, kYellow, true},
      {"1692.54", 37, 51, {}, {}, true},
      {"692", 49, 51, 2, kYellow, true},  // a part of it, from its own cell
      {"1692.54", 38, 51, 2, kYellow, false},
      {"1692.54", 37, 52, 2, kYellow, false},
      {"1692.54", 37, 51, 1, kYellow, false},
      {"1692.54", 37, 51, 2, kWhite, false},
      {"1692.55", 37, 51, 2, kYellow, false},
      {"RPM", 200, 5, 1, kWhite, true},
      {"RPM", {}, {}, {}, {}, true},
      {"rpm", {}, {}, {}, {}, false},
  };
  const ScreenText text = screen();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " at " << c.x.value_or(-1) << "," << c.y.value_or(-1));
    const auto result = text.find(TextQuery{c.text, c.x, c.y, c.size, c.color});
    EXPECT_EQ(result.found, c.found) << result.found_instead;
  }
  const auto searched = text.find(TextQuery{"1692.54", {}, {}, {}, {}});
  EXPECT_TRUE(searched.found);
  EXPECT_EQ(searched.x, 37);
  EXPECT_EQ(searched.y, 51);
  EXPECT_EQ(searched.size, 2);
  EXPECT_EQ(searched.color, kYellow);
}

TEST_F(Screen, AFailedCheckSaysWhatIsThere) {
  write(10, 20, 2, kWhite, "SPEED", 0);
  const ScreenText text = screen();
  const auto wrong = text.find(TextQuery{"SPELL", 10, 20, 2, kWhite});
  EXPECT_FALSE(wrong.found);
  EXPECT_EQ(wrong.found_instead, "found \"SPEED\" at (10, 20), size 2, color 0xFFFF");
  const auto nowhere = text.find(TextQuery{"XYZ", {}, {}, 2, kWhite});
  EXPECT_EQ(nowhere.found_instead, "no character of it is anywhere on the screen");
  const auto closest = text.find(TextQuery{"SPEND", {}, {}, {}, kWhite});
  EXPECT_EQ(closest.found_instead, "closest: found \"SPEED\" at (10, 20), size 2, color 0xFFFF");
  // A smudge over a letter reads as '?'.
  tft_fillRect(36, 22, 2, 2, kWhite);
  EXPECT_EQ(screen().read_at(10, 20, 2, kWhite, 5), "SP?ED");
}

// A character a few pixels off its glyph (the corner pixel a radius-1 erase box leaves of the
// old value, a smudge) is named by the glyph it is nearest and the pixels that differ; a
// tolerance of that many pixels per cell lets the text match.
TEST_F(Screen, ACharacterAFewPixelsOffItsGlyphIsNamedAndATolerancePassesIt) {
  write(150, 20, 2, kYellow, "1500.00", 0);
  tft_drawPixel(150, 33, kYellow);  // a stray pixel in the cell of the first '1'
  const struct {
    const char* name;
    int tolerance;
    bool found;
    std::string found_instead;
  } cases[] = {
      {"exact: fails, naming the glyph and the pixel", 0, false,
       "found \"?500.00\" at (150, 20), size 2, color 0xFFE0; character 1 reads '1' but for 1 pixel at (150, 33)"},
      {"a tolerance of one pixel a cell", 1, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TextQuery query{"1500.00", 150, 20, 2, kYellow};
    query.tolerance = c.tolerance;
    const auto result = screen().find(query);
    EXPECT_EQ(result.found, c.found);
    EXPECT_EQ(result.found_instead, c.found_instead);
  }
  // More pixels off, in two cells: each named, with the first of its pixels.
  tft_fillRect(178, 22, 2, 2, kYellow);  // in the hole of the first '0'
  TextQuery query{"1500.00", 150, 20, 2, kYellow};
  EXPECT_EQ(screen().find(query).found_instead,
            "found \"?5?0.00\" at (150, 20), size 2, color 0xFFE0; character 1 reads '1' but for 1 pixel at "
            "(150, 33), character 3 reads '0' but for 4 pixels, the first at (178, 22)");
  query.tolerance = 1;
  EXPECT_FALSE(screen().find(query).found);
  query.tolerance = 4;
  EXPECT_TRUE(screen().find(query).found);
}

TEST_F(Screen, ABlockOfTheColourIsNoText) {
  tft_fillRect(0, 0, 100, 40, kWhite);
  const ScreenText text = screen();
  EXPECT_FALSE(text.find(TextQuery{"A", 0, 0, 1, kWhite}).found);
  EXPECT_FALSE(text.find(TextQuery{"HELLO", {}, {}, {}, kWhite}).found);
  EXPECT_EQ(text.read_at(0, 0, 1, kWhite, 3), "\xDA\xDA\xDA") << "what it does show: the full block glyph";
}

TEST_F(Screen, EveryGlyphOfTheFontReadsBackAsItself) {
  for (int code = 1; code < 255; ++code) {
    const int x = 6 * (code % 50);
    const int y = 10 * (code / 50);
    tft_drawChar(static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<std::uint8_t>(code), kWhite, kWhite, 1);
  }
  const ScreenText text = screen();
  for (int code = 1; code < 255; ++code) {
    const std::string one(1, static_cast<char>(code));
    EXPECT_TRUE(text.matches_at(one, 6 * (code % 50), 10 * (code / 50), 1, kWhite)) << code;
  }
}

TEST_F(Screen, PicturesShowTheColoursAViewerSeesTurnedAsMounted) {
  tft_fillRect(0, 0, 10, 5, 0xF800);    // red, top left as drawn
  tft_fillRect(310, 235, 10, 5, 0x001F);  // blue, bottom right
  struct Case {
    PanelView view;
    int width, height;
    int red_x, red_y, blue_x, blue_y;
  };
  // The glass is the mounted picture turned a quarter left: mounted (x, y) is glass (y, 319 - x).
  const Case cases[] = {{PanelView::Mounted, 320, 240, 0, 0, 319, 239},
                        {PanelView::Glass, 240, 320, 0, 319, 239, 0}};
  for (const auto& c : cases) {
    const RgbImage image = decode_png(kestrel::runner::encode_png(rig.panel, c.view));
    ASSERT_EQ(image.error, "");
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.at(c.red_x, c.red_y), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(image.at(c.blue_x, c.blue_y), (std::array<std::uint8_t, 3>{0, 0, 255}));
    EXPECT_EQ(image.at(160, 120), (std::array<std::uint8_t, 3>{0, 0, 0}));
  }
  EXPECT_EQ(kestrel::runner::encode_png(rig.panel, PanelView::Mounted),
            kestrel::runner::encode_png(rig.panel, PanelView::Mounted))
      << "the same panel gives the same bytes";
}

// A picture is converted from the memory in one pass, from the panel or from a snapshot's copy:
// it must be the panel's picture in that view with each word in the colour seen_rgb gives it, in
// every setting of the BGR bit and inversion and for every word there is. A snapshot keeps its
// moment when the panel goes on changing.
TEST_F(Screen, SeenPicturesAreThePanelsPictureInTheColoursAViewerSees) {
  Ili9341& panel = rig.panel;
  const auto send = [&](std::uint8_t command, std::initializer_list<std::uint8_t> data) {
    panel.command(command);
    for (std::uint8_t byte : data) panel.data(byte);
  };
  // Every 16-bit word in the first 65536 pixels (an odd factor runs through them all), scattered.
  const auto fill = [&] {
    send(0x36, {0x00});  // the memory in order, row by row
    send(0x2A, {0, 0, 0, Ili9341::kColumns - 1});
    send(0x2B, {0, 0, (Ili9341::kRows - 1) >> 8, (Ili9341::kRows - 1) & 0xFF});
    send(0x2C, {});
    for (std::uint32_t i = 0; i < Ili9341::kColumns * Ili9341::kRows; ++i) {
      const auto word = static_cast<std::uint16_t>(i * 40503u);
      panel.data(static_cast<std::uint8_t>(word >> 8));
      panel.data(static_cast<std::uint8_t>(word));
    }
  };
  for (const std::uint8_t madctl : {0x00, 0x08, 0xE8}) {
    for (const bool inverted : {false, true}) {
      fill();
      send(0x36, {madctl});
      send(inverted ? 0x21 : 0x20, {});
      const kestrel::runner::PanelSnapshot snapshot = kestrel::runner::snapshot(panel);
      for (const PanelView view : {PanelView::Mounted, PanelView::Glass}) {
        SCOPED_TRACE(testing::Message() << "MADCTL " << int{madctl} << (inverted ? ", inverted" : "") << ", view "
                                        << kestrel::runner::panel_view_name(view));
        const kestrel::board::PanelPicture words = panel.picture(view);
        const kestrel::runner::SeenPicture seen = kestrel::runner::seen_picture(panel, view);
        ASSERT_EQ(seen.width, words.width);
        ASSERT_EQ(seen.height, words.height);
        ASSERT_EQ(seen.rgb.size(), words.words.size() * 3);
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < words.words.size(); ++i) {
          const std::array<std::uint8_t, 3> rgb = panel.seen_rgb(words.words[i]);
          if (!std::equal(rgb.begin(), rgb.end(), seen.rgb.begin() + static_cast<std::ptrdiff_t>(3 * i))) ++wrong;
        }
        EXPECT_EQ(wrong, 0u) << "pixels not in the colour their word is seen in";
        EXPECT_EQ(kestrel::runner::seen_picture(snapshot, view).rgb, seen.rgb) << "the snapshot's picture";
      }
      const kestrel::runner::SeenPicture before = kestrel::runner::seen_picture(snapshot, PanelView::Mounted);
      send(inverted ? 0x20 : 0x21, {});
      tft_fillRect(0, 0, 40, 40, kYellow);
      EXPECT_EQ(kestrel::runner::seen_picture(snapshot, PanelView::Mounted).rgb, before.rgb)
          << "a snapshot does not follow the panel";
    }
  }
}

TEST_F(Screen, AScreenshotThatCannotBeWrittenLeavesNoFile) {
  kestrel::testing::TempDir dir;
  EXPECT_THROW(kestrel::runner::write_screenshot(dir.file("missing/shot.png"), rig.panel, PanelView::Mounted),
               InputError);
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  kestrel::runner::write_screenshot(dir.file("shot.png"), rig.panel, PanelView::Mounted);
  EXPECT_EQ(read_png(dir.file("shot.png")).width, 320);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.file("")), std::filesystem::directory_iterator{}), 1)
      << "no temporary file left beside it";
}

// ---- The scenario steps, on a board running firmware that draws text and then idles ----

void draw_and_idle() {
  tft_init_hw();
  tft_begin();
  tft_setRotation(3);
  tft_fillScreen(0);
  tft_setCursor(20, 40);
  tft_setTextSize(3);
  tft_setTextColor(kYellow);
  tft_writeString("Hits 7");
}

struct ScenarioRun {
  // "@DIR@" in the content stands for a fresh folder of the test's own.
  explicit ScenarioRun(std::string content) : panel(Ili9341Spi::attach(board)), run(image, board) {
    for (std::size_t at; (at = content.find("@DIR@")) != std::string::npos;) content.replace(at, 5, dir.file(""));
    path = dir.write("scenario.yaml", content);
  }
  // Loads and runs the scenario; the load's bad-input message, or "" when it ran.
  std::string go() {
    std::unique_ptr<kestrel::runner::Scenario> scenario;
    try {
      scenario = kestrel::runner::Scenario::load(path, run);
    } catch (const InputError& e) {
      return e.what();
    }
    run.set_scenario(scenario.get());
    scenario->start();
    run.set_running(true);
    board.run(firmware, 2 * 40'000'000ull);
    run.set_running(false);
    run.finish_outputs();  // as the runner does when the run has ended
    return "";
  }
  std::function<void()> firmware = draw_and_idle;
  kestrel::testing::TempDir dir;
  kestrel::runner::ImageEntry image{"panel", {}, {}, {}, {}};
  Board board;
  Ili9341& panel;
  kestrel::runner::Run run;
  std::string path;
};

TEST(PanelSteps, ExpectTextPassesAndFailsWithWhatItFound) {
  {
    ScenarioRun s("- delay: 400ms\n- expect-text: {text: \"Hits 7\", x: 20, y: 40, size: 3, color: 0xFFE0}\n"
                  "- expect-text: \"Hits\"\n- screenshot: @DIR@shot.png\n");
    EXPECT_EQ(s.go(), "");
    EXPECT_EQ(s.run.outcome(), kestrel::runner::Outcome::kCompleted) << s.run.failure();
    EXPECT_EQ(read_png(s.dir.file("shot.png")).width, 320);
  }
  {
    ScenarioRun s("- delay: 400ms\n- expect-text: {text: \"Hits 8\", x: 20, y: 40}\n");
    EXPECT_EQ(s.go(), "");
    EXPECT_EQ(s.run.outcome(), kestrel::runner::Outcome::kFailed);
    EXPECT_NE(s.run.failure().find("step 2 (expect-text): expected \"Hits 8\" at (20, 40); found \"Hits 7\" at (20, 40), size 3, color 0xFFE0"),
              std::string::npos)
        << s.run.failure();
  }
}

// Firmware that keeps redrawing a square until 1.2 s (by the core timer, at half the system
// clock), then idles.
void redraw_until_1200ms() {
  draw_and_idle();
  for (std::uint16_t color = 0; ReadCoreTimer() < 24'000'000u; ++color) tft_fillRect(0, 0, 60, 60, color);
}

TEST(PanelSteps, WaitPanelIdleEndsWhenTheBusHasBeenQuietLongEnough) {
  constexpr Cycles kMs = 40'000;
  struct Case {
    const char* name;
    const char* scenario;
    void (*firmware)();
    Cycles after_last_byte;  // when the step ends, after the panel's last byte
    Cycles ends_at;          // or: the run's end (0: not checked)
    const char* failure;
  };
  const Case cases[] = {
      {"in the middle of redraws: 5 ms after the last byte", "- delay: 1s\n- wait-panel-idle: {for: 5ms, timeout: 1s}\n",
       redraw_until_1200ms, 5 * kMs, 0, ""},
      {"the defaults", "- delay: 1s\n- wait-panel-idle: {}\n", redraw_until_1200ms, 5 * kMs, 0, ""},
      {"for alone", "- delay: 1s\n- wait-panel-idle: 20ms\n", redraw_until_1200ms, 20 * kMs, 0, ""},
      {"quiet long since: at once", "- delay: 1s\n- wait-panel-idle: {for: 5ms}\n", draw_and_idle, 0,
       1000 * kMs, ""},
      {"never quiet within the timeout: fails at it", "- delay: 1s\n- wait-panel-idle: {for: 5ms, timeout: 100ms}\n",
       redraw_until_1200ms, 0, 1100 * kMs,
       "step 2 (wait-panel-idle): the panel's bus was not idle for 0.005 s within 0.1 s (its last byte at 1.09"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScenarioRun s(c.scenario);
    s.firmware = c.firmware;
    ASSERT_EQ(s.go(), "");
    if (*c.failure != 0) {
      EXPECT_EQ(s.run.outcome(), kestrel::runner::Outcome::kFailed);
      EXPECT_NE(s.run.failure().find(c.failure), std::string::npos) << s.run.failure();
    } else {
      EXPECT_EQ(s.run.outcome(), kestrel::runner::Outcome::kCompleted) << s.run.failure();
    }
    ASSERT_TRUE(s.panel.last_bus_activity().has_value());
    if (c.ends_at != 0) {
      EXPECT_EQ(s.board.now(), c.ends_at);
    } else {
      EXPECT_EQ(s.board.now(), *s.panel.last_bus_activity() + c.after_last_byte);
      EXPECT_GT(*s.panel.last_bus_activity(), 1200 * kMs) << "the redraws went on until 1.2 s";
    }
  }
}

// A screenshot step's picture is encoded and written while the run goes on: each file must be
// the panel at its step's moment, not later, complete for a step that compares with it at once,
// and two pictures taken one after the other must each be their own moment's. The second run
// compares the panel at the same moments with the first run's files.
TEST(PanelSteps, ScreenshotsArePicturesOfTheirMomentsWhileTheRunGoesOn) {
  std::string a, b;  // one board at a time: the first run's pictures are kept for the second
  {
    ScenarioRun shots("- delay: 1s\n- screenshot: @DIR@a.png\n- expect-screen: {file: @DIR@a.png}\n"
                      "- delay: 20ms\n- screenshot: @DIR@b.png\n- screenshot: @DIR@c.png\n- delay: 50ms\n");
    shots.firmware = redraw_until_1200ms;
    ASSERT_EQ(shots.go(), "");
    EXPECT_EQ(shots.run.outcome(), kestrel::runner::Outcome::kCompleted) << shots.run.failure();
    EXPECT_TRUE(shots.run.output_failures().empty());
    a = shots.dir.read(shots.dir.file("a.png"));
    b = shots.dir.read(shots.dir.file("b.png"));
    EXPECT_NE(a, b) << "the panel changed between the two moments";
    EXPECT_EQ(shots.dir.read(shots.dir.file("c.png")), b) << "the same moment, the same picture";
  }
  ScenarioRun compare("- delay: 1s\n- expect-screen: {file: @DIR@a.png}\n- delay: 20ms\n"
                      "- expect-screen: {file: @DIR@b.png}\n- delay: 50ms\n");
  compare.dir.write("a.png", a);
  compare.dir.write("b.png", b);
  compare.firmware = redraw_until_1200ms;
  ASSERT_EQ(compare.go(), "");
  EXPECT_EQ(compare.run.outcome(), kestrel::runner::Outcome::kCompleted) << compare.run.failure();
}

TEST(PanelSteps, BadStepsAreRefusedBeforeTheRunNamingTheStep) {
  struct Case {
    const char* content;
    const char* says;
  };
  const Case cases[] = {
      {"- expect-text: {text: \"ABC\", x: 310, y: 0}\n", "step 1 (expect-text): \"ABC\" at size 1 needs 17 x 8 pixels and does not fit"},
      {"- expect-text: {text: \"ABC\", x: 400, y: 0}\n", "step 1 (expect-text)"},
      {"- expect-text: {text: \"ABC\", x: 4}\n", "give both x and y"},
      {"- expect-text: {text: \"ABC\", size: 31}\n", "step 1 (expect-text)"},
      {"- expect-text: {text: \"A very long line of text that is wider than the screen\", size: 2}\n", "is wider than the 320 x 240 screen"},
      {"- expect-text: {text: \"   \"}\n", "needs a color"},
      {"- expect-text: {text: \"\"}\n", "the text is empty"},
      {"- expect-text: {txt: \"A\"}\n", "step 1 (expect-text)"},
      {"- delay: 1ms\n- screenshot: /nonexistent-folder/shot.png\n", "step 2 (screenshot): a screenshot step /nonexistent-folder/shot.png: the folder /nonexistent-folder does not exist"},
      {"- expect-text: {text: \"A\", tolerance: -1}\n", "step 1 (expect-text): '-1' is out of range"},
      {"- wait-panel-idle: {for: 0ms}\n", "step 1 (wait-panel-idle): 'for' is 0"},
      {"- wait-panel-idle: {quiet: 5ms}\n", "step 1 (wait-panel-idle): unknown key 'quiet' (expected for, timeout)"},
      {"- wait-panel-idle: soon\n", "step 1 (wait-panel-idle): 'soon' is not a duration"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScenarioRun s(c.content);
    const std::string message = s.go();
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

}  // namespace
