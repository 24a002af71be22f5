// The profiler (board/emulator/profiler.h) on a program of our own whose profile is known
// exactly (programs/profile.S): calls, nested calls, a tail call, an interrupt taken three
// times and a wait; and its outputs read back: the table, the folded stacks, the trace.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "board/boards/wiring.h"
#include "board/core/board.h"
#include "board/emulator/emulator.h"
#include "board/emulator/profiler.h"

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::emulator::ElfImage;
using kestrel::board::emulator::Emulator;
using kestrel::board::emulator::FunctionProfile;
using kestrel::board::emulator::Profiler;

constexpr Cycles kRun = 20'000;

class ProfiledProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    image_ = std::make_unique<ElfImage>(ElfImage::read(std::string(KESTREL_PROGRAMS_DIR) + "/profile.elf"));
    emulator_ = std::make_unique<Emulator>(board_, *image_);
    profiler_ = std::make_unique<Profiler>(*image_, *emulator_, board_.now());
    profiler_->set_tracing(true);
    board_.run([this] { emulator_->run(); }, kRun);
    profiler_->finish(board_.now());
    for (const FunctionProfile& f : profiler_->functions()) functions_[f.name] = f;
  }

  const FunctionProfile& function(const std::string& name) {
    EXPECT_TRUE(functions_.count(name)) << name << " is not in the profile";
    return functions_[name];
  }

  Board board_;
  std::unique_ptr<ElfImage> image_;
  std::unique_ptr<Emulator> emulator_;
  std::unique_ptr<Profiler> profiler_;
  std::map<std::string, FunctionProfile> functions_;
};

struct Expected {
  const char* name;
  std::uint64_t calls;
  std::uint64_t instructions;
  Cycles exclusive;
  Cycles inclusive;
};

TEST_F(ProfiledProgram, EachFunctionHasItsCallsInstructionsAndCycles) {
  // A call costs its instructions and the taken branch into each of its blocks.
  for (const Expected& e : {
           // 5 calls from main, 2 from middle, 4 reached by tail's jump: 7 instructions + 1
           Expected{"leaf", 11, 11 * 7, 11 * 8, 11 * 8},
           // two blocks of 4 instructions, each entered by a taken branch; leaf inside it
           Expected{"middle", 2, 2 * 8, 2 * 10, 2 * 10 + 2 * 8},
           // 3 instructions + 1; leaf, which it jumps on to, returns straight to main
           Expected{"tail", 4, 4 * 3, 4 * 4, 4 * 4},
           // entry 5, the vector entry's block 2 + 1, its own block 5 + 1, the write of IFS0CLR 3
           Expected{"handler", 3, 3 * 7, 3 * 17, 3 * 17},
       }) {
    const FunctionProfile& f = function(e.name);
    EXPECT_EQ(f.calls, e.calls) << e.name;
    EXPECT_EQ(f.instructions, e.instructions) << e.name;
    EXPECT_EQ(f.exclusive, e.exclusive) << e.name;
    EXPECT_EQ(f.inclusive, e.inclusive) << e.name;
  }
  // main and its wait take the rest; handlers are counted apart from what they interrupt.
  EXPECT_EQ(function("main").calls, 1u);
  EXPECT_EQ(function("(wait)").calls, 1u);
  EXPECT_EQ(profiler_->total(), kRun);
  EXPECT_EQ(function("main").inclusive + function("handler").inclusive, kRun);
  EXPECT_EQ(function("main").exclusive + function("(wait)").exclusive + function("leaf").exclusive +
                function("middle").exclusive + function("tail").exclusive + function("handler").exclusive,
            kRun);
}

TEST_F(ProfiledProgram, TheHandlerRowHasItsRunsAndLongestRun) {
  const auto handlers = profiler_->handlers();
  ASSERT_EQ(handlers.size(), 1u);
  EXPECT_EQ(handlers[0].name, "handler");
  EXPECT_EQ(handlers[0].vector, 8);
  EXPECT_EQ(handlers[0].runs, 3u);
  EXPECT_EQ(handlers[0].cycles, 3u * 17);
  EXPECT_EQ(handlers[0].longest_run, 17u);
  EXPECT_EQ(handlers[0].runs, emulator_->stats().interrupts_taken[8]);
}

TEST_F(ProfiledProgram, FoldedStacksReadBackToTheProfile) {
  std::ostringstream text;
  profiler_->write_folded(text);
  std::map<std::string, Cycles> stacks;
  std::istringstream lines(text.str());
  Cycles sum = 0;
  for (std::string line; std::getline(lines, line);) {
    const auto space = line.rfind(' ');
    ASSERT_NE(space, std::string::npos) << line;
    const Cycles cycles = std::stoull(line.substr(space + 1));
    stacks[line.substr(0, space)] = cycles;
    sum += cycles;
  }
  EXPECT_EQ(sum, kRun);
  EXPECT_EQ(stacks["main;leaf"], (5 + 4) * 8u) << "leaf reached through tail's jump stands where tail stood";
  EXPECT_EQ(stacks["main;middle;leaf"], 2 * 8u);
  EXPECT_EQ(stacks["main;middle"], 2 * 10u);
  EXPECT_EQ(stacks["main;tail"], 4 * 4u);
  EXPECT_EQ(stacks["handler"], 3 * 17u);
  EXPECT_GT(stacks["main;(wait)"], 0u);
  EXPECT_EQ(stacks.count("main;tail;leaf"), 0u);
  EXPECT_EQ(stacks.size(), 7u) << text.str();
}

