// bin/kestrel-check run as a user runs it, on scenarios of the test image: exit codes, the line
// per scenario, the JUnit XML read back, the outputs' folders, shares of a suite; and one image
// run's --junit.
//
// testimage: RB7 toggles every 500 ms, starting low; RB9 goes high after about 1 s.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "junit_reader.h"
#include "run_command.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrel::testing::CommandResult;
using kestrel::testing::read_junit;
using kestrel::testing::run_command;
using kestrel::testing::TempDir;

const std::string kCheck = KESTREL_CHECK;
const std::string kTestImage = KESTREL_TESTIMAGE;
const std::string kRunnerScenarios = KESTREL_RUNNER_SCENARIOS;

// A small suite of the test image's scenarios, in the folder `dir`.
void write_suite(const TempDir& dir) {
  fs::create_directories(dir.file("suite/testimage"));
  fs::create_directories(dir.file("bad"));
  fs::copy_file(kRunnerScenarios + "/blink.yaml", dir.file("suite/testimage/blink.yaml"));        // passes
  fs::copy_file(kRunnerScenarios + "/wrong_level.yaml", dir.file("suite/testimage/wrong_level.yaml"));  // fails
  dir.write("suite/waits.yaml", "name: waits a second\nimage: testimage\nsteps:\n  - delay: 1s\n");
  dir.write("suite/rises.yaml",
            "name: RB9 rises\nimage: testimage\nsteps:\n  - delay: 1200ms\n  - expect-pin: {pin: RB9, value: 1}\n");
  dir.write("bad/typo.yaml", "image: testimage\nsteps:\n  - delay: 1s\n  - dealy: 1s\n");
  dir.write("bad/no_image.yaml", "- delay: 1s\n");
}

CommandResult check(const std::vector<std::string>& args, const TempDir& dir) {
  return run_command(kCheck, args, dir, dir.file(""));
}

// The line each scenario got: its path -> the line.
std::map<std::string, std::string> lines_by_path(const std::string& out) {
  std::map<std::string, std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string verdict, image, path;
    words >> verdict >> image >> path;
    if (path.find(".yaml") != std::string::npos) lines[path] = line;
  }
  return lines;
}

struct ExitCase {
  const char* what;
  std::vector<std::string> args;
  int code;
  std::map<std::string, std::string> verdicts;  // path -> the first word of its line
  const char* says;                              // in the output or the error
};

TEST(Check, ExitCodesAndOneLinePerScenario) {
  const ExitCase cases[] = {
      {"all pass", {"suite/waits.yaml", "suite/rises.yaml", "suite/testimage/blink.yaml"}, 0,
       {{"suite/waits.yaml", "pass"}, {"suite/rises.yaml", "pass"}, {"suite/testimage/blink.yaml", "pass"}},
       "3 scenarios: 3 passed, 0 failed, 0 board errors, 0 bad input"},
      {"one fails", {"suite", "-j", "2"}, 1,
       {{"suite/waits.yaml", "pass"},
        {"suite/rises.yaml", "pass"},
        {"suite/testimage/blink.yaml", "pass"},
        {"suite/testimage/wrong_level.yaml", "FAIL"}},
       "line 4: step 3 (expect-pin): RB7 is 1 at 0.75 s, expected 0"},
      {"a step the run refuses", {"bad/typo.yaml", "suite/waits.yaml"}, 2,
       {{"bad/typo.yaml", "BAD"}, {"suite/waits.yaml", "pass"}}, "unknown step 'dealy'"},
      {"a file of no image", {"bad"}, 2, {}, "bad/no_image.yaml: which image runs this scenario?"},
      {"no such file", {"suite/nothing.yaml"}, 2, {}, "suite/nothing.yaml: no such file or folder"},
      {"no processes", {"suite", "-j", "0"}, 2, {}, "-j: '0' is not a number of processes"},
      {"a share past the last", {"suite", "--shard", "3/2"}, 2, {}, "--shard: '3/2' is not K/N"},
      {"an unknown option", {"suite", "--fast"}, 2, {}, "--check --help lists the options"},
  };
  for (const ExitCase& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    write_suite(dir);
    const CommandResult r = check(c.args, dir);
    EXPECT_EQ(r.code, c.code) << r.out << r.err;
    std::map<std::string, std::string> verdicts;
    for (const auto& [path, line] : lines_by_path(r.out)) verdicts[path] = line.substr(0, line.find(' '));
    EXPECT_EQ(verdicts, c.verdicts) << r.out;
    const std::string says = c.says;
    if (says.rfind("--check", 0) == 0) {
      EXPECT_NE(r.err.find("(./kestrel check --help lists the options)"), std::string::npos) << r.err;
    } else {
      EXPECT_NE((r.out + r.err).find(says), std::string::npos) << r.out << r.err;
    }
    if (c.verdicts.empty()) {
      EXPECT_TRUE(r.out.empty()) << "nothing ran: " << r.out;
      EXPECT_FALSE(dir.exists("check-outputs")) << "nothing written";
    }
  }
}

