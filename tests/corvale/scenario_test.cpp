// The corvale executable run as a user runs it: its default scenario, equal runs giving equal
// outputs, and bad ramps refused with the file, line and step before anything runs.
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

const std::string kImage = KESTREL_CORVALE;
const std::string kDefaultScenario = KESTREL_CORVALE_SCENARIO;


using Result = kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::shell_quote;

// Runs corvale in `dir` (where the scenario's screenshots go).
Result corvale(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kImage, args, dir, dir.file(""));
}

const char* const kScreenshots[] = {"corvale-start.png",        "corvale-tracking-up.png",
                                    "corvale-tracking-down.png", "corvale-night.png",
                                    "corvale-battery-high.png",  "corvale-low-battery.png"};

TEST(CorvaleScenario, TheDefaultScenarioPassesEveryStepAndWritesItsScreenshots) {
  TempDir dir;
  const Result r = corvale({"--scenario", kDefaultScenario, "--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = json::parse(TempDir::read(dir.file("r.json")));
  EXPECT_EQ(report["scenario"]["completed"], report["scenario"]["steps"]);
  for (const char* shot : kScreenshots) EXPECT_TRUE(std::filesystem::exists(dir.file(shot))) << shot;
  // Asleep for more than half of the run (half in normal operation, 98 % at night and on a low
  // battery); the servo pulse within 0.6 to 2.4 ms, and it moved.
  const double asleep = report["sleep"]["fraction"];
  EXPECT_GT(asleep, 0.55);
  EXPECT_LT(asleep, 0.9);
  const auto& widths = report["output_compare"]["OC1"]["pulse_width_us"];
  EXPECT_GT(widths["max"].get<double>(), 1500.0);
  EXPECT_LE(widths["max"].get<double>(), 2400.0);
  EXPECT_EQ(report["rtcc"]["alarm"]["mask"], "10 seconds");
}

TEST(CorvaleScenario, EqualRunsGiveEqualReports) {
  TempDir dir;
  std::string reports[2];
  for (int i = 0; i < 2; ++i) {
    const std::string name = "r" + std::to_string(i) + ".json";
    const Result r = corvale({"--scenario", kDefaultScenario, "--report", dir.file(name)}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    json report = json::parse(TempDir::read(dir.file(name)));
    report.erase("wall_time_s");
    reports[i] = report.dump();
  }
  EXPECT_EQ(reports[0], reports[1]);
}

struct BadRamp {
  const char* what;
  const char* step;     // the third step of the file, on line 4
  const char* message;  // part of what the runner says
};

TEST(CorvaleScenario, BadRampsAreRefusedNamingFileLineAndStep) {
  const BadRamp cases[] = {
      {"negative duration", "- set: {pin: AN9, counts: {from: 900, to: 600, over: -5s}}", "negative"},
      {"counts above 1023", "- set: {pin: AN9, counts: {from: 900, to: 1024, over: 5s}}", "1024"},
      {"counts below 0", "- set: {pin: AN11, counts: {from: -1, to: 600, over: 5s}}", "-1"},
      {"a ramp without its end", "- set: {pin: AN5, counts: {from: 100, over: 5s}}", "to"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string file = dir.write("bad.yaml", std::string("# a bad ramp\n- delay: 1s\n- screenshot: early.png\n") +
                                                       c.step + "\n- delay: 1s\n");
    const Result r = corvale({"--scenario", file, "--report", dir.file("r.json")}, dir);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find("bad.yaml:4"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("step 3 (set)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("r.json"))) << "no report";
    EXPECT_FALSE(std::filesystem::exists(dir.file("early.png"))) << "nothing ran";
  }
}

}  // namespace
