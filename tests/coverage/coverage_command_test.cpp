// ./kestrel check --coverage refuses bad arguments before it builds or runs anything: exit 2,
// a message naming the argument, and for a scenario the image it takes from the file (its
// image: key, else its name).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace {

using kestrel::testing::TempDir;

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "$DIR/" expands to the test's folder
  const char* message;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class CoverageCommand : public ::testing::TestWithParam<Refusal> {};

TEST_P(CoverageCommand, RefusesBeforeItBuildsAnything) {
  const Refusal& c = GetParam();
  TempDir dir;
  dir.write("zorro.yaml", "- delay: 1ms\n");
  dir.write("keyed.yaml", "name: keyed\nimage: nosuch\nsteps:\n  - delay: 1ms\n");
  std::filesystem::create_directories(dir.file("empty"));
  std::string command = std::string("KESTREL_COVERAGE_BUILD_DIR='") + dir.file("build") + "' '" KESTREL_SOURCE_DIR
                        "/kestrel' check --coverage";
  for (std::string arg : c.args) {
    if (arg.rfind("$DIR/", 0) == 0) arg = dir.file(arg.substr(5));
    command += " '" + arg + "'";
  }
  command += " >'" + dir.file("out") + "' 2>'" + dir.file("err") + "'";
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  const std::string err = TempDir::read(dir.file("err"));
  EXPECT_NE(err.find(c.message), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir.file("build"))) << "it built";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoverageCommand,
    ::testing::Values(
        Refusal{"UnknownOption", {"--fast"}, "check --coverage: unknown option '--fast' (known: --elf)"},
        Refusal{"NoSuchScenario", {"$DIR/none.yaml"}, "none.yaml' is neither a scenario file nor a folder of them"},
        Refusal{"FolderWithoutScenarios", {"$DIR/empty"}, "check --coverage: no scenario (*.yaml, *.yml) in"},
        Refusal{"ImageFromTheFileName", {"$DIR/zorro.yaml"}, "zorro.yaml: no image 'zorro'"},
        Refusal{"ImageFromItsKey", {"--elf", "$DIR/keyed.yaml"}, "keyed.yaml: no image 'nosuch'"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
