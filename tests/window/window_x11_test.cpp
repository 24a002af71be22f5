// The images in a real window on an X server of the test's own (Xvfb), driven with real X input
// (xdotool, through XTEST) and photographed with ImageMagick's import.
//
// Where Xvfb, xdotool or import is missing, or no X server can be started, these tests are
// skipped and say why; they never pass without having run.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/parts/ili9341.h"
#include "board/runner/screen_text.h"
#include "temp_dir.h"
#include "x_session.h"

namespace {

using kestrel::board::PanelPicture;
using kestrel::runner::ScreenText;
using kestrel::runner::TextQuery;
using kestrel::testing::load_png;
using kestrel::testing::Picture;
using kestrel::testing::Process;
using kestrel::testing::TempDir;
using kestrel::testing::XServer;
using nlohmann::json;

const std::string kBin = KESTREL_BIN;
const std::string kScenarios = KESTREL_SCENARIOS;
const std::string kWindowScenarios = KESTREL_WINDOW_SCENARIOS;

// The window's layout (board/window/layout.h): the panel's top-left pixel at (8, 8) units.
constexpr int kMargin = 8;
constexpr int kWindowUnitsWide = 568;
constexpr int kWindowUnitsHigh = 302;

std::uint16_t rgb565(const std::uint8_t* rgb) {
  return static_cast<std::uint16_t>(((rgb[0] >> 3) << 11) | ((rgb[1] >> 2) << 5) | (rgb[2] >> 3));
}

// The panel as the window shows it at `scale`: one window pixel per panel pixel, back in the
// panel's RGB565 words (the panel shows BGR-ordered, uninverted words as they are).
PanelPicture panel_in_window(const Picture& window, int scale) {
  PanelPicture panel;
  panel.width = 320;
  panel.height = 240;
  for (int y = 0; y < 240; ++y) {
    for (int x = 0; x < 320; ++x) {
      panel.words.push_back(rgb565(window.at((kMargin + x) * scale, (kMargin + y) * scale)));
    }
  }
  return panel;
}

PanelPicture words_of(const Picture& png) {
  PanelPicture panel;
  panel.width = png.width;
  panel.height = png.height;
  for (int y = 0; y < png.height; ++y) {
    for (int x = 0; x < png.width; ++x) panel.words.push_back(rgb565(png.at(x, y)));
  }
  return panel;
}

// The whole window in its own units (one sample per unit), as words, so that its labels can be
// read back through the font as the panel's text is.
PanelPicture window_units(const Picture& window, int scale) {
  PanelPicture units;
  units.width = kWindowUnitsWide;
  units.height = kWindowUnitsHigh;
  for (int y = 0; y < units.height; ++y) {
    for (int x = 0; x < units.width; ++x) units.words.push_back(rgb565(window.at(x * scale, y * scale)));
  }
  return units;
}

// The simulated time the window's status line shows ("t 5.107000 s" under the panel).
std::optional<double> shown_time(const Picture& window, int scale) {
  constexpr std::uint8_t kTextColour[3] = {0xE8, 0xE8, 0xE8};
  const std::string text =
      ScreenText(window_units(window, scale)).read_at(kMargin, kMargin + 240 + kMargin, 1, rgb565(kTextColour), 14);
  if (text.rfind("t ", 0) != 0) return std::nullopt;
  return std::stod(text.substr(2));
}

bool shows(const PanelPicture& panel, const std::string& text, int x, int y, int size) {
  TextQuery query;
  query.text = text;
  query.x = x;
  query.y = y;
  query.size = size;
  return ScreenText(panel).find(query).found;
}

// The centre of the patch of `color` found first from the top (its pixels joined side by
// side), or nullopt.
std::optional<std::pair<int, int>> patch_centre(const PanelPicture& panel, std::uint16_t color) {
  std::vector<bool> seen(panel.words.size(), false);
  for (int y = 0; y < panel.height; ++y) {
    for (int x = 0; x < panel.width; ++x) {
      if (panel.at(x, y) != color) continue;
      std::vector<std::pair<int, int>> todo = {{x, y}};
      seen[static_cast<std::size_t>(y * panel.width + x)] = true;
      long sx = 0, sy = 0, n = 0;
      while (!todo.empty()) {
        const auto [px, py] = todo.back();
        todo.pop_back();
        sx += px;
        sy += py;
        ++n;
        for (const auto& [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int nx = px + dx, ny = py + dy;
          if (nx < 0 || ny < 0 || nx >= panel.width || ny >= panel.height) continue;
          const auto i = static_cast<std::size_t>(ny * panel.width + nx);
          if (seen[i] || panel.words[i] != color) continue;
          seen[i] = true;
          todo.emplace_back(nx, ny);
        }
      }
      return std::pair{static_cast<int>(sx / n), static_cast<int>(sy / n)};
    }
  }
  return std::nullopt;
}

// Tries `check` until it holds or `seconds` of wall time have passed.
// The window runs in another process on a shared machine (two cores, maybe, and a sanitized
// build): each wait allows four times the time it names before it gives up. A check that holds
// returns at once, so a passing test takes no longer.
constexpr double kPatience = 4.0;

bool eventually(double seconds, const std::function<bool()>& check) {
  const auto until =
      std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * kPatience);
  do {
    if (check()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } while (std::chrono::steady_clock::now() < until);
  return check();
}

json load_report(const std::string& path) { return json::parse(TempDir::read(path)); }

class WindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = kestrel::testing::missing_x_tools();
    if (!missing.empty()) {
      GTEST_SKIP() << "skipped: " << missing
                   << " not installed (Debian: xvfb xdotool imagemagick), so no X server can be "
                      "started for the window";
    }
    std::string why_not;
    x_ = XServer::start(dir_.file("xvfb.log"), &why_not);
    if (!x_) GTEST_SKIP() << "skipped: no X server could be started for the window: " << why_not;
  }

