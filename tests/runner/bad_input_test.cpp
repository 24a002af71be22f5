// Bad input as a careless or hostile user gives it, to the images' executables: each case is
// refused before the run with exit code 2 and a message naming what is wrong, and nothing is
// written; the files that were there stay as they were.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::TempDir;

const std::string kBin = KESTREL_BIN_DIR;
const std::string kChipImages = KESTREL_CHIP_IMAGES;

const char* const kSteps = "- delay: 100ms\n";

// Every file of the folder with its content.
std::map<std::string, std::string> files_of(const TempDir& dir, const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[entry.path().string()] = TempDir::read(entry.path().string());
  }
  (void)dir;
  return files;
}

struct Case {
  const char* name;
  const char* image;
  std::vector<std::string> args;  // "$D/" stands for the case's folder, "$CHIP/" for the chip images
  std::string scenario;           // written to $D/s.yaml first, if given
  const char* says;
};

TEST(BadInput, IsRefusedBeforeTheRunWithExit2AndNothingWritten) {
  const std::string long_name(300, 'n');
  const Case cases[] = {
      // An output over an input or over another output.
      {"report over the scenario", "testimage", {"--scenario", "$D/s.yaml", "--report", "$D/s.yaml"}, kSteps,
       "--report $D/s.yaml: is the --scenario file ($D/s.yaml)"},
      {"report over a link to the scenario", "testimage",
       {"--scenario", "$D/s.yaml", "--report", "$D/link.yaml"}, kSteps, "--report $D/link.yaml: is the --scenario file"},
      {"trace over the scenario by another path", "testimage",
       {"--scenario", "$D/s.yaml", "--vcd", "$D/sub/../s.yaml", "--trace", "RB7"}, kSteps, "is the --scenario file"},
      {"serial transcript over the scenario", "ventaro", {"--scenario", "$D/s.yaml", "--serial", "$D/s.yaml"}, kSteps,
       "--serial $D/s.yaml: is the --scenario file"},
      {"two outputs in one file", "testimage", {"--report", "$D/out", "--vcd", "$D/out", "--trace", "RB7"}, "",
       "--vcd $D/out: is also the output of --report ($D/out)"},
      {"report over the ELF", "hopwick", {"--elf", "$CHIP/hopwick.elf", "--report", "$CHIP/hopwick.elf"}, "",
       "is the --elf file"},
      {"profile over the scenario", "ventaro", {"--scenario", "$D/s.yaml", "--elf", "--profile", "$D/s.yaml"},
       kSteps, "--profile $D/s.yaml: is the --scenario file"},
      {"JUnit file over the report", "testimage", {"--report", "$D/out", "--junit", "$D/out"}, "",
       "--junit $D/out: is also the output of --report ($D/out)"},
      {"screenshot step over the report", "ventaro", {"--scenario", "$D/s.yaml", "--report", "$D/r.json"},
       "- screenshot: $D/r.json\n", ":1: step 1 (screenshot): a screenshot step $D/r.json: is also the output of --report"},
      // Keys that are not plain values, or given twice.
      {"a list as a key", "ventaro", {"--scenario", "$D/s.yaml"}, "- write-serial: {? [a, b] : 1}\n",
       "s.yaml:1: step 1: a key is a plain word such as 'text', found a list"},
      {"a key given twice", "ventaro", {"--scenario", "$D/s.yaml"}, "- delay: 1s\n- write-serial: {text: a, text: b}\n",
       "s.yaml:2: step 2: the key 'text' is given twice"},
      {"a key given twice in a nested map", "testimage", {"--scenario", "$D/s.yaml"},
       "- set: {pin: AN9, counts: {from: 0, to: 1, over: 1s, over: 2s}}\n", "step 1: the key 'over' is given twice"},
      // Folders and files that are no input.
      {"a folder as the ELF", "testimage", {"--elf", "$D/sub"}, "", "--elf: $D/sub: is a folder, not an ELF file"},
      {"a folder as the scenario", "testimage", {"--scenario", "$D/sub"}, "", "--scenario $D/sub: is a folder"},
      {"an endless scenario", "testimage", {"--scenario", "/dev/zero"}, "", "--scenario /dev/zero: larger than 8 MB"},
      {"an endless ELF", "testimage", {"--elf", "/dev/zero"}, "", "--elf: /dev/zero: larger than"},
      // Times beyond the board's clock.
      {"delays that add up past the clock", "testimage", {"--scenario", "$D/s.yaml"},
       "- delay: 1s\n- delay: 461168601842s\n- delay: 1s\n",
       "s.yaml:2: step 2 (delay): the scenario's times add up to more than the board's clock counts"},
      {"one delay past the clock", "testimage", {"--scenario", "$D/s.yaml"}, "- delay: 99999999999999h\n",
       "step 1 (delay): '99999999999999h' is too long"},
      {"a run past the clock", "testimage", {"--for", "99999999999999h"}, "", "--for: '99999999999999h' is too long"},
      // A value an option does not take.
      {"idle skipping neither on nor off", "testimage", {"--idle-skip", "sometimes"}, "",
       "--idle-skip: 'sometimes' is neither on nor off"},
      // Names the folder cannot hold, and empty values.
      {"a name longer than a folder takes", "testimage", {"--report", "$D/" + long_name}, "",
       "the file name is 300 bytes long"},
      {"an empty report name", "testimage", {"--report", ""}, "", "--report: the value is empty"},
      {"an empty scenario name", "testimage", {"--scenario", ""}, "", "--scenario: the value is empty"},
      {"an empty screenshot name", "ventaro", {"--screenshot", ""}, "", "--screenshot: the value is empty"},
      {"an empty serial endpoint", "ventaro", {"--serial", ""}, "", "--serial: the value is empty"},
      {"an empty ELF name", "testimage", {"--elf", ""}, "", "--elf: the value is empty"},
      {"an empty value after =", "testimage", {"--report="}, "", "--report: the value is empty"},
      // An option refused after --elf has set up the emulator.
      {"no serial port on an emulated board", "hopwick", {"--elf", "--serial", "$D/x.txt"}, "",
       "--serial: hopwick has no serial port on its board"},
      {"no serial port on an emulated board", "corvale", {"--elf", "--serial", "$D/x.txt"}, "",
       "--serial: corvale has no serial port on its board"},
  };
  std::vector<std::string> skipped;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " (" + c.image + ")");
    TempDir dir;
    const std::string d = dir.file("");
    const auto expand = [&](std::string text) {
      for (const auto& [from, to] : {std::pair<std::string, std::string>{"$D/", d}, {"$CHIP/", kChipImages + "/"}}) {
        for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
          text.replace(at, from.size(), to);
        }
      }
      return text;
    };
    std::vector<std::string> args;
    bool needs_chip = std::string(c.image) != "testimage" &&
                      std::find(c.args.begin(), c.args.end(), "--elf") != c.args.end();
    for (const auto& a : c.args) {
      args.push_back(expand(a));
      needs_chip = needs_chip || a.rfind("$CHIP/", 0) == 0;
    }
    if (!fs::exists(kBin + "/" + c.image)) {
      skipped.push_back(std::string(c.name) + ": no " + c.image + " in this build");
      continue;
    }
    if (needs_chip && !fs::exists(kChipImages + "/" + c.image + ".elf")) {
      skipped.push_back(std::string(c.name) + ": no chip images in " + kChipImages + " (./kestrel target)");
      continue;
    }
    fs::create_directory(d + "sub");
    if (!c.scenario.empty()) {
      dir.write("s.yaml", expand(c.scenario));
      fs::create_symlink(d + "s.yaml", d + "link.yaml");
    }
    const auto before = files_of(dir, d);
    const auto chip_before = needs_chip ? TempDir::read(kChipImages + "/" + c.image + ".elf") : "";
    const CommandResult r = run_command(kBin + "/" + c.image, args, dir, d);
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(c.image) + ": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(expand(c.says)), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("simulated time"), std::string::npos) << "it ran: " << r.err;
    EXPECT_EQ(files_of(dir, d), before) << "a file was written or changed";
    if (needs_chip) {
      EXPECT_EQ(TempDir::read(kChipImages + "/" + c.image + ".elf"), chip_before);
    }
  }
  for (const std::string& reason : skipped) std::cout << "skipped: " << reason << '\n';
}

