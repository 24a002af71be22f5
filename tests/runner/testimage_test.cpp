// The test image's executable, run as a user runs it: exit codes, messages, outputs, and that
// equal runs give equal outputs.
//
// testimage: RB7 toggles every 500 ms (about 0.5 s, 1.0 s, ...), RB8 every 100 ms, RB9 rises at
// about 1 s; the tick is Timer 5 on vector 20, every 40001 cycles.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::TempDir;
using nlohmann::json;

const std::string kImage = KESTREL_TESTIMAGE;
const std::string kScenarios = KESTREL_SCENARIOS;


using Result = kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::shell_quote;

Result testimage(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kImage, args, dir);
}

json load(const std::string& path) { return json::parse(TempDir::read(path)); }

TEST(TestImage, EqualRunsGiveEqualOutputs) {
  TempDir dir;
  std::string reports[2], traces[2], errors[2];
  for (int i = 0; i < 2; ++i) {
    const std::string n = std::to_string(i);
    const Result r = testimage({"--scenario", kScenarios + "/blink.yaml", "--for", "2s", "--report",
                                dir.file("r" + n + ".json"), "--vcd", dir.file("t" + n + ".vcd"),
                                "--trace", "RB7,RB8,RB9"},
                               dir);
    ASSERT_EQ(r.code, 0) << r.err;
    json report = load(dir.file("r" + n + ".json"));
    ASSERT_TRUE(report.contains("wall_time_s"));
    report.erase("wall_time_s");
    reports[i] = report.dump();
    traces[i] = TempDir::read(dir.file("t" + n + ".vcd"));
    errors[i] = r.err;
  }
  EXPECT_EQ(reports[0], reports[1]);
  EXPECT_EQ(traces[0], traces[1]);
  EXPECT_EQ(errors[0], errors[1]);
}

TEST(TestImage, ReportFieldsMatchWhatTheFirmwareDid) {
  TempDir dir;
  for (int seconds : {2, 10}) {
    SCOPED_TRACE(seconds);
    const Result r = testimage({"--for", std::to_string(seconds) + "s", "--report", dir.file("r.json")}, dir);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "testimage: completed after " + std::to_string(seconds) + " s of simulated time\n");
    const json report = load(dir.file("r.json"));
    EXPECT_EQ(report["image"], "testimage");
    EXPECT_EQ(report["outcome"], "completed");
    EXPECT_EQ(report["cycles"], seconds * 40'000'000ull);
    EXPECT_DOUBLE_EQ(report["sim_time_s"].get<double>(), seconds);
    EXPECT_GE(report["wall_time_s"].get<double>(), 0.0);
    // A tick every 40001 cycles.
    EXPECT_EQ(report["interrupts"]["20"], seconds * 40'000'000ull / 40'001);
    EXPECT_EQ(report["interrupts"].size(), 1u);

    const json& rb7 = report["pins"]["RB7"];
    EXPECT_EQ(rb7["direction"], "out");
    EXPECT_GE(rb7["edges"].get<int>(), 2 * seconds - 1);
    EXPECT_LE(rb7["edges"].get<int>(), 2 * seconds);
    EXPECT_NEAR(rb7["high_fraction"].get<double>(), 0.5, 0.5 / seconds);
    EXPECT_EQ(rb7["level"], rb7["edges"].get<int>() % 2);
    EXPECT_NEAR(report["pins"]["RB8"]["edges"].get<int>(), 10 * seconds, 1);
    EXPECT_EQ(report["pins"]["RB9"]["edges"], 1);
    EXPECT_NEAR(report["pins"]["RB9"]["high_fraction"].get<double>(), 1.0 - 1.0 / seconds, 0.001);
    EXPECT_EQ(report["pins"]["RA0"]["direction"], "in");
    EXPECT_EQ(report["pins"]["RA0"]["edges"], 0);
    EXPECT_EQ(report["pins"].size(), 19u) << "RA0..RA4 and RB0..RB15 but RB6 and RB12";
  }
}

TEST(TestImage, ExpectationsPassAndFailWithTheirExitCodes) {
  TempDir dir;
  const Result pass = testimage({"--scenario", kScenarios + "/blink.yaml", "--report", dir.file("p.json")}, dir);
  EXPECT_EQ(pass.code, 0) << pass.err;
  EXPECT_NE(pass.err.find("completed after 2.25 s of simulated time, scenario " + kScenarios +
                          "/blink.yaml: all 8 steps"),
            std::string::npos)
      << pass.err;
  const json passed = load(dir.file("p.json"));
  EXPECT_EQ(passed["scenario"]["completed"], 8);
  EXPECT_FALSE(passed.contains("failure"));

  const Result fail = testimage({"--scenario", kScenarios + "/wrong_level.yaml", "--report", dir.file("f.json")}, dir);
  EXPECT_EQ(fail.code, 1);
  EXPECT_NE(fail.err.find("expectation failed after 0.75 s of simulated time: " + kScenarios +
                          "/wrong_level.yaml:4: step 3 (expect-pin): RB7 is 1 at 0.75 s, expected 0"),
            std::string::npos)
      << fail.err;
  const json failed = load(dir.file("f.json"));
  EXPECT_EQ(failed["outcome"], "failed");
  EXPECT_EQ(failed["cycles"], 30'000'000);
  EXPECT_EQ(failed["scenario"]["completed"], 2);
}

