// Every YAML example of README.md and docs/scenarios.md, run as a scenario of the image its
// first line names ("# ventaro: ...") or, in a map-form scenario, its "image:" key names, in a folder of its own that holds the pictures of docs/
// (for expect-screen's references): it must complete (exit 0), natively and as the chip's ELF
// (--elf; the test image has none), so an example in the documentation can never fail for the
// reader who copies it.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "run_command.h"
#include "temp_dir.h"

namespace {

using kestrel::testing::run_command;
using kestrel::testing::TempDir;

const std::string kSource = KESTREL_SOURCE_DIR;
const std::string kBin = KESTREL_BIN_DIR;

struct Example {
  std::string file;  // relative to the source folder
  int line;          // of the opening fence, 1-based
  std::string image;
  std::string yaml;
};

// The ```yaml blocks of a Markdown file.
std::vector<Example> examples_in(const std::string& file) {
  std::vector<Example> found;
  std::istringstream in(TempDir::read(kSource + "/" + file));
  std::string line;
  int number = 0;
  Example* open = nullptr;
  while (std::getline(in, line)) {
    ++number;
    if (open == nullptr && line.rfind("```yaml", 0) == 0) {
      found.push_back(Example{file, number, "", ""});
      open = &found.back();
    } else if (open != nullptr && line.rfind("```", 0) == 0) {
      open = nullptr;
    } else if (open != nullptr) {
      if (open->yaml.empty() && line.rfind("# ", 0) == 0) {
        const std::string rest = line.substr(2);
        open->image = rest.substr(0, rest.find_first_of(": "));
      } else if (open->image.empty() && line.rfind("image: ", 0) == 0) {
        open->image = line.substr(7);
      }
      open->yaml += line + "\n";
    }
  }
  return found;
}

TEST(DocExamples, EveryYamlExampleRunsAsAScenarioOfTheImageItNames) {
  std::vector<Example> all;
  for (const char* file : {"README.md", "docs/scenarios.md"}) {
    const auto some = examples_in(file);
    EXPECT_FALSE(some.empty()) << file << " has no YAML example";
    all.insert(all.end(), some.begin(), some.end());
  }
  for (const auto& example : all) {
    const std::string where = example.file + ":" + std::to_string(example.line);
    SCOPED_TRACE(where);
    const std::string image = kBin + "/" + example.image;
    ASSERT_FALSE(example.image.empty() || !std::filesystem::exists(image))
        << "the example names no image (a first line '# ventaro: ...' or a key 'image: ventaro'), or one that is not built: '"
        << example.image << "'";
    TempDir dir;
    for (const auto& entry : std::filesystem::directory_iterator(kSource + "/docs")) {
      if (entry.path().extension() == ".png") {
        std::filesystem::copy_file(entry.path(), dir.file(entry.path().filename().string()));
      }
    }
    const std::string scenario = dir.write("example.yaml", example.yaml);
    const auto r = run_command(image, {"--scenario", scenario}, dir, dir.file(""));
    EXPECT_EQ(r.code, 0) << where << ":\n" << example.yaml << r.err;
    // The same as the chip's own image runs it, for the images that have one.
    if (example.image == "testimage") continue;
    const auto elf = run_command(image, {"--scenario", scenario, "--elf"}, dir, dir.file(""));
    EXPECT_EQ(elf.code, 0) << where << " with --elf:\n" << example.yaml << elf.err;
  }
}

}  // namespace
