// The chain `./kestrel check --coverage` stands on, on a firmware unit of our own compiled for
// gcov the way KESTREL_COVERAGE compiles the firmware (probe/probe.cpp): run on the board, its
// counts written out, read back by gcovr. The run reaches a known set of functions and misses
// another.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "board/core/board.h"
#include "probe.h"
#include "temp_dir.h"

extern "C" void __gcov_dump(void);
extern "C" void __gcov_reset(void);

namespace {

using kestrel::testing::TempDir;

TEST(CoverageProbe, GcovrSeesTheFunctionsTheRunReachedAndTheOneItMissed) {
  TempDir dir;
  __gcov_reset();  // this process's counts so far, and what earlier runs left on disk, go
  std::filesystem::remove(std::string(KESTREL_PROBE_OBJECTS) + "/probe/probe.cpp.gcda");
  {
    kestrel::board::Board board;
    board.run([] { probe_main(); }, 40'000 * 50);  // 50 ms
  }
  EXPECT_EQ(probe_once, 1u);
  __gcov_dump();

  const std::string json = dir.file("coverage.json");
  const std::string command = std::string("cd '") + KESTREL_SOURCE_DIR + "' && '" + KESTREL_GCOVR + "' --root '" +
                              KESTREL_SOURCE_DIR + "' --object-directory '" + KESTREL_PROBE_OBJECTS +
                              "' --filter tests/coverage/probe/ --json '" + json + "' '" + KESTREL_PROBE_OBJECTS +
                              "' >'" + dir.file("out") + "' 2>&1";
  // The counts are searched for in this build's objects only: another build of the tree (the
  // sanitized one beside this) has counts of its own for the same source.
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TempDir::read(dir.file("out"));
  const auto report = nlohmann::json::parse(TempDir::read(json));
  ASSERT_EQ(report["files"].size(), 1u) << report.dump(1);
  EXPECT_EQ(report["files"][0]["file"], "tests/coverage/probe/probe.cpp");
  std::map<std::string, std::uint64_t> calls;
  for (const auto& function : report["files"][0]["functions"]) calls[function["name"]] = function["execution_count"];
  EXPECT_EQ(calls.at("reached_once()"), 1u);
  EXPECT_EQ(calls["reached_every_tick()"], probe_ticks);
  EXPECT_GT(probe_ticks, 20u);
  EXPECT_EQ(calls.at("never_reached()"), 0u);
  EXPECT_EQ(calls["probe_main()"], 1u);
}

}  // namespace
