// Outputs are complete or absent: written to a temporary file and renamed.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

#include "board/runner/errors.h"
#include "board/runner/output_file.h"

namespace fs = std::filesystem;
using kestrel::runner::BackgroundOutput;
using kestrel::runner::check_output_path;
using kestrel::runner::InputError;
using kestrel::runner::write_file_atomically;

namespace {

class OutputFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kestrel-output-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
            "-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string read(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::size_t files() {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()));
  }

  fs::path dir_;
};

TEST_F(OutputFile, ReplacesTheFileAndLeavesNothingElse) {
  const std::string path = (dir_ / "out.json").string();
  write_file_atomically(path, "old\n");
  write_file_atomically(path, "new\n");
  EXPECT_EQ(read(path), "new\n");
  EXPECT_EQ(files(), 1u);
  EXPECT_EQ(fs::status(path).permissions() & fs::perms::owner_read, fs::perms::owner_read);
}

TEST_F(OutputFile, AFailedWriteKeepsTheOldFileAndRemovesItsTemporary) {
  const std::string path = (dir_ / "out.vcd").string();
  write_file_atomically(path, "complete\n");
  EXPECT_THROW(write_file_atomically(path,
                                     [](std::ostream& out) {
                                       out << "half";
                                       throw std::runtime_error("writer gave up");
                                     }),
               std::runtime_error);
  EXPECT_EQ(read(path), "complete\n");
  EXPECT_EQ(files(), 1u);
}

TEST_F(OutputFile, RejectsPathsThatCannotBeOutputs) {
  const struct {
    std::string path;
    const char* says;
  } cases[] = {
      {(dir_ / "missing" / "r.json").string(), "does not exist"},
      {dir_.string(), "is a folder"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    try {
      check_output_path(c.path, "--report");
      ADD_FAILURE() << c.path;
    } catch (const InputError& e) {
      EXPECT_NE(std::string(e.what()).find("--report"), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  EXPECT_NO_THROW(check_output_path((dir_ / "fine.json").string(), "--report"));
  EXPECT_THROW(write_file_atomically((dir_ / "missing" / "r.json").string(), "x"), InputError);
}

// An output made on the background thread: written in the order started, with the signals
// sent to the process (Ctrl-C, a terminal's hang-up, SIGTERM) blocked there so that the run's
// own thread takes them, where a paced run's handlers expect them; this thread keeps them.
TEST_F(OutputFile, BackgroundOutputsAreWrittenInOrderOnAThreadThatLeavesSignalsToTheRun) {
  const auto blocked_here = [](int sig) {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, sig) == 1;
  };
  bool blocked[3] = {};
  BackgroundOutput outputs;
  outputs.start((dir_ / "first.png").string(), [&] {
    blocked[0] = blocked_here(SIGINT);
    blocked[1] = blocked_here(SIGTERM);
    blocked[2] = blocked_here(SIGHUP);
    return std::string("one");
  });
  EXPECT_EQ(outputs.wait(), std::nullopt);
  outputs.start((dir_ / "second.png").string(), [] { return std::string("two"); });
  EXPECT_EQ(outputs.wait(), std::nullopt);
  EXPECT_EQ(read(dir_ / "first.png"), "one");
  EXPECT_EQ(read(dir_ / "second.png"), "two");
  EXPECT_TRUE(blocked[0] && blocked[1] && blocked[2]) << "SIGINT, SIGTERM, SIGHUP on the output's thread";
  EXPECT_FALSE(blocked_here(SIGINT) || blocked_here(SIGTERM)) << "the caller's thread still takes them";
  // A failed write is said by wait(), naming the path, and leaves no file.
  outputs.start((dir_ / "missing" / "third.png").string(), [] { return std::string("three"); });
  const std::optional<std::string> failure = outputs.wait();
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("third.png"), std::string::npos) << *failure;
  EXPECT_EQ(files(), 2u);
}

}  // namespace