  std::unique_ptr<Process> image(const std::string& name, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kBin + "/" + name};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<Process>(argv, dir_.file(""), std::map<std::string, std::optional<std::string>>{{"DISPLAY", x_->display()}},
                                     dir_.file("out.txt"), dir_.file("err.txt"));
  }

  std::string err() const { return TempDir::read(dir_.file("err.txt")); }

  TempDir dir_;
  std::unique_ptr<XServer> x_;
};

TEST_F(WindowX11, AClickStartsAGameTheKeysSlowItAndAClickOnAMoleCountsAHit) {
  constexpr int kScale = 2;
  auto hopwick = image("hopwick", {"--window", "--window-scale", "2", "--for", "120s", "--report",
                                   dir_.file("report.json"), "--screenshot", dir_.file("end.png")});
  const std::string window = x_->find_window("Kestrel: hopwick");
  ASSERT_FALSE(window.empty()) << err();
  const std::string photo = dir_.file("photo.png");
  PanelPicture panel;
  const auto look = [&] {
    const auto picture = x_->photograph(window, photo);
    if (!picture) return false;
    EXPECT_EQ(picture->width, kWindowUnitsWide * kScale);
    EXPECT_EQ(picture->height, kWindowUnitsHigh * kScale);
    panel = panel_in_window(*picture, kScale);
    return true;
  };
  ASSERT_TRUE(eventually(20, [&] { return look() && shows(panel, "PRESS TO PLAY", 40, 90, 3); }))
      << "the game's menu never showed in the window";

  // Potentiometer 2 (keys A and S) all the way down, in coarse steps: the slowest moles.
  ASSERT_TRUE(x_->keys(window, std::vector<std::string>(20, "shift+a")));
  ASSERT_TRUE(eventually(5, [&] { return look() && shows(panel, "5000", 290, 0, 1); }))
      << "the status line never showed the slowest speed";

  // Any touch starts the game; then moles come up, one a second.
  ASSERT_TRUE(x_->click(window, (kMargin + 160) * kScale, (kMargin + 120) * kScale));
  ASSERT_TRUE(eventually(10, [&] { return look() && patch_centre(panel, 0xBBCA); }))
      << "no mole came up after the click";
  ASSERT_TRUE(shows(panel, "0", 90, 0, 1)) << "no hits yet";

  // Aim while the run stands still: pause, find a mole, press it, hold it for five steps of
  // 10 ms, let go, and step on while the game counts the hit. The game expires its oldest mole
  // on its own clock, whatever its age; a mole that expired just as it was aimed at is a
  // miss, so a second and a third mole may be tried.
  int presses = 1;
  bool hit = false;
  for (int attempt = 0; attempt < 3 && !hit; ++attempt) {
    ASSERT_TRUE(x_->keys(window, {"space"}));
    Picture still;
    ASSERT_TRUE(eventually(5, [&] {
      const auto a = x_->photograph(window, dir_.file("a.png"));
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      const auto b = x_->photograph(window, dir_.file("b.png"));
      if (!a || !b || a->rgb != b->rgb) return false;
      still = *b;
      return true;
    })) << "the run did not stand still after Space";
    const auto mole = patch_centre(panel_in_window(still, kScale), 0xBBCA);
    if (!mole) {
      ASSERT_TRUE(x_->keys(window, {"space"}));
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      continue;
    }
    ASSERT_TRUE(x_->button_down(window, (kMargin + mole->first) * kScale, (kMargin + mole->second) * kScale));
    ASSERT_TRUE(x_->keys(window, {"n", "n", "n", "n", "n"}));
    ASSERT_TRUE(x_->button_up());
    ASSERT_TRUE(x_->keys(window, {"n", "n", "n", "n", "n"}));
    ++presses;
    hit = eventually(3, [&] { return look() && shows(panel, "1", 90, 0, 1); });
    ASSERT_TRUE(x_->keys(window, {"space"}));
  }
  EXPECT_TRUE(hit) << "no click on a mole counted a hit";

  ASSERT_TRUE(x_->keys(window, {"Escape"}));
  ASSERT_EQ(hopwick->wait(30), 0) << err();
  const json report = load_report(dir_.file("report.json"));
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_LT(report["sim_time_s"].get<double>(), 120.0) << "Esc ended the run";
  EXPECT_EQ(report["touch_panel"]["presses"], presses) << "the start and the clicks on moles";
  EXPECT_DOUBLE_EQ(report["analog_sources"]["pot2"]["volts"].get<double>(), 0.0);
  const auto end = load_png(dir_.file("end.png"));
  ASSERT_TRUE(end);
  EXPECT_TRUE(shows(words_of(*end), "1", 90, 0, 1)) << "one hit on the status line at the end";
}

