// Each image's executable through scenarios full of device events (ventaro's PWM on OC1 with a
// line typed while the loop is idle, lines typed during a redraw, hopwick's touches, corvale's
// sensors, sleep and alarms), once as it runs by default and once with every idle pass and every
// busy-wait poll executed (--idle-skip off): every output is the same, byte for byte. The
// report (with its cycle count, pins, interrupts and devices), a VCD of every port pin, the
// serial transcript, the panel's pictures, what the run printed and its exit code. Only the
// report's wall_time_s and the wall time on the summary line differ.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::run_command;
using kestrel::testing::TempDir;

const std::string kImages = KESTREL_IMAGES;
const std::string kSource = KESTREL_SOURCE_DIR;
const char* const kPins = "RA0,RA1,RA2,RA3,RA4,RB0,RB1,RB2,RB3,RB4,RB5,RB7,RB8,RB9,RB10,RB11,RB13,RB14,RB15";

struct Case {
  const char* name;
  const char* image;
  const char* scenario;  // from the source tree
  const char* length;    // --for, or nullptr for the whole scenario
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Every file the run left in `folder`, by name, with the wall times taken out.
std::map<std::string, std::string> outputs(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    std::string content = TempDir::read(entry.path().string());
    if (name == "report.json") content = std::regex_replace(content, std::regex(R"(\n *"wall_time_s": [^\n]*)"), "");
    files[name] = content;
  }
  return files;
}

std::map<std::string, std::string> run(const Case& c, bool skipping, const TempDir& dir) {
  const std::filesystem::path folder = dir.file(skipping ? "on" : "off");
  std::filesystem::create_directories(folder);
  std::vector<std::string> args = {"--scenario", kSource + "/" + c.scenario, "--report", "report.json",
                                   "--vcd",      "pins.vcd",                  "--trace",  kPins,
                                   "--screenshot", "end.png",               "--idle-skip", skipping ? "on" : "off"};
  if (std::string(c.image) == "ventaro") args.insert(args.end(), {"--serial", "serial.txt"});
  if (c.length != nullptr) args.insert(args.end(), {"--for", c.length});
  const auto result = run_command(kImages + "/" + c.image, args, dir, folder.string());
  auto files = outputs(folder);
  files["(exit)"] = std::to_string(result.code);
  files["(stdout)"] = result.out;
  files["(stderr)"] = std::regex_replace(result.err, std::regex(R"([0-9.]+ s of wall time)"), "N s");
  return files;
}

class IdleSkip : public ::testing::TestWithParam<Case> {};

TEST_P(IdleSkip, ChangesNoOutput) {
  const Case& c = GetParam();
  TempDir dir;
  const auto on = run(c, true, dir);
  const auto off = run(c, false, dir);
  EXPECT_EQ(on.at("(exit)"), "0") << on.at("(stderr)");
  ASSERT_GT(on.count("pins.vcd"), 0u);
  std::vector<std::string> names_on, names_off;
  for (const auto& [name, content] : on) names_on.push_back(name);
  for (const auto& [name, content] : off) names_off.push_back(name);
  ASSERT_EQ(names_on, names_off);
  for (const auto& [name, content] : on) {
    // A whole VCD or picture would drown the message: say which output differs and how long.
    EXPECT_TRUE(content == off.at(name)) << name << " differs (" << content.size() << " bytes on, "
                                         << off.at(name).size() << " off)";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, IdleSkip,
    ::testing::Values(
        // PWM edges about 16 000 times a second while the loop idles; a line typed at 4 s.
        Case{"ventaro", "ventaro", "scenarios/ventaro.yaml", nullptr},
        // Lines typed a key every 20 ms, between redraws.
        Case{"ventaro_typing", "ventaro", "tests/ventaro/scenarios/serial_tuning.yaml", nullptr},
        // A paste arriving while the panel is being redrawn.
        Case{"ventaro_paste", "ventaro", "tests/ventaro/scenarios/paste_during_redraw.yaml", nullptr},
        // The benchmark's first 25 s: the fan held at speeds, then a typed line.
        Case{"ventaro_minute", "ventaro", "tests/ventaro/bench/minute.yaml", "25s"},
        Case{"hopwick", "hopwick", "scenarios/hopwick.yaml", nullptr},
        Case{"corvale", "corvale", "scenarios/corvale.yaml", nullptr},
        // Ramped sensors, sleep and the RTCC's alarms over the day's first ten minutes.
        Case{"corvale_day", "corvale", "tests/corvale/bench/day.yaml", "10min"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