TEST_F(ProfiledProgram, TheTraceHasEveryHandlerRunAndMainsCallsOnTheSimulatedTimeLine) {
  std::ostringstream text;
  profiler_->write_trace(text);
  const nlohmann::json trace = nlohmann::json::parse(text.str());
  int handler_runs = 0;
  int waits = 0;
  double previous_handler = -1;
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] != "X") continue;
    if (event["tid"] == 2) {
      ++handler_runs;
      EXPECT_EQ(event["name"], "handler");
      EXPECT_EQ(event["args"]["vector"], 8);
      EXPECT_DOUBLE_EQ(event["dur"].get<double>(), 17 / 40.0) << "17 cycles at 40 MHz";
      EXPECT_GT(event["ts"].get<double>(), previous_handler);
      previous_handler = event["ts"].get<double>();
    }
    if (event["tid"] == 3) {
      ++waits;
      EXPECT_EQ(event["name"], "(wait)");
      EXPECT_DOUBLE_EQ(event["ts"].get<double>() + event["dur"].get<double>(), kRun / 40.0) << "to the run's end";
    }
    if (event["tid"] == 1) {
      EXPECT_EQ(event["name"], "(scheduling loop)") << "main's calls are all short";
    }
  }
  EXPECT_EQ(handler_runs, 3);
  EXPECT_EQ(waits, 1);
}

TEST_F(ProfiledProgram, TheTableListsFunctionsByExclusiveCyclesThenTheHandlers) {
  std::ostringstream text;
  profiler_->write_table(text);
  const std::string table = text.str();
  EXPECT_NE(table.find(std::to_string(kRun) + " cycles"), std::string::npos) << table;
  const auto row = [&](const std::string& name) { return table.find("  " + name + "\n"); };
  EXPECT_LT(row("main"), row("leaf"));
  EXPECT_LT(row("leaf"), row("handler"));
  EXPECT_LT(row("middle"), row("tail"));
  EXPECT_NE(table.find("interrupt handler"), std::string::npos);
}

// A handler interrupted by another: each is counted apart, and the outer one's run leaves out
// the inner one's cycles, which the trace shows inside it.
TEST(ProfiledNesting, AnInterruptedHandlersRunLeavesOutTheHandlerThatInterruptedIt) {
  const ElfImage image = ElfImage::read(std::string(KESTREL_PROGRAMS_DIR) + "/nested.elf");
  Board board;
  Emulator emulator(board, image);
  Profiler profiler(image, emulator, board.now());
  profiler.set_tracing(true);
  board.run([&] { emulator.run(); }, kRun);
  profiler.finish(board.now());

  const auto handlers = profiler.handlers();
  ASSERT_EQ(handlers.size(), 2u);
  const auto& inner = handlers[0];
  const auto& outer = handlers[1];
  EXPECT_EQ(inner.name, "inner");
  EXPECT_EQ(outer.name, "outer");
  EXPECT_EQ(inner.runs, 1u);
  EXPECT_EQ(outer.runs, 1u);
  // inner: the entry 5, the vector entry's block 2 + 1, its block 5 + 1, the write of IFS0CLR 3.
  EXPECT_EQ(inner.cycles, 17u);
  EXPECT_EQ(inner.longest_run, inner.cycles);
  EXPECT_EQ(outer.longest_run, outer.cycles);

  std::ostringstream text;
  profiler.write_trace(text);
  const nlohmann::json trace = nlohmann::json::parse(text.str());
  std::map<std::string, std::pair<double, double>> runs;  // name: begin, end in microseconds
  for (const auto& event : trace["traceEvents"]) {
    if (event["ph"] == "X" && event["tid"] == 2) {
      runs[event["name"]] = {event["ts"].get<double>(), event["ts"].get<double>() + event["dur"].get<double>()};
    }
  }
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_GT(runs["inner"].first, runs["outer"].first);
  EXPECT_LT(runs["inner"].second, runs["outer"].second);
  EXPECT_DOUBLE_EQ((runs["outer"].second - runs["outer"].first) * 40, static_cast<double>(outer.cycles + inner.cycles))
      << "the outer run's time line holds its own cycles and the inner run's";
  EXPECT_EQ(emulator.stats().interrupts_taken[0], 1u);
  EXPECT_EQ(emulator.stats().interrupts_taken[8], 1u);
}

// Skipped passes of the scheduling loop count as the passes they stand for: the profile of an
// image is the same whether the emulator skips them or runs every one.
std::string folded_profile(const std::string& name, Cycles length, bool skipping, std::uint64_t* skipped) {
  const ElfImage image = ElfImage::read(std::string(KESTREL_CHIP_IMAGES) + "/" + name + ".elf");
  Board board(kestrel::board::ImageProperties{name, *image.config_words()});
  kestrel::boards::wire_image(name, board);
  Emulator emulator(board, image);
  emulator.set_idle_skipping(skipping);
  Profiler profiler(image, emulator, board.now());
  board.run([&] { emulator.run(); }, length);
  profiler.finish(board.now());
  *skipped = emulator.stats().skipped_passes;
  std::ostringstream out;
  profiler.write_table(out);
  profiler.write_folded(out);
  return out.str();
}

TEST(ProfiledImages, SkippedPassesCountAsThePassesTheyStandFor) {
  for (const char* name : {"ventaro", "corvale"}) {
    if (!std::filesystem::exists(std::string(KESTREL_CHIP_IMAGES) + "/" + name + ".elf")) {
      GTEST_SKIP() << "no " << KESTREL_CHIP_IMAGES << "/" << name << ".elf (./kestrel target builds the chip images)";
    }
    std::uint64_t skipped = 0, none = 0;
    const std::string with_skips = folded_profile(name, 24'000'000, true, &skipped);
    const std::string every_pass = folded_profile(name, 24'000'000, false, &none);
    EXPECT_GT(skipped, 1000u) << name << ": the stretch has passes to skip";
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(with_skips, every_pass) << name;
  }
}

}  // namespace
