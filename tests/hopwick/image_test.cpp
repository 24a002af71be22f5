// bin/hopwick run as a user runs it: the default scenario (a whole game and its pictures), equal
// runs, the set and touch steps at work, and bad set and touch steps refused before the run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::TempDir;
using nlohmann::json;

const std::string kImage = KESTREL_HOPWICK;


using Result = kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::shell_quote;

Result hopwick(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kImage, args, dir, dir.file(""));
}

json report_without_wall_time(const std::string& path) {
  json r = json::parse(TempDir::read(path));
  r.erase("wall_time_s");
  return r;
}

TEST(HopwickImage, TheDefaultScenarioPlaysAWholeGameWithItsPictures) {
  TempDir dir;
  const Result r = hopwick({"--report", "r.json"}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("all 18 steps"), std::string::npos) << r.err;
  EXPECT_TRUE(dir.exists("hopwick-mid-game.png"));
  EXPECT_TRUE(dir.exists("hopwick-game-over.png"));
  const json report = json::parse(TempDir::read(dir.file("r.json")));
  EXPECT_EQ(report["outcome"], "completed");
  EXPECT_GT(report["touch_panel"]["presses"].get<int>(), 30);
  EXPECT_GT(report["adc"]["conversions"].get<int>(), 40000) << "eight per reading, two per pot pass";
  EXPECT_EQ(report["panel"]["parallel"]["strobes_ignored"], 0);
  EXPECT_EQ(report["analog_sources"]["pot1"]["pin"], "RB15");
}

TEST(HopwickImage, EqualRunsGiveEqualOutputs) {
  TempDir a, b;
  for (const TempDir* dir : {&a, &b}) {
    const Result r = hopwick({"--for", "30s", "--report", "r.json"}, *dir);
    ASSERT_EQ(r.code, 0) << r.err;
  }
  EXPECT_EQ(report_without_wall_time(a.file("r.json")), report_without_wall_time(b.file("r.json")));
  EXPECT_EQ(TempDir::read(a.file("hopwick-mid-game.png")), TempDir::read(b.file("hopwick-mid-game.png")));
}

TEST(HopwickImage, SetAndTouchStepsReachTheGame) {
  TempDir dir;
  const std::string scenario = dir.write("s.yaml",
      "- set: {pin: AN9, volts: 0.1}\n"                              // 31: 16 moles
      "- set: {pin: rb13, counts: {from: 0, to: 1020, over: 2s}}\n"  // ramps to 350 ms
      "- delay: 2500ms\n"
      "- expect-text: {text: \"16\", x: 230, y: 0, size: 1, color: 0xFFE0}\n"
      "- expect-text: {text: \"350\", x: 290, y: 0, size: 1, color: 0xFFE0}\n"
      "- touch: {x: -60, y: 260, duration: 100ms, pressure: 0.5}\n"  // on the glass, off the screen
      "- delay: 500ms\n"
      // The game's first tick draws the hits and misses, blank until then. Both requests were
      // pending when the game started: that tick added a mole and expired it at once.
      "- expect-text: {text: \"0\", x: 90, y: 0, size: 1, color: 0xFFE0}\n"
      "- expect-text: {text: \"1\", x: 165, y: 0, size: 1, color: 0xFFE0}\n");
  const Result r = hopwick({"--scenario", scenario}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
}

// touch-color presses where its colour is on the screen (the menu's yellow text), and fails the
// run when the colour never shows.
TEST(HopwickImage, TouchColorPressesWhereItsColourShowsAndFailsWhereItDoesNot) {
  struct Case {
    const char* color;
    int code;
    int presses;
    const char* message;
  };
  const Case cases[] = {
      {"0xFFE0", 0, 1, "all 3 steps"},
      {"0x1234", 1, 0, "no pixel of colour 0x1234 appeared on the screen within 0.05 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.color);
    TempDir dir;
    const std::string scenario = dir.write(
        "s.yaml", std::string("- delay: 1s\n- touch-color: {color: ") + c.color +
                      ", within: 50ms, duration: 20ms}\n- delay: 10ms\n");
    const Result r = hopwick({"--scenario", scenario, "--report", "r.json"}, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    const json report = json::parse(TempDir::read(dir.file("r.json")));
    EXPECT_EQ(report["touch_panel"]["presses"].get<int>(), c.presses);
  }
}

TEST(HopwickImage, BadSetAndTouchStepsAreRefusedNamingTheLine) {
  struct Case {
    const char* step;
    const char* kind;
    const char* message;
  };
  const Case cases[] = {
      {"touch: {x: 600, y: 100}", "touch", "is off the touch panel"},
      {"touch: {x: 100}", "touch", "missing key 'y'"},
      {"touch: {x: 10, y: 10, duration: 0s}", "touch", "duration above 0"},
      {"touch: {x: 10, y: 10, pressure: 0}", "touch", "pressure above 0"},
      {"touch: {x: ten, y: 10}", "touch", "is not a number"},
      {"touch: {x: 10, y: 10, force: 2}", "touch", "unknown key 'force'"},
      {"touch: 5", "touch", "expected a map"},
      {"set: {pin: AN9, counts: 1024}", "set", "out of range (0 to 1023)"},
      {"set: {pin: AN9, volts: 3.5}", "set", "out of range"},
      {"set: {pin: AN9, volts: -0.1}", "set", "out of range"},
      {"set: {pin: AN11, counts: {from: 0, to: 100, over: -1s}}", "set", "must not be negative"},
      {"set: {pin: AN11, counts: {from: 0, to: 100}}", "set", "needs 'over'"},
      {"set: {pin: AN11, counts: {from: 0, to: 2000, over: 1s}}", "set", "out of range (0 to 1023)"},
      {"set: {pin: AN11, volts: {from: 0, to: 1, over: 1s, by: 2}}", "set", "unknown key 'by'"},
      {"set: {pin: AN9}", "set", "exactly one of 'volts' and 'counts'"},
      {"set: {pin: AN9, volts: 1, counts: 3}", "set", "exactly one of 'volts' and 'counts'"},
      {"set: {pin: AN5, volts: 1}", "set", "no analog source is wired to AN5 (RB3)"},
      {"set: {pin: RB4, volts: 1}", "set", "is not an analog pin"},
      {"set: {pin: AN9, part: fan}", "set", "exactly one of 'pin'"},
      {"set: {part: blender}", "set", "no part 'blender' can be set"},
      {"set: 3", "set", "expected a map"},
      {"touch-color: {color: 0x10000}", "touch-color", "out of range"},
      {"touch-color: {color: 0xBBCA, count: 0}", "touch-color", "out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    TempDir dir;
    const std::string scenario = dir.write("bad.yaml", std::string("- delay: 1ms\n- delay: 1ms\n- ") + c.step + "\n");
    const Result r = hopwick({"--scenario", scenario, "--report", "r.json"}, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    const std::string where = scenario + ":3: step 3 (" + c.kind + ")";
    EXPECT_NE(r.err.find(where), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("r.json")) << "nothing is run, nothing written";
  }
}

}  // namespace
