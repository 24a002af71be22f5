// --profile, --profile-trace and --line-coverage as a user runs them: refused before the run
// without --elf, with an output that cannot be written or (line coverage) an ELF without a line
// table (exit 2, nothing written), and a profiled run's other outputs byte for byte those of the
// same run without the profile.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

using namespace kestrel::emulator_test;

const std::string kPrograms = KESTREL_PROGRAMS_DIR;
const std::string kScenarios = KESTREL_EMULATOR_SCENARIOS;

struct BadProfileCase {
  const char* name;
  std::vector<std::string> args;  // "$PROFILE" expands to the test program
  const char* message;
};
void PrintTo(const BadProfileCase& c, std::ostream* os) { *os << c.name; }

class BadProfileOptions : public ::testing::TestWithParam<BadProfileCase> {};

TEST_P(BadProfileOptions, AreRefusedBeforeTheRun) {
  const BadProfileCase& c = GetParam();
  if (!std::filesystem::exists(kBin + "/testimage")) GTEST_SKIP() << "no testimage in this build";
  TempDir dir;
  std::vector<std::string> args = {"--for", "1ms", "--report", dir.file("r.json")};
  for (const std::string& arg : c.args) args.push_back(arg == "$PROFILE" ? kPrograms + "/profile.elf" : arg);
  const Result r = run_image("testimage", args, dir.file("run"));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("simulated time"), std::string::npos) << "it ran: " << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.json")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("run"))) << "an output was written";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadProfileOptions,
    ::testing::Values(
        BadProfileCase{"ProfileWithoutElf", {"--profile", "p.txt"},
                       "--profile: profiles the chip's image under emulation, so it needs --elf"},
        BadProfileCase{"TraceWithoutElf", {"--profile-trace", "t.json"},
                       "--profile-trace: profiles the chip's image under emulation, so it needs --elf"},
        BadProfileCase{"ProfileInNoFolder", {"--elf", "$PROFILE", "--profile", "/nonexistent/p.txt"},
                       "--profile /nonexistent/p.txt: the folder /nonexistent does not exist"},
        BadProfileCase{"TraceInNoFolder",
                       {"--elf", "$PROFILE", "--profile", "p.txt", "--profile-trace", "/nonexistent/t.json"},
                       "--profile-trace /nonexistent/t.json: the folder /nonexistent does not exist"},
        BadProfileCase{"LineCoverageWithoutElf", {"--line-coverage", "l.json"},
                       "--line-coverage: maps the chip image's executed addresses to lines, so it needs --elf"},
        BadProfileCase{"LineCoverageOfAnImageWithoutLineTable", {"--elf", "$PROFILE", "--line-coverage", "l.json"},
                       "profile.elf: has no DWARF debug information"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ProfiledRun, GivesTheSameOutputsAsARunWithoutTheProfileAndTheSameProfileEachTime) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  std::vector<std::string> outputs[3];
  for (int i = 0; i < 3; ++i) {
    const std::string cwd = dir.file("run" + std::to_string(i));
    std::vector<std::string> args = {"--elf", "--scenario", kScenarios + "/ventaro.yaml", "--for", "3s", "--report",
                                     "r.json", "--vcd", "t.vcd", "--trace", "RB0,RB1,RB7,RB10,RB13", "--screenshot",
                                     "end.png"};
    if (i > 0) args.insert(args.end(), {"--profile", "p.txt", "--profile-trace", "p.json"});
    const Result r = run_image("ventaro", args, cwd);
    ASSERT_EQ(r.code, 0) << r.err;
    auto report = load(cwd + "/r.json");
    report.erase("wall_time_s");
    outputs[i] = {report.dump(), TempDir::read(cwd + "/t.vcd"), TempDir::read(cwd + "/end.png"),
                  TempDir::read(cwd + "/ventaro-still.png"), r.err};
  }
  EXPECT_EQ(outputs[0], outputs[1]);
  // And a profile is as deterministic as the run.
  for (const char* file : {"p.txt", "p.txt.folded", "p.json"}) {
    EXPECT_EQ(TempDir::read(dir.file(std::string("run1/") + file)), TempDir::read(dir.file(std::string("run2/") + file)))
        << file;
  }

  // The profile covers the whole run, cycle for cycle.
  const auto report = load(dir.file("run1/r.json"));
  std::istringstream folded(TempDir::read(dir.file("run1/p.txt.folded")));
  std::uint64_t sum = 0;
  for (std::string line; std::getline(folded, line);) sum += std::stoull(line.substr(line.rfind(' ') + 1));
  EXPECT_EQ(sum, report["cycles"].get<std::uint64_t>());
  const std::string table = TempDir::read(dir.file("run1/p.txt"));
  EXPECT_NE(table.find("  protothread_lcd\n"), std::string::npos) << table;
  EXPECT_NE(table.find("  Timer5Handler\n"), std::string::npos) << table;
  const auto trace = load(dir.file("run1/p.json"));
  std::uint64_t ticks = 0;
  for (const auto& event : trace["traceEvents"]) ticks += event["name"] == "Timer5Handler" ? 1 : 0;
  EXPECT_EQ(ticks, report["interrupts"]["20"].get<std::uint64_t>()) << "every run of the tick's handler";
}

}  // namespace
