// Which files a check runs, on which image, and how the shares of a suite fall.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "board/check/suite.h"
#include "board/runner/errors.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kestrel::check::find_scenario_files;
using kestrel::check::parse_shard;
using kestrel::check::read_scenario_file;
using kestrel::check::Shard;
using kestrel::check::shard_of;
using kestrel::runner::InputError;
using kestrel::testing::TempDir;

const std::vector<std::string> kImages = {"ventaro", "hopwick", "testimage"};

// Runs the test in `dir`, so that paths show relative to it.
class InFolder {
 public:
  explicit InFolder(const TempDir& dir) : before_(fs::current_path()) { fs::current_path(dir.file("")); }
  ~InFolder() { fs::current_path(before_); }

 private:
  fs::path before_;
};

void make(const TempDir& dir, const std::string& path, const std::string& content = "- delay: 1s\n") {
  fs::create_directories(fs::path(dir.file(path)).parent_path());
  dir.write(path, content);
}

TEST(SuiteFiles, FoldersAreSearchedThroughAndEveryFileComesOnceInPathOrder) {
  TempDir dir;
  make(dir, "s/b.yaml");
  make(dir, "s/a.yml");
  make(dir, "s/deep/er/c.yaml");
  make(dir, "s/notes.txt");
  make(dir, "other/z.yaml");
  InFolder here(dir);
  EXPECT_EQ(find_scenario_files({"s"}), (std::vector<std::string>{"s/a.yml", "s/b.yaml", "s/deep/er/c.yaml"}));
  EXPECT_EQ(find_scenario_files({"other/z.yaml", "s/b.yaml", "s", "./s/b.yaml"}),
            (std::vector<std::string>{"other/z.yaml", "s/a.yml", "s/b.yaml", "s/deep/er/c.yaml"}));
  // A file named explicitly is taken whatever its name.
  EXPECT_EQ(find_scenario_files({"s/notes.txt"}), (std::vector<std::string>{"s/notes.txt"}));
}

TEST(SuiteFiles, AMissingPathOrAFolderWithoutScenariosIsBadInput) {
  TempDir dir;
  make(dir, "empty/readme.txt");
  InFolder here(dir);
  for (const auto& [argument, says] : std::vector<std::pair<std::string, std::string>>{
           {"nowhere", "nowhere: no such file or folder"},
           {"empty", "empty: no scenario (*.yaml, *.yml) in this folder"}}) {
    try {
      find_scenario_files({argument});
      ADD_FAILURE() << argument << " accepted";
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(e.what()), says);
    }
  }
}

struct ImageCase {
  const char* what;
  const char* path;
  const char* content;
  const char* image;  // the image, or "" when the file is refused
  const char* says;   // the refusal, or the case's name when accepted
};

const ImageCase kImageCases[] = {
    {"map form", "any/where.yaml", "name: blinks\nimage: hopwick\nsteps:\n  - delay: 1s\n", "hopwick", "blinks"},
    {"map form over the folder", "testimage/x.yaml", "image: ventaro\nsteps:\n  - delay: 1s\n", "ventaro",
     "testimage/x.yaml"},
    {"map form without image, in a folder named after one", "testimage/x.yaml", "steps:\n  - delay: 1s\n",
     "testimage", "testimage/x.yaml"},
    {"list in a folder named after an image", "testimage/ventaro.yaml", "- delay: 1s\n", "testimage",
     "testimage/ventaro.yaml"},
    {"list named after an image", "scenarios/ventaro.yaml", "- delay: 1s\n", "ventaro", "scenarios/ventaro.yaml"},
    {"list of no image", "scenarios/fan.yaml", "- delay: 1s\n", "", "which image runs this scenario?"},
    {"unknown image", "s/x.yaml", "image: toaster\nsteps:\n  - delay: 1s\n", "", "unknown image 'toaster'"},
    {"not YAML", "ventaro.yaml", "- delay: [1s\n", "", "ventaro.yaml:2:"},
    {"neither shape", "ventaro.yaml", "42\n", "", "a scenario is a list of steps"},
};

TEST(SuiteFiles, TheImageOfAFile) {
  for (const ImageCase& c : kImageCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    make(dir, c.path, c.content);
    InFolder here(dir);
    try {
      const auto file = read_scenario_file(c.path, kImages);
      EXPECT_EQ(file.image, c.image);
      EXPECT_EQ(file.name, c.says);
      EXPECT_EQ(file.path, c.path);
      EXPECT_EQ(file.absolute, dir.file(c.path));
    } catch (const InputError& e) {
      EXPECT_EQ(std::string(c.image), "") << e.what();
      EXPECT_EQ(std::string(e.what()).rfind(c.path, 0), 0u) << "names the file: " << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

TEST(Shards, KOfNIsReadStrictly) {
  const std::pair<const char*, int> good[] = {{"1/1", 1}, {"2/4", 2}, {"4/4", 4}, {"10/12", 10}};
  for (const auto& [text, k] : good) {
    const auto shard = parse_shard(text);
    ASSERT_TRUE(shard.has_value()) << text;
    EXPECT_EQ(shard->index, k) << text;
  }
  for (const char* bad : {"0/3", "4/3", "1/0", "-1/2", "+1/2", "a/b", "1/", "/2", "1/2/3", "12", " 1/2", "1/2 ", ""}) {
    EXPECT_FALSE(parse_shard(bad).has_value()) << "'" << bad << "'";
  }
}

TEST(Shards, EqualDisjointCompleteAndTheSameEveryTime) {
  for (int size = 0; size <= 23; ++size) {
    std::vector<std::string> files;
    for (int i = 0; i < size; ++i) files.push_back("s/" + std::to_string(100 + i) + ".yaml");
    for (int n = 1; n <= 7; ++n) {
      SCOPED_TRACE(std::to_string(size) + " files, " + std::to_string(n) + " shards");
      std::multiset<std::string> all;
      std::size_t smallest = files.size();
      std::size_t largest = 0;
      for (int k = 1; k <= n; ++k) {
        const auto share = shard_of(files, Shard{k, n});
        EXPECT_EQ(share, shard_of(files, Shard{k, n}));
        all.insert(share.begin(), share.end());
        smallest = std::min(smallest, share.size());
        largest = std::max(largest, share.size());
      }
      EXPECT_EQ(all, std::multiset<std::string>(files.begin(), files.end())) << "every file in one share";
      EXPECT_LE(largest - smallest, 1u) << "equal shares";
    }
  }
  // The shares are those of the sorted list: the 1st, 4th, 7th, ... files go to share 1 of 3.
  const std::vector<std::string> files = {"a", "b", "c", "d", "e", "f", "g"};
  EXPECT_EQ(shard_of(files, Shard{1, 3}), (std::vector<std::string>{"a", "d", "g"}));
  EXPECT_EQ(shard_of(files, Shard{3, 3}), (std::vector<std::string>{"c", "f"}));
}

}  // namespace