TEST(TestImage, ForSetsTheLengthOfAScenarioRun) {
  TempDir dir;
  const Result r = testimage({"--scenario", kScenarios + "/blink.yaml", "--for", "1s", "--report",
                              dir.file("r.json")},
                             dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("completed after 1 s of simulated time (--for), scenario " + kScenarios +
                       "/blink.yaml cut short at step 5 of 8 (line 6, delay)"),
            std::string::npos)
      << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["cycles"], 40'000'000);
  EXPECT_EQ(report["scenario"]["completed"], 4);
  EXPECT_EQ(report["scenario"]["unfinished"]["step"], 5);

  // A --for longer than the scenario: the run lasts as long as --for says.
  const Result longer = testimage({"--scenario", kScenarios + "/blink.yaml", "--for", "5s", "--report",
                                   dir.file("l.json")},
                                  dir);
  EXPECT_EQ(longer.code, 0) << longer.err;
  EXPECT_NE(longer.err.find("completed after 5 s of simulated time (--for), scenario " + kScenarios +
                            "/blink.yaml: all 8 steps, the last done at 2.25 s"),
            std::string::npos)
      << longer.err;
  EXPECT_EQ(load(dir.file("l.json"))["cycles"], 200'000'000);
}

TEST(TestImage, BadScenarioFilesExitWith2NamingFileAndLine) {
  TempDir dir;
  const struct {
    const char* content;
    const char* place;  // after the file name
    const char* says;
  } cases[] = {
      {"- delay: 1s\n- wait: 1s\n", ":2: step 2: unknown step 'wait'", "known: delay, expect-pin"},
      {"- delay: 1s\n- delay: 1s\n- delay: ten\n", ":3: step 3 (delay): 'ten' is not a duration", ""},
      {"- expect-pin: {pin: RB7, level: 1}\n", ":1: step 1 (expect-pin): unknown key 'level'", ""},
      {"- expect-pin: {pin: RB7, value: on}\n", ":1: step 1 (expect-pin): 'on' is not a whole number", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = dir.write("bad.yaml", c.content);
    const Result r = testimage({"--scenario", path, "--report", dir.file("r.json")}, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("testimage: " + path + c.place), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_FALSE(dir.exists("r.json"));
  }
}

TEST(TestImage, BadOptionsExitWith2AndWriteNothing) {
  TempDir dir;
  const std::string report = dir.file("r.json");
  const std::string trace = dir.file("t.vcd");
  const struct {
    std::vector<std::string> args;
    const char* says;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"extra"}, "extra"},
      {{"--for", "5 parsecs"}, "--for: '5 parsecs' is not a duration"},
      {{"--for", "10"}, "--for: '10' is not a duration"},
      {{"--for"}, "--for"},
      {{"--vcd", trace, "--trace", "RB7,RB99"}, "--trace: no pin 'RB99'"},
      {{"--vcd", trace, "--trace", "RB6"}, "--trace: no pin 'RB6' on this chip"},
      {{"--vcd", trace, "--trace", "RB5,RB12"}, "--trace: no pin 'RB12' on this chip"},
      {{"--vcd", trace}, "--vcd: give --trace PINS"},
      {{"--trace", "RB7"}, "--trace: give --vcd FILE"},
      {{"--vcd", dir.file("no/such/folder/t.vcd"), "--trace", "RB7"}, "does not exist"},
      {{"--scenario", dir.file("missing.yaml")}, "cannot read the file"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--report", report};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.args.front());
    const Result r = testimage(args, dir);
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(r.err.rfind("testimage: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.count(), 0u) << "an output was written";
  }
  const Result bad_report = testimage({"--report", dir.file("no/such/folder/r.json")}, dir);
  EXPECT_EQ(bad_report.code, 2);
  EXPECT_NE(bad_report.err.find("--report"), std::string::npos) << bad_report.err;
}

// Counts the value changes per wire in a VCD (the one sigrok-cli writes back).
std::map<std::string, int> changes_per_wire(const std::string& vcd) {
  std::map<std::string, std::string> names;  // identifier -> wire name
  std::map<std::string, int> counts;
  std::map<std::string, char> level;
  std::istringstream in(vcd);
  std::string token;
  bool definitions = true;
  while (in >> token) {
    if (definitions) {
      if (token == "$var") {
        std::string type, width, id, name;
        in >> type >> width >> id >> name;
        names[id] = name;
      } else if (token == "$enddefinitions") {
        definitions = false;
      }
      continue;
    }
    if ((token[0] != '0' && token[0] != '1') || token.size() < 2) continue;
    const std::string id = token.substr(1);
    if (!names.count(id)) continue;
    const std::string& name = names[id];
    if (level.count(name) && level[name] != token[0]) ++counts[name];
    level[name] = token[0];
  }
  return counts;
}

TEST(TestImage, SigrokReadsTheTraceWithEveryEdge) {
  if (std::system("command -v sigrok-cli >/dev/null 2>&1") != 0) GTEST_SKIP() << "no sigrok-cli";
  TempDir dir;
  const Result r = testimage({"--for", "3s", "--report", dir.file("r.json"), "--vcd", dir.file("t.vcd"),
                              "--trace", "RB7,rb8"},
                             dir);
  ASSERT_EQ(r.code, 0) << r.err;
  const json report = load(dir.file("r.json"));
  // compress shortens the idle stretches of the 1 GHz sample stream; the edges stay.
  const Result sigrok = run_command("sigrok-cli", {"-i", dir.file("t.vcd"), "-I", "vcd:compress=10", "-O", "vcd"}, dir);
  ASSERT_EQ(sigrok.code, 0) << sigrok.err;
  const auto counts = changes_per_wire(sigrok.out);
  EXPECT_EQ(counts.at("RB7"), report["pins"]["RB7"]["edges"].get<int>()) << sigrok.out;
  EXPECT_EQ(counts.at("RB8"), report["pins"]["RB8"]["edges"].get<int>()) << sigrok.out;
  EXPECT_EQ(counts.at("RB7"), 5);
}

}  // namespace
