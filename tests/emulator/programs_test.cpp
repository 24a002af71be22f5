// Small programs of our own, assembled for the chip (programs/), run by the emulated core on a
// board: the time instructions take, interrupts as external-interrupt-controller mode takes them,
// the core timer, wait and sleep, and the faults that stop a run with a message.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "board/core/board.h"
#include "board/emulator/emulator.h"
#include "board/mcu/power.h"

namespace {

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Cycles;
using kestrel::board::emulator::ElfImage;
using kestrel::board::emulator::Emulator;

const std::string kPrograms = KESTREL_PROGRAMS_DIR;

// A board with one of the programs on its emulated core.
class Program {
 public:
  explicit Program(const std::string& name) : image_(ElfImage::read(kPrograms + "/" + name + ".elf")) {
    board_.pins().b(7).keep_history(true);
    emulator_ = std::make_unique<Emulator>(board_, image_);
  }
  void run(Cycles cycles) { board_.run([this] { emulator_->run(); }, board_.now() + cycles); }
  Board& board() { return board_; }
  Emulator& emulator() { return *emulator_; }
  // A word of RAM, by its KSEG0 address.
  std::uint32_t ram(std::uint32_t address) { return *emulator_->memories().word(address & 0x1FFFFFFFu); }
  // When RB7 went high.
  Cycles rise() {
    for (const auto& change : board_.pins().b(7).history()) {
      if (change.level) return change.at;
    }
    ADD_FAILURE() << "RB7 never rose";
    return 0;
  }