TEST_F(WindowX11, PausedTheWindowStepsByTheChosenTimeAndShowsThePanelPixelForPixel) {
  constexpr int kScale = 3;
  auto corvale = image("corvale", {"--window", "--window-scale", "3", "--for", "60s", "--report",
                                   dir_.file("report.json"), "--screenshot", dir_.file("end.png")});
  const std::string window = x_->find_window("Kestrel: corvale");
  ASSERT_FALSE(window.empty()) << err();
  std::optional<Picture> picture;
  ASSERT_TRUE(eventually(20, [&] {
    picture = x_->photograph(window, dir_.file("a.png"));
    return picture && shows(panel_in_window(*picture, kScale), "Date: 12/8/17", 0, 130, 2);
  })) << "corvale's screen never showed in the window";

  // The battery (keys Q and W) three coarse steps down, then pause.
  ASSERT_TRUE(x_->keys(window, {"shift+q", "shift+q", "shift+q", "space"}));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto paused = x_->photograph(window, dir_.file("paused.png"));
  ASSERT_TRUE(paused);
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  const auto later = x_->photograph(window, dir_.file("later.png"));
  ASSERT_TRUE(later);
  EXPECT_TRUE(paused->rgb == later->rgb) << "simulated time ran on while paused";
  const auto paused_at = shown_time(*paused, kScale);
  ASSERT_TRUE(paused_at);

  // One step of 100 ms (] makes the step longer than its first 10 ms), and paused again.
  ASSERT_TRUE(x_->keys(window, {"bracketright", "n"}));
  std::optional<double> stepped_to;
  ASSERT_TRUE(eventually(5, [&] {
    const auto picture = x_->photograph(window, dir_.file("stepped.png"));
    stepped_to = picture ? shown_time(*picture, kScale) : std::nullopt;
    return stepped_to && *stepped_to != *paused_at;
  }));
  EXPECT_NEAR(*stepped_to - *paused_at, 0.1, 1e-9);
  const auto after_step = x_->photograph(window, dir_.file("after_step.png"));
  ASSERT_TRUE(after_step);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto still = x_->photograph(window, dir_.file("still.png"));
  ASSERT_TRUE(still);
  EXPECT_TRUE(after_step->rgb == still->rgb) << "the run went on after its step";

  ASSERT_TRUE(x_->keys(window, {"Escape"}));
  ASSERT_EQ(corvale->wait(30), 0) << err();
  const auto own = load_png(dir_.file("end.png"));
  ASSERT_TRUE(own);
  ASSERT_EQ(own->width, 320);
  ASSERT_EQ(own->height, 240);
  ASSERT_EQ(still->width, kWindowUnitsWide * kScale);
  // Every window pixel over the panel is the panel picture's pixel, scaled up three times.
  long differing = 0;
  for (int wy = 0; wy < 240 * kScale; ++wy) {
    for (int wx = 0; wx < 320 * kScale; ++wx) {
      const std::uint8_t* seen = still->at(kMargin * kScale + wx, kMargin * kScale + wy);
      const std::uint8_t* want = own->at(wx / kScale, wy / kScale);
      if (seen[0] != want[0] || seen[1] != want[1] || seen[2] != want[2]) ++differing;
    }
  }
  EXPECT_EQ(differing, 0) << "window pixels over the panel that differ from its picture";
  const json report = load_report(dir_.file("report.json"));
  // The run ended where it stood, at the cycle the window showed.
  EXPECT_NEAR(report["sim_time_s"].get<double>(), *stepped_to, 1e-6);
  EXPECT_NEAR(report["analog_sources"]["battery"]["volts"].get<double>(), 2.770, 1e-9);
}

