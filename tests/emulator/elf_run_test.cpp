// The images' executables with --elf as a user runs them: bad ELF files refused before anything
// runs (exit 2, nothing written), a fault of the emulated core reported like any board error
// (exit 3), equal runs giving equal outputs, and the report's emulation section.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

using namespace kestrel::emulator_test;

const std::string kPrograms = KESTREL_PROGRAMS_DIR;
const std::string kScenarios = KESTREL_EMULATOR_SCENARIOS;

struct RefusalCase {
  const char* name;
  const char* image;
  std::vector<std::string> elf;  // the --elf argument, if any; "$CHIP/" and "$PROGRAMS/" expand
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

std::string expand(const std::string& arg, const TempDir& dir) {
  if (arg.rfind("$CHIP/", 0) == 0) return kChipImages + "/" + arg.substr(6);
  if (arg.rfind("$PROGRAMS/", 0) == 0) return kPrograms + "/" + arg.substr(10);
  if (arg == "$TEXT") return dir.write("notes.elf", "not an image\n");
  return arg;
}

class BadElfOnTheCommandLine : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(BadElfOnTheCommandLine, IsRefusedBeforeAnythingRuns) {
  const RefusalCase& c = GetParam();
  TempDir dir;
  std::vector<std::string> args = {"--for", "1s", "--report", dir.file("r.json"), "--elf"};
  for (const auto& arg : c.elf) {
    const std::string path = expand(arg, dir);
    if (path != arg) {
      ASSERT_TRUE(std::filesystem::exists(path)) << "no " << path;
    }
    args.push_back(path);
  }
  ASSERT_TRUE(std::filesystem::exists(kBin + "/" + c.image)) << "no " << c.image << " in this build";
  const Result r = run_image(c.image, args, dir.file("run"));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("simulated time"), std::string::npos) << "it ran: " << r.err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("r.json")));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BadElfOnTheCommandLine,
    ::testing::Values(
        RefusalCase{"NoSuchFile", "testimage", {"/nonexistent/image.elf"},
                    "--elf: /nonexistent/image.elf: cannot read the file"},
        RefusalCase{"NotElf", "testimage", {"$TEXT"}, "notes.elf: not an ELF file"},
        RefusalCase{"HostExecutable", "testimage", {"/bin/sh"}, "/bin/sh: an ELF file for x86-64, not MIPS"},
        RefusalCase{"ObjectModule", "testimage", {"$CHIP/taskerel.o"}, "a relocatable object, not a linked image"},
        RefusalCase{"CodeOutsideFlash", "testimage", {"$PROGRAMS/outside_flash.elf"},
                    "bytes to program at physical 0x1D030000) lies outside the chip's memories"},
        RefusalCase{"AnotherImagesElf", "ventaro", {"$CHIP/corvale.elf"}, "are not ventaro's"},
        // The same configuration words, another board.
        RefusalCase{"AnotherImagesElfWithTheSameConfigurationWords", "ventaro", {"$CHIP/hopwick.elf"},
                    "hopwick.elf: an image of hopwick, not of ventaro; run it on its own board"},
        RefusalCase{"AnElfThatNamesNoImage", "testimage", {"$PROGRAMS/unnamed.elf"},
                    "unnamed.elf: names no image (it has no .note.kestrel.image)"},
        RefusalCase{"NoChipImageOfItsOwn", "testimage", {},
                    "testimage.elf: cannot read the file (build the chip images with ./kestrel target"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ElfRun, AFaultOfTheEmulatedCoreIsABoardErrorWithTheReportWritten) {
  TempDir dir;
  const Result r = run_image("testimage", {"--elf", kPrograms + "/fault_2.elf", "--report", "r.json"}, dir.file("run"));
  EXPECT_EQ(r.code, 3) << r.err;
  EXPECT_NE(r.err.find("board error after"), std::string::npos) << r.err;
  const auto report = load(dir.file("run/r.json"));
  EXPECT_EQ(report["outcome"], "error");
  EXPECT_NE(report["error"].get<std::string>().find("store to flash at 0x9D001000"), std::string::npos)
      << report["error"];
  EXPECT_TRUE(report.contains("emulation"));
}

TEST(ElfRun, EqualRunsGiveEqualOutputs) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  std::vector<std::string> outputs[2];
  for (int i = 0; i < 2; ++i) {
    const std::string cwd = dir.file("run" + std::to_string(i));
    const Result r = run_image("ventaro",
                               {"--elf", "--scenario", kScenarios + "/ventaro.yaml", "--for", "3s", "--report",
                                "r.json", "--vcd", "t.vcd", "--trace", "RB0,RB1,RB7,RB10,RB13", "--screenshot", "end.png"},
                               cwd);
    ASSERT_EQ(r.code, 0) << r.err;
    auto report = load(cwd + "/r.json");
    EXPECT_GT(report["wall_time_s"].get<double>(), 0.0);
    report.erase("wall_time_s");
    outputs[i] = {report.dump(), TempDir::read(cwd + "/t.vcd"), TempDir::read(cwd + "/end.png"),
                  TempDir::read(cwd + "/ventaro-still.png"), r.err};
  }
  ASSERT_FALSE(outputs[0][1].empty());
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(ElfRun, TheReportSaysWhatTheEmulatedCoreDid) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  const Result r = run_image("ventaro", {"--elf", "--for", "2s", "--report", "r.json", "--scenario",
                                         kScenarios + "/ventaro.yaml"},
                             dir.file("run"));
  ASSERT_EQ(r.code, 0) << r.err;
  const auto report = load(dir.file("run/r.json"));
  const auto& e = report["emulation"];
  EXPECT_EQ(e["elf"], chip_image("ventaro"));
  EXPECT_GT(e["instructions"].get<double>(), 1e6);
  EXPECT_GT(e["register_writes"].get<double>(), 1000);
  EXPECT_GT(e["skipped_passes"].get<double>(), 0);
  EXPECT_LT(e["skipped_s"].get<double>(), 2.0);
  // The tick (vector 20) about once a millisecond, counted as the emulated core took it.
  EXPECT_NEAR(report["interrupts"]["20"].get<double>(), 2000, 20);
}

// Another option's bad input after the ELF was loaded: refused as without --elf.
TEST(ElfRun, BadInputToAnotherOptionIsRefusedAsWithoutElf) {
  ASSERT_EQ(missing("ventaro"), "");
  TempDir dir;
  const Result r = run_image("ventaro", {"--elf", "--screenshot", "/nonexistent/end.png"}, dir.file("run"));
  EXPECT_EQ(r.code, 2) << r.err;
  EXPECT_NE(r.err.find("--screenshot"), std::string::npos) << r.err;
}

TEST(ElfRun, HelpListsTheOption) {
  ASSERT_TRUE(std::filesystem::exists(kBin + "/testimage")) << "no testimage in this build";
  TempDir dir;
  const Result r = run_image("testimage", {"--help"}, dir.file("run"));
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.out.find("--elf [FILE.elf]"), std::string::npos) << r.out;
}

}  // namespace