TEST(Check, EachRunKeepsItsOutputsInAFolderOfItsOwn) {
  TempDir dir;
  write_suite(dir);
  // Two scenarios that write a picture of the same name.
  fs::create_directories(dir.file("pictures"));
  for (const char* name : {"a", "b"}) {
    dir.write(std::string("pictures/") + name + ".yaml",
              "image: ventaro\nsteps:\n  - delay: 100ms\n  - screenshot: early.png\n");
  }
  const CommandResult r = check({"suite", "pictures", "--outputs", "out"}, dir);
  ASSERT_EQ(r.code, 1) << r.out << r.err;
  EXPECT_TRUE(dir.exists("out/pictures/a/early.png"));
  EXPECT_TRUE(dir.exists("out/pictures/b/early.png"));
  EXPECT_TRUE(dir.exists("out/suite/waits/report.json"));
  EXPECT_NE(TempDir::read(dir.file("out/suite/testimage/wrong_level/stderr.txt")).find("expectation failed"),
            std::string::npos);
  EXPECT_FALSE(dir.exists("early.png")) << "nothing in the current folder";

  // A second check starts each folder afresh.
  dir.write("pictures/a.yaml", "image: ventaro\nsteps:\n  - delay: 100ms\n");
  ASSERT_EQ(check({"pictures", "--outputs", "out"}, dir).code, 0);
  EXPECT_FALSE(dir.exists("out/pictures/a/early.png"));
  EXPECT_TRUE(dir.exists("out/pictures/b/early.png"));
}

TEST(Check, TheJUnitXmlReadsBackAsTheRuns) {
  TempDir dir;
  write_suite(dir);
  const CommandResult r = check({"suite", "bad/typo.yaml", "--junit", "results.xml"}, dir);
  ASSERT_EQ(r.code, 2) << r.out << r.err;
  const auto read = read_junit(TempDir::read(dir.file("results.xml")));
  ASSERT_TRUE(read.parsed);
  EXPECT_EQ(read.suite_attributes.at("tests"), "5");
  EXPECT_EQ(read.suite_attributes.at("failures"), "1");
  EXPECT_EQ(read.suite_attributes.at("errors"), "1");
  std::map<std::string, kestrel::testing::ReadCase> by_file;
  for (const auto& c : read.cases) by_file[c.attributes.at("file")] = c;
  ASSERT_EQ(by_file.size(), 5u);

  const auto& waits = by_file.at("suite/waits.yaml");
  EXPECT_EQ(waits.attributes.at("name"), "waits a second") << "the map form's name";
  EXPECT_EQ(waits.attributes.at("classname"), "testimage");
  EXPECT_EQ(waits.result, "passed");
  const auto outputs = kestrel::testing::attachments(waits);
  EXPECT_EQ(std::set<std::string>(outputs.begin(), outputs.end()),
            (std::set<std::string>{dir.file("check-outputs/suite/waits/report.json"),
                                   dir.file("check-outputs/suite/waits/stderr.txt"),
                                   dir.file("check-outputs/suite/waits/stdout.txt")}));

  const auto& wrong = by_file.at("suite/testimage/wrong_level.yaml");
  EXPECT_EQ(wrong.attributes.at("name"), "suite/testimage/wrong_level.yaml") << "no name: its path";
  EXPECT_EQ(wrong.result, "failure");
  EXPECT_EQ(wrong.message, "line 4: step 3 (expect-pin): RB7 is 1 at 0.75 s, expected 0");

  const auto& typo = by_file.at("bad/typo.yaml");
  EXPECT_EQ(typo.result, "error");
  EXPECT_NE(typo.message.find("unknown step 'dealy'"), std::string::npos) << typo.message;
}

TEST(Check, TheSharesOfASuiteRunEveryScenarioOnce) {
  TempDir dir;
  write_suite(dir);
  const CommandResult all = check({"suite", "-j", "1"}, dir);
  std::multiset<std::string> union_of_shares;
  for (int k = 1; k <= 3; ++k) {
    const CommandResult share = check({"suite", "--shard", std::to_string(k) + "/3"}, dir);
    EXPECT_NE(share.out.find("(shard " + std::to_string(k) + "/3)"), std::string::npos) << share.out;
    for (const auto& [path, line] : lines_by_path(share.out)) union_of_shares.insert(path);
  }
  std::multiset<std::string> everything;
  for (const auto& [path, line] : lines_by_path(all.out)) everything.insert(path);
  EXPECT_EQ(everything.size(), 4u) << all.out;
  EXPECT_EQ(union_of_shares, everything);
}

TEST(Check, ListsTheImagesItsScenariosNeed) {
  TempDir dir;
  write_suite(dir);
  const CommandResult r = check({"--list-images", "suite"}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.out, "testimage\n");
  EXPECT_FALSE(dir.exists("check-outputs"));
}

TEST(RunJUnit, OneRunIsOneTestCaseWithItsOutputs) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string name;
    std::string result;
    std::string message;
  };
  const Case cases[] = {
      {{"--for", "1s"}, 0, "testimage", "passed", ""},
      {{"--scenario", kRunnerScenarios + "/wrong_level.yaml"}, 1, kRunnerScenarios + "/wrong_level.yaml", "failure",
       kRunnerScenarios + "/wrong_level.yaml:4: step 3 (expect-pin): RB7 is 1 at 0.75 s, expected 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--report", dir.file("r.json"), "--junit", dir.file("j.xml")});
    const CommandResult r = run_command(kTestImage, args, dir);
    EXPECT_EQ(r.code, c.code) << r.err;
    const auto read = read_junit(TempDir::read(dir.file("j.xml")));
    ASSERT_TRUE(read.parsed);
    ASSERT_EQ(read.cases.size(), 1u);
    EXPECT_EQ(read.cases[0].attributes.at("name"), c.name);
    EXPECT_EQ(read.cases[0].attributes.at("classname"), "testimage");
    EXPECT_EQ(read.cases[0].result, c.result);
    EXPECT_EQ(read.cases[0].message, c.message);
    EXPECT_EQ(kestrel::testing::attachments(read.cases[0]), std::vector<std::string>{dir.file("r.json")});
  }
  // Bad input writes nothing, this file neither.
  const CommandResult bad = run_command(kTestImage, {"--for", "soon", "--junit", dir.file("bad.xml")}, dir);
  EXPECT_EQ(bad.code, 2);
  EXPECT_FALSE(dir.exists("bad.xml"));
}

}  // namespace