TEST_F(WindowX11, TheSerialConsoleRunsInTheStartingTerminalBesideTheWindow) {
  // A person typing a set point into the starting terminal, a key every 150 ms.
  const std::string typist = dir_.write("typist.sh",
                                        "sleep 2\n"
                                        "for c in s p ' ' 1 5 0 0; do printf '%s' \"$c\"; sleep 0.15; done\n"
                                        "printf '\\r'\n"
                                        // The terminal stays open until the image has ended.
                                        "while kill -0 $PPID 2>/dev/null; do sleep 0.1; done\n");
  const std::string command = "exec " + kBin +
                              "/ventaro --window --serial stdio --for 100s --report report.json < <(exec sh " +
                              typist + ")";
  Process ventaro({"bash", "-c", command}, dir_.file(""), {{"DISPLAY", x_->display()}}, dir_.file("out.txt"),
                  dir_.file("err.txt"));
  const std::string window = x_->find_window("Kestrel: ventaro");
  ASSERT_FALSE(window.empty()) << err();
  EXPECT_TRUE(eventually(20, [&] {
    const auto picture = x_->photograph(window, dir_.file("photo.png"));
    return picture && shows(panel_in_window(*picture, 2), "1500.00", 150, 20, 2);
  })) << "the set point typed in the terminal never showed";
  ASSERT_TRUE(x_->keys(window, {"Escape"}));
  ASSERT_EQ(ventaro.wait(30), 0) << err();
  const std::string out = TempDir::read(dir_.file("out.txt"));
  EXPECT_NE(out.find("..protothreads start.."), std::string::npos) << out;
  EXPECT_NE(out.find("sp 1500\r\n"), std::string::npos) << "the echo in the terminal: " << out;
  const json report = load_report(dir_.file("report.json"));
  EXPECT_LT(report["sim_time_s"].get<double>(), 100.0) << "Esc ended the run";
}

// A scenario run gives the same outputs with a window as without one.
struct Same {
  std::string image;
  std::vector<std::string> args;
};

void PrintTo(const Same& same, std::ostream* os) { *os << same.image; }

class WindowDeterminism : public WindowX11, public ::testing::WithParamInterface<Same> {};