// An output that cannot be written (a full disk; here a file size limit of 0, so that writes
// fail with EFBIG) is bad input too, whether an option or a step writes it: exit 2, the reason
// in the message, and neither the file nor its temporary left behind.
// A screenshot step's picture is written while the run goes on; its failure is still said, in
// the order of the steps, with the run going on to its end.
TEST(BadInput, AnOutputThatCannotBeWrittenSaysWhyAndExits2) {
  constexpr const char* kOneShot = "- delay: 300ms\n- screenshot: shot.png\n";
  const struct {
    const char* name;
    std::vector<std::string> args;
    const char* says;
    const char* scenario = kOneShot;
  } cases[] = {
      {"a screenshot step", {"--scenario", "s.yaml"}, "s.yaml:2: step 2 (screenshot): cannot write shot.png: File too large"},
      {"two screenshot steps, the run going on after each",
       {"--scenario", "s.yaml"},
       "ventaro: s.yaml:2: step 2 (screenshot): cannot write shot.png: File too large\n"
       "ventaro: s.yaml:4: step 4 (screenshot): cannot write later.png: File too large\n"
       "ventaro: completed after 0.5",
       "- delay: 300ms\n- screenshot: shot.png\n- delay: 100ms\n- screenshot: later.png\n- delay: 100ms\n"},
      {"--screenshot", {"--for", "300ms", "--screenshot", "shot.png"}, "cannot write shot.png: File too large"},
      {"--report", {"--for", "300ms", "--report", "r.json"}, "cannot write r.json: File too large"},
      {"--vcd", {"--for", "300ms", "--vcd", "t.vcd", "--trace", "RB7"}, "cannot write t.vcd: File too large"},
  };
  if (!fs::exists(kBin + "/ventaro")) GTEST_SKIP() << "no ventaro in this build";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    dir.write("s.yaml", c.scenario);
    // The limit holds for the image alone; its messages go through a pipe to a file without it.
    std::string command = "set -o pipefail; (trap '' XFSZ; ulimit -f 0; exec " + kBin + "/ventaro";
    for (const auto& a : c.args) command += " " + a;
    command += ") 2>&1 >/dev/null | cat >&2";
    const CommandResult r = run_command("/bin/bash", {"-c", command}, dir, dir.file(""));
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(dir.count(), 1u) << "only the scenario is there";
  }
}

// A name of up to 255 bytes is an output like any other: its temporary name stays short enough.
TEST(BadInput, AnOutputNameOfTheLongestLengthIsWritten) {
  TempDir dir;
  const std::string name = std::string(255 - 5, 'n') + ".json";
  const CommandResult r = run_command(kBin + "/testimage", {"--for", "10ms", "--report", dir.file(name)}, dir);
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(dir.exists(name));
  EXPECT_EQ(dir.count(), 1u) << "no temporary file left";
}

}  // namespace
