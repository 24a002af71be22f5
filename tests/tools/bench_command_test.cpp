// tests/tools/bench.sh, the figures behind ./kestrel bench: a table of medians against the goals,
// the runs made where the files they write cannot land in the caller's folder, and bad input
// refused with exit 2 and a message naming it.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::CommandResult;
using kestrel::testing::run_command;
using kestrel::testing::TempDir;

const std::string kBench = KESTREL_SOURCE_DIR "/tests/tools/bench.sh";

TEST(BenchCommand, PrintsEachRunsMedianBesideItsGoalAndTheOtherBuildsWithTheRatio) {
  TempDir dir;
  // ventaro's default scenario takes two screenshots: they must not land in the caller's folder.
  const CommandResult r = run_command(kBench,
                                      {"--bin", KESTREL_BIN_DIR, "--images", dir.file(""), "--vs-bin",
                                       KESTREL_BIN_DIR, "--vs-images", dir.file(""), "--runs", "2",
                                       "ventaro", "hopwick", "fill"},
                                      dir, dir.file(""));
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n *ventaro +>= 300 +[0-9]+ +[0-9]+ +[0-9.]+ +[0-9]+\n)")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n *hopwick +<= 0\.15 s +[0-9.]+ s +[0-9.]+ s +[0-9.]+ )")))
      << r.out;
  EXPECT_TRUE(std::regex_search(r.out, std::regex(R"(\n *fill +<= 3 ms +[0-9.]+ ms +[0-9.]+ ms +[0-9.]+ )")))
      << r.out;
  EXPECT_EQ(dir.count(), 0u) << "a run wrote into the folder bench.sh was started from";
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "$BIN" and "$DIR" expand to the built programs and the test's folder
  const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class BenchRefusal : public ::testing::TestWithParam<Refusal> {};

TEST_P(BenchRefusal, ExitsTwoNamingWhatIsWrong) {
  const Refusal& c = GetParam();
  TempDir dir;
  std::vector<std::string> args;
  for (std::string a : c.args) {
    if (a == "$BIN") a = KESTREL_BIN_DIR;
    if (a == "$DIR") a = dir.file("");
    args.push_back(a);
  }
  const CommandResult r = run_command(kBench, args, dir);
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "") << "nothing is measured on bad input";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BenchRefusal,
    ::testing::Values(
        Refusal{"UnknownRun", {"--bin", "$BIN", "--images", "$DIR", "hopwik"},
                "unknown run 'hopwik' (known: ventaro ventaro-minute hopwick"},
        Refusal{"UnknownOption", {"--bin", "$BIN", "--images", "$DIR", "--fast"}, "unknown option '--fast'"},
        Refusal{"RunsNotANumber", {"--bin", "$BIN", "--images", "$DIR", "--runs", "many"},
                "--runs 'many': a whole number from 1 to 999"},
        Refusal{"OtherBuildWithoutItsImages", {"--bin", "$BIN", "--images", "$DIR", "--vs-bin", "$BIN"},
                "--vs-bin and --vs-images go together"},
        Refusal{"NoSuchFolder", {"--bin", "$DIR/none", "--images", "$DIR"}, "--bin '"},
        Refusal{"ProgramNotBuilt", {"--bin", "$DIR", "--images", "$DIR", "hopwick"}, "/hopwick: not built"},
        Refusal{"ChipImageNotBuilt", {"--bin", "$BIN", "--images", "$DIR", "hopwick-elf"},
                "/hopwick.elf: not built"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
