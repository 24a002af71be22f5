// Scenario files are parsed whole before the run; every problem names the file, line and step.
#include <gtest/gtest.h>

#include <string>

#include "board/core/board.h"
#include "board/runner/errors.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"
#include "temp_dir.h"

using kestrel::board::Board;
using kestrel::runner::ImageEntry;
using kestrel::runner::InputError;
using RunState = kestrel::runner::Run;
using kestrel::runner::Scenario;

namespace {

struct BadFile {
  const char* what;
  const char* content;
  int line;           // 0: the message names the file but no line
  const char* step;   // what the message says about the step, or "" when it is not about one
  const char* says;
};

const BadFile kBadFiles[] = {
    {"unknown kind", "- delay: 1s\n- dealy: 1s\n", 2, "step 2", "unknown step 'dealy' (known: "},
    {"bad duration", "- delay: 5 parsecs\n", 1, "step 1 (delay)", "'5 parsecs' is not a duration"},
    {"unknown key", "- delay: 1s\n- expect-pin: {pin: RB7, valu: 1}\n", 2, "step 2 (expect-pin)",
     "unknown key 'valu' (expected pin, value)"},
    {"level out of range", "- expect-pin: {pin: RB7, value: 2}\n", 1, "step 1 (expect-pin)",
     "'2' is out of range (0 to 1)"},
    {"no such pin", "- expect-pin: {pin: RB99, value: 1}\n", 1, "step 1 (expect-pin)", "no pin 'RB99'"},
    {"missing key", "- expect-pin: {value: 1}\n", 1, "step 1 (expect-pin)", "missing key 'pin'"},
    {"bad field on its own line", "- delay: 1s\n- expect-pin:\n    pin: RB7\n    value: high\n", 4,
     "step 2 (expect-pin)", "'high' is not a whole number"},
    {"value not a scalar", "- delay: {ms: 5}\n", 1, "step 1 (delay)", "expected a value, found a map"},
    {"step without value", "- delay\n", 1, "step 1", "a step is one kind and its value"},
    {"two kinds in one item", "- {delay: 1s, expect-pin: {pin: RB7, value: 1}}\n", 1, "step 1",
     "found a map of 2 keys"},
    {"not a list", "delay: 1s\n", 1, "", "a scenario is a list of steps"},
    {"not YAML", "- delay: [1s\n", 2, "", "not valid YAML"},
    {"empty", "# nothing yet\n", 0, "", "the scenario has no steps"},
};

TEST(ScenarioLoad, EveryProblemNamesFileLineAndStep) {
  kestrel::testing::TempDir dir;
  for (const BadFile& c : kBadFiles) {
    SCOPED_TRACE(c.what);
    const std::string path = dir.write("bad.yaml", c.content);
    ImageEntry image{"img", {}, {}, {}, {}};
    Board board;
    RunState run(image, board);
    try {
      Scenario::load(path, run);
      ADD_FAILURE() << "loaded";
    } catch (const InputError& e) {
      const std::string message = e.what();
      const std::string place = c.line > 0 ? path + ":" + std::to_string(c.line) + ":" : path + ":";
      EXPECT_EQ(message.rfind(place, 0), 0u) << message;
      EXPECT_NE(message.find(c.step), std::string::npos) << message;
      EXPECT_NE(message.find(c.says), std::string::npos) << message;
    }
  }
}

TEST(ScenarioLoad, AFileThatCannotBeReadIsBadInput) {
  ImageEntry image{"img", {}, {}, {}, {}};
  Board board;
  RunState run(image, board);
  EXPECT_THROW(Scenario::load("/nonexistent/scenario.yaml", run), InputError);
}

TEST(ScenarioLoad, KeepsEveryStepWithItsOrigin) {
  kestrel::testing::TempDir dir;
  const std::string path =
      dir.write("good.yaml", "# comment\n- delay: 1s\n\n- expect-pin: {pin: rb7, value: 0}\n- delay: 0s\n");
  ImageEntry image{"img", {}, {}, {}, {}};
  Board board;
  RunState run(image, board);
  const auto scenario = Scenario::load(path, run);
  ASSERT_EQ(scenario->size(), 3u);
  EXPECT_EQ(scenario->origin(1).where(), path + ":4: step 2 (expect-pin)");
  EXPECT_EQ(scenario->origin(2).line, 5);
  EXPECT_EQ(scenario->completed(), 0u);
}

}  // namespace
