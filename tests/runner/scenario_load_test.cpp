// Scenario files are parsed whole before the run; every problem names the file, line and step.
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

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
    {"a pin the package lacks", "- expect-pin: {pin: RB12, value: 1}\n", 1, "step 1 (expect-pin)",
     "no pin 'RB12' on this chip (RA0 to RA4, RB0 to RB15 but RB6 and RB12)"},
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
    // The map form: name, image and steps.
    {"map with an unknown key", "name: x\nimage: img\nstep:\n  - delay: 1s\n", 3, "",
     "found the key 'step'"},
    {"map without steps", "name: x\nimage: img\n", 1, "", "the scenario has no steps"},
    {"map with no step in its list", "image: img\nsteps: []\n", 1, "", "the scenario has no steps"},
    {"steps not a list", "image: img\nsteps: {delay: 1s}\n", 2, "", "'steps' is a list of steps"},
    {"image not a name", "image: [img]\nsteps:\n  - delay: 1s\n", 1, "", "'image' is a name"},
    {"name not a name", "name: {a: 1}\nsteps:\n  - delay: 1s\n", 1, "", "'name' is a name"},
    {"for another image", "image: ventaro\nsteps:\n  - delay: 1s\n", 0, "",
     "the scenario is for the image 'ventaro', not 'img'"},
    {"bad step in the map form", "image: img\nsteps:\n  - delay: 1s\n  - dealy: 1s\n", 4, "step 2",
     "unknown step 'dealy'"},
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

// The map form runs the same steps as the list, and its name reaches the report.
TEST(ScenarioLoad, TheMapFormHoldsTheSameStepsAsTheList) {
  kestrel::testing::TempDir dir;
  const std::string list = dir.write("list.yaml", "- delay: 1s\n- expect-pin: {pin: RB7, value: 0}\n");
  const std::string map = dir.write(
      "map.yaml", "name: stays low\nimage: img\nsteps:\n  - delay: 1s\n  - expect-pin: {pin: RB7, value: 0}\n");
  const std::string nameless = dir.write("nameless.yaml", "steps:\n  - delay: 1s\n");
  ImageEntry image{"img", {}, {}, {}, {}};
  Board board;
  RunState run(image, board);
  const auto from_list = Scenario::load(list, run);
  const auto from_map = Scenario::load(map, run);
  ASSERT_EQ(from_map->size(), from_list->size());
  for (std::size_t i = 0; i < from_map->size(); ++i) {
    EXPECT_EQ(from_map->origin(i).kind, from_list->origin(i).kind);
    EXPECT_EQ(from_map->origin(i).line, from_list->origin(i).line + 3) << "its own line in its file";
  }
  EXPECT_EQ(from_map->name(), "stays low");
  EXPECT_EQ(from_list->name(), "");
  EXPECT_EQ(Scenario::load(nameless, run)->size(), 1u);
  nlohmann::json report;
  from_map->report(report);
  EXPECT_EQ(report["scenario"]["name"], "stays low");
  from_list->report(report);
  EXPECT_FALSE(report["scenario"].contains("name"));
}

}  // namespace