 private:
  Board board_;
  ElfImage image_;
  std::unique_ptr<Emulator> emulator_;
};

using Programs = ::testing::Test;

// --- time ------------------------------------------------------------------------------------

struct LoopCase {
  const char* body;
  Cycles per_pass;  // the body, addiu, bne, its delay slot, and the branch taken
};

TEST_F(Programs, ALoopPassCostsItsInstructionsAndTheTakenBranch) {
  // One board at a time: each run is over before the next starts.
  auto rise_after = [](const std::string& program) {
    Program p(program);
    p.run(100'000);
    return p.rise();
  };
  for (const LoopCase& c : {LoopCase{"nop", 1 + 3 + 1}, LoopCase{"mul", 2 + 3 + 1}, LoopCase{"div", 20 + 3 + 1}}) {
    const Cycles few = rise_after("loop_" + std::string(c.body) + "_10");
    const Cycles many = rise_after("loop_" + std::string(c.body) + "_110");
    EXPECT_EQ(many - few, 100 * c.per_pass) << c.body;
  }
}

TEST_F(Programs, ARegisterWriteCostsTheBoardsAccessCostAfterItsBlock) {
  // Up to the edge: the start-up and main's blocks, each instruction one cycle, two register
  // writes (TRISBCLR, LATBSET) of 3 cycles each and the jumps between the blocks.
  Program p("loop_nop_10");
  p.run(100'000);
  const Cycles edge = p.rise();
  EXPECT_GT(edge, 22u + 10 * 5u + 6u);
  EXPECT_LT(edge, 22u + 10 * 5u + 6u + 30u);
  EXPECT_EQ(p.emulator().stats().register_writes, 2u);
}

// --- interrupts ------------------------------------------------------------------------------

constexpr std::uint32_t kSeenCause = 0x80000000, kSeenEpc = 0x80000004, kSeenStatus = 0x80000008;
constexpr std::uint32_t kHandled = 0x8000000C, kResumeAt = 0x80000010, kFinished = 0x80000014;
constexpr int kTimer2Irq = 9;

TEST_F(Programs, AnInterruptEntersItsVectorWithEpcTheRequestedLevelAndExl) {
  Program p("interrupt");
  p.run(10'000);
  EXPECT_EQ(p.ram(kHandled), 1u);
  EXPECT_EQ(p.ram(kFinished), 1u);
  EXPECT_EQ(p.ram(kSeenEpc), p.ram(kResumeAt)) << "EPC is where main resumed";
  EXPECT_EQ((p.ram(kSeenCause) >> 10) & 0x3Fu, 3u) << "Cause.RIPL is the request's priority";
  EXPECT_EQ((p.ram(kSeenCause) >> 2) & 0x1Fu, 0u) << "Cause.ExcCode: an interrupt";
  EXPECT_EQ(p.ram(kSeenStatus) & 0x2u, 0x2u) << "Status.EXL in the handler";
  EXPECT_FALSE(p.board().intc().flag(kTimer2Irq));
  EXPECT_EQ(p.emulator().stats().interrupts_taken[8], 1u);
  EXPECT_EQ(p.board().sfr_read(kestrel::board::Bus::address_of("INTSTAT")) & 0x3Fu, 8u) << "INTSTAT names the vector taken";
}

struct MaskCase {
  const char* program;
  bool taken;
};

// Runs the case's program to its end: the request was taken, or is refused and still pending.
void expect_taken_or_refused(Program& p, const MaskCase& c) {
  p.run(10'000);
  EXPECT_EQ(p.ram(kFinished), 1u) << c.program;
  EXPECT_EQ(p.ram(kHandled), c.taken ? 1u : 0u) << c.program;
  EXPECT_EQ(p.board().intc().flag(kTimer2Irq), !c.taken) << c.program;
}

TEST_F(Programs, AnInterruptWaitsWhileDisabledOrAtOrBelowTheCpuLevel) {
  for (const MaskCase& c : {MaskCase{"interrupt_masked", false}, MaskCase{"interrupt_ipl3", false},
                            MaskCase{"interrupt_ipl2", true}}) {
    Program p(c.program);
    expect_taken_or_refused(p, c);
  }
}

// A request pending while the core refuses it: the blocks in between change nothing, and the
// instruction that changes Status decides at the next block (the emulator keeps Status from block
// to block only while no instruction writes it).
TEST_F(Programs, APendingRequestIsDecidedAfreshOnceAnInstructionChangesStatus) {
  for (const MaskCase& c : {MaskCase{"interrupt_late_1", true}, MaskCase{"interrupt_late_2", true},
                            MaskCase{"interrupt_late_3", false}}) {
    Program p(c.program);
    expect_taken_or_refused(p, c);
    if (c.taken) {
      EXPECT_EQ(p.ram(kSeenEpc), p.ram(kResumeAt)) << c.program << ": taken at the block after the change";
    }
  }
}

// --- core timer, wait and sleep --------------------------------------------------------------

constexpr std::uint32_t kCountBefore = 0x80000000, kCountAfter = 0x80000004, kCountWritten = 0x80000008;
constexpr std::uint32_t kCountCompare = 0x8000000C, kCountHandler = 0x80000010, kCauseHandler = 0x80000014;

TEST_F(Programs, CountRunsAtHalfTheSystemClockAndReadsBackWhatWasWritten) {
  Program p("core_timer");
  p.run(20'000);
  // 100 passes of a three-instruction loop with its taken branch: 400 cycles, 200 counts, and
  // the instructions around the reads.
  const std::uint32_t counted = p.ram(kCountAfter) - p.ram(kCountBefore);
  EXPECT_GE(counted, 200u);
  EXPECT_LE(counted, 215u);
  EXPECT_EQ(p.ram(kCountWritten), 0x12345678u) << "written and read in the same block";
}

TEST_F(Programs, CompareRaisesTheCoreTimerInterruptThatEndsAWait) {
  Program p("core_timer");
  p.run(20'000);
  const std::uint32_t late = p.ram(kCountHandler) - p.ram(kCountCompare);
  EXPECT_LE(late, 10u) << "the handler reads Count just after the match";
  EXPECT_EQ(p.ram(kCauseHandler) & (1u << 30), 1u << 30) << "Cause.TI";
  EXPECT_EQ((p.ram(kCauseHandler) >> 10) & 0x3Fu, 2u) << "Cause.RIPL";
  EXPECT_EQ(p.emulator().stats().waits, 1u);
  EXPECT_EQ(p.emulator().stats().interrupts_taken[0], 1u);
  // The wait jumped the clock to the match, 1000 counts (2000 cycles) on, without instructions.
  EXPECT_GT(p.rise(), 2000u);
  EXPECT_LT(p.emulator().stats().instructions, 400u);
  EXPECT_EQ(p.board().device<kestrel::board::Power>().sleeps(), 0u);
}

TEST_F(Programs, AWaitWithSlpenSetSleepsAndCountStandsStillMeanwhile) {
  // In sleep the core timer is frozen (board/mcu/power.h), so its match with Compare never
  // comes: the core sleeps to the end of the run.
  Program p("core_timer_sleep");
  p.run(200'000);
  EXPECT_EQ(p.board().device<kestrel::board::Power>().sleeps(), 1u);
  EXPECT_TRUE(p.board().asleep());
  EXPECT_EQ(p.ram(kCountHandler), 0u) << "the handler never ran";
  EXPECT_EQ(p.board().now(), 200'000u);
  EXPECT_TRUE(p.board().pins().b(7).history().empty());
}

TEST_F(Programs, NarrowStoresToARegisterChangeOnlyTheirLanes) {
  // Debian's Unicorn lets register accesses reach the board in one call (unicorn_engine.h).
  EXPECT_TRUE(kestrel::board::emulator::UnicornEngine::direct_io_available());
  Program p("byte_lanes");
  p.run(10'000);
  EXPECT_GE(p.emulator().engine().shortcuts().direct_accesses, 3u);
  EXPECT_EQ(p.board().bus().peek(kestrel::board::Bus::address_of("LATB")), 0xAB34u);
}

TEST_F(Programs, StoresToRamOfEveryWidthLandThroughBothSegments) {
  // Debian's Unicorn lets stores to RAM bypass QEMU's search for code (unicorn_engine.h).
  EXPECT_TRUE(kestrel::board::emulator::UnicornEngine::fast_stores_available());
  Program p("ram_stores");
  p.run(10'000);
  EXPECT_GE(p.emulator().engine().shortcuts().fast_store_pages, 2u) << "RAM's page through KSEG0 and KSEG1";
  EXPECT_EQ(p.ram(0x80000100), 0x11223344u);
  EXPECT_EQ(p.ram(0x80000104), 0x5566BEEFu);
  EXPECT_EQ(p.ram(0x80000108), 0xCAFE0011u);
  EXPECT_EQ(p.ram(0x8000010C), 0x11223344u + 0x5566BEEFu + 0xCAFE0011u);
}

// What word_accesses.S leaves: the values it read, the board's clock, the emulator's counts and,
// when observed, every access the board saw with its cycle.
struct WordAccessRun {
  std::vector<std::uint32_t> seen;
  Cycles end = 0;
  std::vector<std::uint64_t> counts;
  std::vector<std::vector<std::uint64_t>> accesses;
  std::uint64_t straight = 0, direct = 0;
  bool operator==(const WordAccessRun& o) const {
    return seen == o.seen && end == o.end && counts == o.counts && accesses == o.accesses;
  }
};

WordAccessRun run_word_accesses(bool straight, bool observed) {
  Program p("word_accesses");
  p.emulator().engine().set_direct_words(straight);
  WordAccessRun run;
  if (observed) {
    Board& board = p.board();
    board.set_access_observer([&run, &board](std::uint32_t pa, bool write, std::uint32_t value) {
      run.accesses.push_back({pa, write, value, board.now()});
    });
  }
  p.run(2'000);
  for (std::uint32_t i = 0; i < 7; ++i) run.seen.push_back(p.ram(0x80000000 + 4 * i));
  run.end = p.board().now();
  const auto stats = p.emulator().stats();
  run.counts = {stats.instructions, stats.blocks, stats.register_reads, stats.register_writes};
  run.straight = p.emulator().engine().shortcuts().straight_words;
  run.direct = p.emulator().engine().shortcuts().direct_accesses;
  return run;
}

TEST_F(Programs, WordAccessesStraightFromTheTranslatedCodeAreThoseOfQemusHelpers) {
  ASSERT_TRUE(kestrel::board::emulator::UnicornEngine::direct_words_available());
  for (const bool observed : {false, true}) {
    const WordAccessRun straight = run_word_accesses(true, observed);
    const WordAccessRun helpers = run_word_accesses(false, observed);
    EXPECT_TRUE(straight == helpers) << (observed ? "observed" : "unobserved");
    // The kernel-mode words: the two stores of the set-up, two reads of TMR2, four stores to
    // LATB, the read through KSEG0 and the read of TMR2 after ERL is cleared. The halfword, the
    // byte and the word with ERL set take QEMU's helpers, and then the engine's dispatch.
    EXPECT_EQ(straight.straight, 10u);
    EXPECT_EQ(straight.direct, 13u);
    EXPECT_EQ(helpers.straight, 0u);
    EXPECT_EQ(helpers.direct, 13u);
    EXPECT_EQ(straight.seen[1] - straight.seen[0], 5u) << "TMR2 one read's cost later";
    EXPECT_EQ(straight.seen[2], 0x01A2u) << "0x01E2 without bit 6: the chip has no RB6";
    EXPECT_EQ(straight.seen[3], 0x01A2u);
    EXPECT_EQ(straight.seen[4], 0x01u);
  }
}

// busy_poll.S: a poll whose base the lui before it loads, entered from that lui's block (the base
// taken from the code) and by a branch from elsewhere with another base (taken from the core).
// Moving over its turns must give what executing them gives.
TEST_F(Programs, APollWhoseBaseTheCodeLoadsIsMovedOverAsExecuted) {
  auto run = [](bool shortcuts) {
    Program p("busy_poll");
    p.emulator().set_shortcuts(shortcuts);
    p.run(20'000);
    const auto stats = p.emulator().stats();
    return std::vector<std::uint64_t>{p.ram(0x80000000), p.ram(0x80000004), p.ram(0x80000008), p.board().now(),
                                      stats.instructions, stats.blocks, stats.register_reads};
  };
  const auto moved = run(true);
  const auto executed = run(false);
  EXPECT_EQ(moved, executed);
  EXPECT_LT(moved[0], 60u) << "the first wait ends just after Timer 2's match";
  EXPECT_LT(moved[1], 60u) << "the second wait ends just after the next match";
  EXPECT_GT(moved[2], moved[1]) << "the loop entered from main ends at its first turn, before the next match";
  EXPECT_GT(moved[4], 2 * 997u / 10) << "the waits' turns are counted as executed";
}

constexpr std::uint32_t kSeen = 0x80000000;  // quiet_reads.S: IFS0 as each read saw it

TEST_F(Programs, ARegisterReadSeesTheEventDueWithinItsCharge) {
  // Ten periods move Timer 2's match across the reads' 5-cycle charges, onto each cycle of one.
  // A run with an access observer takes every read through Board::sfr_read; without it, the
  // reads with nothing due take the quiet read. Both must see the match at the same read.
  const std::uint32_t pr2 = kestrel::board::Bus::address_of("PR2");
  ASSERT_EQ(pr2, 0x1F800820u) << "quiet_reads.S writes PR2 there";
  for (int period = 40; period <= 49; ++period) {
    auto seen = [period](bool observed) {
      Program p("quiet_reads_" + std::to_string(period));
      if (observed) p.board().set_access_observer([](std::uint32_t, bool, std::uint32_t) {});
      p.run(2'000);
      std::vector<std::uint32_t> flags;
      for (std::uint32_t i = 0; i < 48; ++i) flags.push_back((p.ram(kSeen + 4 * i) >> 9) & 1u);
      return std::make_pair(flags, p.board().now());
    };
    const auto [quiet, quiet_end] = seen(false);
    const auto [full, full_end] = seen(true);
    EXPECT_EQ(quiet, full) << "PR2 = " << period;
    EXPECT_EQ(quiet_end, full_end) << "PR2 = " << period;
    EXPECT_EQ(quiet.front(), 0u) << "PR2 = " << period << ": the match falls among the reads";
    EXPECT_EQ(quiet.back(), 1u) << "PR2 = " << period << ": the match falls among the reads";
  }
}

// --- faults ----------------------------------------------------------------------------------

struct FaultCase {
  int number;
  const char* message;
};

TEST_F(Programs, AFaultOfTheCoreStopsTheRunWithAMessageNamingIt) {
  const FaultCase cases[] = {
      {1, "the core took an exception, breakpoint (break), which the image's general exception vector would "
          "stop at for good (in the block at 0x9D000780 (main))"},
      {2, "a 4-byte store to flash at 0x9D001000 (flash is written only by its programmer) (in the block at "
          "0x9D000780 (main))"},
      {3, "a 4-byte load from 0xA0100000, where the chip has no memory (in the block at 0x9D000780 (main))"},
      {4, "the core fetched an instruction from 0x9D100000, where the chip has no code"},
      {5, "the core took an exception, reserved instruction"},
      {6, "read of unclaimed address 0x1F8FFF00 (in the block at 0x9D000780 (main))"},
      {7, "interrupt taken on vector 4, which has no handler in the image (its vector entry at 0x9D000280"},
      {8, "the core fetched an instruction from 0x80000100, in RAM, which holds data only"},
  };
  for (const FaultCase& c : cases) {
    Program p("fault_" + std::to_string(c.number));
    try {
      p.run(10'000);
      ADD_FAILURE() << "fault " << c.number << " ran to the end";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << "fault " << c.number << ": " << e.what();
    }
  }
}

}  // namespace
