// bin/ventaro run as a user runs it: its scenarios, the report, a trace of the fan's drive read
// back by sigrok-cli's PWM decoder, the default scenario and its pictures, equal runs, and bad
// fan settings in a scenario.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "png_reader.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::TempDir;
using nlohmann::json;

const std::string kImage = KESTREL_VENTARO;
const std::string kScenarios = KESTREL_VENTARO_SCENARIOS;
const std::string kSource = KESTREL_SOURCE_DIR;

constexpr double kCyclesPerSecond = 40e6;


using Result = kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::shell_quote;

Result ventaro(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kImage, args, dir, dir.file(""));
}

json load(const std::string& path) { return json::parse(TempDir::read(path)); }

// ---- Scenarios ----------------------------------------------------------------------------

struct ScenarioCase {
  const char* name;
  const char* file;
  int steps;
  std::function<void(const json& report)> check;
};
void PrintTo(const ScenarioCase& c, std::ostream* os) { *os << c.name; }

class Scenarios : public ::testing::TestWithParam<ScenarioCase> {};

TEST_P(Scenarios, CompleteEveryStep) {
  const ScenarioCase& c = GetParam();
  TempDir dir;
  const Result r = ventaro({"--scenario", kScenarios + "/" + c.file, "--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("all " + std::to_string(c.steps) + " steps"), std::string::npos) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["outcome"], "completed");
  if (c.check) c.check(report);
}

// The drive in the report: every pulse on RB7 4250 cycles, one every 5001 cycles since initOC.
void drive_unchanged(const json& report) {
  const json& oc = report["output_compare"]["OC1"];
  EXPECT_EQ(oc["pin"], "RB7");
  EXPECT_EQ(oc["pulse_width_cycles"]["min"], 4250);
  EXPECT_EQ(oc["pulse_width_cycles"]["max"], 4250);
  const double cycles = report["cycles"].get<double>();
  const double pulses = oc["pulses"].get<double>();
  // initOC runs within the first 3 ms after reset.
  EXPECT_LE(pulses * 5001, cycles);
  EXPECT_GE(pulses * 5001, cycles - 0.003 * kCyclesPerSecond);
  EXPECT_NEAR(report["pins"]["RB7"]["high_fraction"].get<double>(), 4250.0 / 5001.0, 0.003);
}

INSTANTIATE_TEST_SUITE_P(
    Ventaro, Scenarios,
    ::testing::Values(
        ScenarioCase{"power_up", "power_up.yaml", 12,
                     [](const json& r) { EXPECT_EQ(r["input_capture_1"]["captures"], 0); }},
        ScenarioCase{"spacings", "spacings.yaml", 17,
                     [](const json& r) {
                       EXPECT_EQ(r["fan"]["mode"], "follow");
                       EXPECT_NEAR(r["fan"]["rpm"].get<double>(), 2400.0 * 4250 / 5001, 6.0);
                       EXPECT_EQ(r["input_capture_1"]["lost"], 0);
                     }},
        ScenarioCase{"serial_tuning", "serial_tuning.yaml", 23,
                     [](const json& r) {
                       EXPECT_EQ(r["uart2"]["overruns"], 0);
                       EXPECT_EQ(r["uart2"]["overrun_lines"], 0);
                       drive_unchanged(r);
                     }},
        ScenarioCase{"sp_1500", "sp_1500.yaml", 7, drive_unchanged},
        ScenarioCase{"paste_during_redraw", "paste_during_redraw.yaml", 13,
                     [](const json& r) {
                       EXPECT_EQ(r["uart2"]["overruns"], 1);
                       EXPECT_EQ(r["uart2"]["overrun_lines"], 1);
                       EXPECT_EQ(r["uart2"]["rx_bytes"], 8 + 8 + 8);
                     }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- The drive through sigrok-cli ---------------------------------------------------------

// "87332-92333 pwm-1: 84.983003%" lines of the PWM decoder with sample numbers.
struct PwmPeriod {
  long start;
  long end;
  std::string duty;
};
std::vector<PwmPeriod> pwm_periods(const std::string& text) {
  std::vector<PwmPeriod> periods;
  std::istringstream in(text);
  std::string range, decoder, duty;
  while (in >> range >> decoder >> duty) {
    const auto dash = range.find('-');
    periods.push_back({std::stol(range.substr(0, dash)), std::stol(range.substr(dash + 1)), duty});
  }
  return periods;
}

TEST(VentaroTrace, SigrokSeesTheDriveHighFor4250OfEvery5001CyclesBeforeAndAfterTheLine) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sigrok-cli";
  TempDir dir;
  const Result r = ventaro({"--scenario", kScenarios + "/sp_1500.yaml", "--vcd", dir.file("t.vcd"),
                            "--trace", "RB7", "--report", dir.file("r.json")},
                           dir);
  ASSERT_EQ(r.code, 0) << r.err;
  // The dump is in nanoseconds; a sample every 25 ns is one bus cycle.
  const Result sigrok = run_command("sigrok-cli",
                                    {"-i", dir.file("t.vcd"), "-I", "vcd:downsample=25", "-P", "pwm:data=RB7",
                                     "-A", "pwm=duty-cycle", "--protocol-decoder-samplenum"},
                                    dir, dir.file(""));
  ASSERT_EQ(sigrok.code, 0) << sigrok.err;
  const auto periods = pwm_periods(sigrok.out);
  const json report = load(dir.file("r.json"));
  ASSERT_GT(periods.size(), 10000u);
  // A period runs from one rising edge to the next; the report counts pulses that ended.
  EXPECT_NEAR(static_cast<double>(periods.size()), report["output_compare"]["OC1"]["pulses"].get<double>(), 1);
  for (const auto& p : periods) {
    ASSERT_EQ(p.end - p.start, 5001) << "period from sample " << p.start;
    ASSERT_EQ(p.duty, "84.983003%") << "4250 / 5001, from sample " << p.start;
  }
  // From the start of the run to its end: before, during and after "sp 1500".
  EXPECT_LT(periods.front().start, 0.005 * kCyclesPerSecond);
  EXPECT_GT(periods.back().end, report["cycles"].get<double>() - 2 * 5001);
}

// ---- The default scenario -----------------------------------------------------------------

TEST(VentaroDefault, RunsWithoutOptionsAndDrawsThePicturesOfTheReadme) {
  TempDir dir;
  const Result r = ventaro({"--report", dir.file("r.json")}, dir);
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("scenarios/ventaro.yaml: all"), std::string::npos) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_GT(report["fan"]["rpm"].get<double>(), 2000.0) << "spun up under the fixed drive";
  EXPECT_NE(report["uart2"]["tx"].get<std::string>().find("sp 1500\r\n"), std::string::npos);
  drive_unchanged(report);
  for (const char* picture : {"ventaro-start.png", "ventaro.png"}) {
    const std::string made = TempDir::read(dir.file(picture));
    ASSERT_FALSE(made.empty()) << picture;
    EXPECT_EQ(made, TempDir::read(kSource + "/docs/" + picture))
        << picture << " differs from the one in the repository: ./kestrel run ventaro makes it anew";
  }
}

TEST(VentaroDefault, EqualRunsGiveEqualOutputs) {
  TempDir dir;
  std::string reports[2], pictures[2], traces[2];
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const Result r = ventaro({"--report", dir.file("r" + n + ".json"), "--vcd", dir.file("t" + n + ".vcd"),
                              "--trace", "RB7,RB13,RB10"},
                             dir);
    ASSERT_EQ(r.code, 0) << r.err;
    json report = load(dir.file("r" + n + ".json"));
    report.erase("wall_time_s");
    reports[i] = report.dump();
    pictures[i] = TempDir::read(dir.file("ventaro.png"));
    traces[i] = TempDir::read(dir.file("t" + n + ".vcd"));
    std::filesystem::remove(dir.file("ventaro.png"));
  }
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(pictures[0], pictures[1]);
  EXPECT_EQ(traces[0], traces[1]);
}

// ---- Bad fan settings ---------------------------------------------------------------------

struct BadCase {
  const char* name;
  const char* setting;  // the value of the set step, on line 2 of the scenario
  const char* message;
};
void PrintTo(const BadCase& c, std::ostream* os) { *os << c.name; }

class BadFanSetting : public ::testing::TestWithParam<BadCase> {};

TEST_P(BadFanSetting, IsRefusedNamingTheLineBeforeTheRun) {
  const BadCase& c = GetParam();
  TempDir dir;
  const std::string scenario =
      dir.write("bad.yaml", std::string("- delay: 100ms\n- set: ") + c.setting + "\n- delay: 1s\n");
  const Result r = ventaro({"--scenario", scenario, "--report", dir.file("r.json")}, dir);
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(scenario + ":2: step 2 (set): " + c.message), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.json"))) << "nothing is written";
}

INSTANTIATE_TEST_SUITE_P(
    Ventaro, BadFanSetting,
    ::testing::Values(
        BadCase{"negative", "{part: fan, rpm: -5}", "a fan's speed cannot be negative, found '-5'"},
        BadCase{"negative_fraction", "{part: fan, rpm: -0.5}", "a fan's speed cannot be negative"},
        BadCase{"not_a_number", "{part: fan, rpm: fast}", "'fast' is not a number"},
        BadCase{"too_fast", "{part: fan, rpm: 1e9}", "'1e9' rpm is more than"},
        BadCase{"unknown_key", "{part: fan, speed: 1000}", "unknown key 'speed'"},
        BadCase{"follow_false", "{part: fan, follow: false}", "'follow' can only be true"},
        BadCase{"both", "{part: fan, rpm: 1000, follow: true}", "give exactly one of 'rpm'"},
        BadCase{"neither", "{part: fan}", "give exactly one of 'rpm'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// ---- expect-screen and --update-references ------------------------------------------------

// The screen compared with reference pictures written by --update-references: the labels stay
// as they were, the speed shown changes between 1 s and 2 s. References are found beside the
// scenario; a difference picture goes into the current folder.
TEST(VentaroScreen, ExpectScreenComparesWithReferencesThatUpdateReferencesWrites) {
  TempDir dir;
  auto scenario = [&](const std::string& at, const std::string& region, const std::string& extra) {
    return dir.write("refs/s.yaml", "- delay: " + at + "\n- wait-panel-idle: {}\n- expect-screen: {file: " +
                                        "shot.png" + region + extra + "}\n");
  };
  std::filesystem::create_directories(dir.file("refs"));
  const std::string whole = "";
  const std::string labels = ", region: [0, 0, 130, 16]";
  const struct {
    const char* name;
    std::string at, region, extra;
    std::vector<std::string> options;
    int code;
    std::string says;
  } steps[] = {
      {"no reference yet", "1s", whole, "", {}, 1, "cannot read the reference " + dir.file("refs/shot.png")},
      {"written from the panel", "1s", whole, "", {"--update-references"}, 0,
       "step 3 (expect-screen): wrote the reference " + dir.file("refs/shot.png")},
      {"the same screen again", "1s", whole, "", {}, 0, "all 3 steps"},
      {"the speed shown has changed", "2s", whole, "", {}, 1,
       "step 3 (expect-screen): 296 pixels differ from shot.png, within [12, 20, 70, 14] (x, y, w, h); "
       "difference picture: shot-diff.png"},
      {"within a tolerance", "2s", whole, ", tolerance: 296", {}, 0, "all 3 steps"},
      {"just over it", "2s", whole, ", tolerance: 295", {}, 1, "296 pixels differ from shot.png (tolerance 295)"},
      {"a region of the whole reference: the labels are the same", "2s", labels, "", {}, 0, "all 3 steps"},
      {"a reference of the region alone", "2s", labels, "", {"--update-references"}, 0, "wrote the reference"},
      {"which has the region's size", "2s", ", region: [0, 0, 130, 17]", "", {}, 1,
       "the reference " + dir.file("refs/shot.png") + " is 130 x 16, the region [0, 0, 130, 17] is 130 x 17"},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    std::vector<std::string> args = {"--scenario", scenario(s.at, s.region, s.extra)};
    args.insert(args.end(), s.options.begin(), s.options.end());
    const Result r = ventaro(args, dir);
    EXPECT_EQ(r.code, s.code) << r.err;
    EXPECT_NE(r.err.find(s.says), std::string::npos) << r.err;
    if (std::string(s.name) == "the speed shown has changed") {
      // The difference picture: magenta where the pixels differ, the rest dimmed.
      const panel_test::RgbImage diff = panel_test::read_png(dir.file("shot-diff.png"));
      ASSERT_EQ(diff.error, "");
      int magenta = 0;
      for (int y = 0; y < diff.height; ++y) {
        for (int x = 0; x < diff.width; ++x) magenta += diff.at(x, y) == std::array<std::uint8_t, 3>{255, 0, 255};
      }
      EXPECT_EQ(magenta, 296);
      EXPECT_EQ(diff.at(0, 0), (std::array<std::uint8_t, 3>{85, 85, 85})) << "the white R of RPM, dimmed";
    }
  }
  const Result bad = ventaro({"--scenario", dir.write("bad.yaml", "- expect-screen: {file: x.png, region: [0, 0, 10]}\n")},
                             dir);
  EXPECT_EQ(bad.code, 2);
  EXPECT_NE(bad.err.find("bad.yaml:1: step 1 (expect-screen): region is [x, y, w, h]"), std::string::npos) << bad.err;
}

// The speed redrawn from 2177 to 1177 rpm: the erase box of radius 1 leaves the corner pixel of
// the old '2' beside the new '1'. expect-text names the glyph the cell is nearest and the pixel
// that differs, and a tolerance of one pixel a character passes it.
TEST(VentaroScreen, AStrayPixelOfTheOldValueIsNamedAndAToleranceOfOnePixelPassesIt) {
  const struct {
    const char* tolerance;
    int code;
    std::string says;
  } cases[] = {
      {"0", 1,
       "expected \"1177.02\" at (0, 20), size 2, color 0xFFE0; found \"?177.02\" at (0, 20), size 2, color "
       "0xFFE0; character 1 reads '1' but for 1 pixel at (0, 33)"},
      {"1", 0, "all 6 steps"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tolerance);
    TempDir dir;
    const std::string scenario = dir.write(
        "s.yaml", std::string("- set: {part: fan, rpm: 2177}\n- delay: 1500ms\n- set: {part: fan, rpm: 1177}\n") +
                      "- delay: 1s\n- wait-panel-idle: {}\n" +
                      "- expect-text: {text: \"1177.02\", x: 0, y: 20, size: 2, color: 0xFFE0, tolerance: " +
                      c.tolerance + "}\n");
    const Result r = ventaro({"--scenario", scenario}, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
}
