// The panel's tools: text read back through the font, PNG pictures, and the scenario steps
// expect-text and screenshot.
#include <gtest/gtest.h>

#include <filesystem>

#include "board/runner/errors.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"
#include "board/runner/screen_text.h"
#include "board/runner/screenshot.h"
#include "panel_rig.h"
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
    board.run(draw_and_idle, 2 * 40'000'000ull);
    run.set_running(false);
    return "";
  }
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
      {"- delay: 1ms\n- screenshot: /nonexistent-folder/shot.png\n", "step 2 (screenshot): the picture /nonexistent-folder/shot.png: the folder /nonexistent-folder does not exist"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    ScenarioRun s(c.content);
    const std::string message = s.go();
    EXPECT_NE(message.find(c.says), std::string::npos) << message;
  }
}

}  // namespace