std::map<std::string, std::string> outputs(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name == "out.txt" || name == "xvfb.log") continue;
    std::string content = TempDir::read(entry.path().string());
    if (name == "report.json") {
      json report = json::parse(content);
      report.erase("wall_time_s");
      content = report.dump(1);
    }
    files[name] = content;
  }
  return files;
}

TEST_P(WindowDeterminism, AScenarioGivesTheSameOutputsWithAWindowAsWithout) {
  const Same& c = GetParam();
  std::vector<std::string> args = c.args;
  args.insert(args.end(), {"--report", "report.json", "--screenshot", "end.png"});
  std::map<std::string, std::string> runs[2];
  for (int windowed = 0; windowed < 2; ++windowed) {
    const std::string dir = dir_.file(windowed ? "window" : "headless");
    std::filesystem::create_directories(dir);
    std::vector<std::string> argv = {kBin + "/" + c.image};
    argv.insert(argv.end(), args.begin(), args.end());
    if (windowed) argv.insert(argv.end(), {"--window", "--window-speed", "max"});
    Process run(argv, dir, {{"DISPLAY", x_->display()}}, dir + "/out.txt", dir + "/err.txt");
    const auto code = run.wait(240);
    ASSERT_TRUE(code) << c.image << " did not finish";
    ASSERT_EQ(*code, 0) << TempDir::read(dir + "/err.txt");
    runs[windowed] = outputs(dir);
  }
  ASSERT_GE(runs[0].size(), 3u);
  for (const auto& [name, content] : runs[0]) {
    ASSERT_TRUE(runs[1].count(name)) << name << " was not written with a window";
    EXPECT_TRUE(content == runs[1][name]) << name << " differs with a window";
  }
  EXPECT_EQ(runs[0].size(), runs[1].size());
}

INSTANTIATE_TEST_SUITE_P(
    Images, WindowDeterminism,
    ::testing::Values(
        Same{"hopwick", {"--scenario", kScenarios + "/hopwick.yaml", "--vcd", "trace.vcd", "--trace", "RA0,RA1,RB10"}},
        Same{"corvale", {"--scenario", kScenarios + "/corvale.yaml", "--vcd", "trace.vcd", "--trace", "RA0,RB7,RB8"}},
        Same{"ventaro", {"--scenario", kWindowScenarios + "/ventaro.yaml", "--serial", "serial.txt", "--vcd",
                         "trace.vcd", "--trace", "RB7,RB13"}}),
    [](const auto& info) { return info.param.image; });

// Bad input needs no X server: where no display can be opened, --window says so and points to
// the headless options, before anything runs or is written.
TEST(WindowWithoutDisplay, IsBadInputThatPointsToTheHeadlessOptions) {
  TempDir dir;
  Process run({kBin + "/hopwick", "--window", "--report", dir.file("report.json")}, dir.file(""),
              {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt}},
              dir.file("out.txt"), dir.file("err.txt"));
  ASSERT_EQ(run.wait(30), 2);
  const std::string err = TempDir::read(dir.file("err.txt"));
  EXPECT_NE(err.find("--window: no display"), std::string::npos) << err;
  EXPECT_NE(err.find("DISPLAY is not set"), std::string::npos) << err;
  EXPECT_NE(err.find("run headless instead (--for, --scenario, --screenshot"), std::string::npos) << err;
  EXPECT_FALSE(dir.exists("report.json"));

  Process unknown({kBin + "/hopwick", "--window", "--window-speed", "fast"}, dir.file(""),
                  {{"DISPLAY", std::nullopt}}, dir.file("out.txt"), dir.file("err.txt"));
  ASSERT_EQ(unknown.wait(30), 2);
  EXPECT_NE(TempDir::read(dir.file("err.txt")).find("--window-speed: 'fast' is not a speed"), std::string::npos);
  Process scale({kBin + "/hopwick", "--window-scale", "3"}, dir.file(""), {}, dir.file("out.txt"),
                dir.file("err.txt"));
  ASSERT_EQ(scale.wait(30), 2);
  EXPECT_NE(TempDir::read(dir.file("err.txt")).find("need --window"), std::string::npos);
}

}  // namespace
