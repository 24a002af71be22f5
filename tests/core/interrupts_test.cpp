// The interrupt controller's rules as the CPU takes requests at instrumented points.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "board/core/board.h"
#include "platform.h"

using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Bus;
using kestrel::board::InterruptController;

namespace {

std::vector<std::string> g_log;

// Vectors used here, with their request numbers: IC1 (vector 5, request 6), Timer 2 (8, 9),
// Timer 3 (12, 14), Timer 5 (20, 24).
void set_priority(int vector, int priority, int sub) {
  INTSetVectorPriority(static_cast<INT_VECTOR>(vector), static_cast<INT_PRIORITY>(priority));
  INTSetVectorSubPriority(static_cast<INT_VECTOR>(vector), static_cast<INT_SUB_PRIORITY>(sub));
}

void ic1_handler() {
  g_log.push_back("IC1");
  IFS0CLR = 1u << 6;
}
void t2_handler() {
  g_log.push_back("T2");
  IFS0CLR = 1u << 9;
}
void t3_handler() {
  g_log.push_back("T3");
  IFS0CLR = 1u << 14;
}
void t5_handler() {
  g_log.push_back("T5");
  IFS0CLR = 1u << 24;
}

class Interrupts : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    board.cpu().bind(5, 2, ic1_handler);
    board.cpu().bind(8, 2, t2_handler);
    board.cpu().bind(12, 2, t3_handler);
    board.cpu().bind(20, 2, t5_handler);
    INTDisableInterrupts();
    INTCONSET = 1u << 12;  // multi-vector
    IEC0SET = (1u << 6) | (1u << 9) | (1u << 14) | (1u << 24);
  }
  void raise_and_run(std::uint32_t flags) {
    IFS0SET = flags;
    INTEnableInterrupts();
  }
  Board board;
};

struct OrderCase {
  const char* what;
  int prio_ic1, sub_ic1, prio_t2, sub_t2, prio_t5, sub_t5;
  std::vector<std::string> order;
};

TEST_F(Interrupts, TheBestPendingRequestGoesFirst) {
  const OrderCase cases[] = {
      {"highest priority first", 2, 0, 3, 0, 5, 0, {"T5", "T2", "IC1"}},
      {"then highest sub-priority", 4, 1, 4, 3, 4, 2, {"T2", "T5", "IC1"}},
      {"then the lower vector", 4, 0, 4, 0, 4, 0, {"IC1", "T2", "T5"}},
      {"priority 0 is never taken", 0, 0, 2, 0, 0, 3, {"T2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    INTDisableInterrupts();
    g_log.clear();
    IFS0CLR = 0xFFFFFFFFu;
    set_priority(5, c.prio_ic1, c.sub_ic1);
    set_priority(8, c.prio_t2, c.sub_t2);
    set_priority(20, c.prio_t5, c.sub_t5);
    raise_and_run((1u << 6) | (1u << 9) | (1u << 24));
    EXPECT_EQ(g_log, c.order);
  }
}

TEST_F(Interrupts, AFlagRaisedAgainWhilePendingIsOneInterrupt) {
  set_priority(20, 2, 0);
  IFS0SET = 1u << 24;
  IFS0SET = 1u << 24;
  board.intc().raise(24);
  INTEnableInterrupts();
  kestrel_nop();
  EXPECT_EQ(g_log, std::vector<std::string>{"T5"});
}

// A level-2 handler that raises more requests while it runs.
void busy_level2_handler() {
  g_log.push_back("T2 begin");
  IFS0SET = (1u << 24) | (1u << 6);  // Timer 5 at level 2, IC1 at level 1: both must wait
  IFS0SET = 1u << 14;                // Timer 3 at level 4: pre-empts at once
  kestrel_nop();
  g_log.push_back("T2 end");
  IFS0CLR = 1u << 9;
}

TEST_F(Interrupts, AHandlerIsPreemptedOnlyByHigherLevels) {
  board.cpu().bind(8, 2, busy_level2_handler);
  set_priority(5, 1, 0);
  set_priority(8, 2, 0);
  set_priority(12, 4, 0);
  set_priority(20, 2, 3);  // a higher sub-priority does not pre-empt either
  raise_and_run(1u << 9);
  const std::vector<std::string> expected = {"T2 begin", "T3", "T2 end", "T5", "IC1"};
  EXPECT_EQ(g_log, expected);
  EXPECT_EQ(board.cpu().level(), 0);
}

TEST_F(Interrupts, NothingIsTakenWhileDisabledOrOutsideMultiVectorMode) {
  set_priority(20, 2, 0);
  IFS0SET = 1u << 24;
  kestrel_nop();
  EXPECT_TRUE(g_log.empty());
  INTCONCLR = 1u << 12;
  INTEnableInterrupts();
  kestrel_nop();
  EXPECT_TRUE(g_log.empty());
  INTCONSET = 1u << 12;
  EXPECT_EQ(g_log, std::vector<std::string>{"T5"});
}

TEST_F(Interrupts, DisableReturnsThePreviousStateForRestore) {
  INTEnableInterrupts();
  const std::uint32_t was_on = INTDisableInterrupts();
  const std::uint32_t was_off = INTDisableInterrupts();
  EXPECT_EQ(was_on & 1u, 1u);
  EXPECT_EQ(was_off & 1u, 0u);
  INTRestoreInterrupts(was_off);
  EXPECT_FALSE(board.cpu().interrupts_enabled());
  INTRestoreInterrupts(was_on);
  EXPECT_TRUE(board.cpu().interrupts_enabled());
}

TEST_F(Interrupts, ARequestOnAVectorWithoutHandlerStopsTheRun) {
  set_priority(23, 2, 0);  // ADC, vector 23: nothing bound
  IEC0SET = 1u << 28;
  IFS0SET = 1u << 28;
  try {
    INTEnableInterrupts();
    FAIL() << "an unbound vector was taken silently";
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find("vector 23"), std::string::npos) << e.what();
  }
}

// The controller keeps its best request and finds it again by bit scans over sets of requests
// per priority pair, updated piece by piece as flags, enables and priorities change. Here a long
// fixed run of such changes, in every order, is checked step by step against a plain search of
// the registers by the rules.
struct Known {
  int irq;
  int vector;
};
#define KESTREL_KNOWN_REQUEST(NAME, IRQ, VECTOR) Known{IRQ, VECTOR},
const Known kKnown[] = {KESTREL_IRQ_TABLE(KESTREL_KNOWN_REQUEST)};
#undef KESTREL_KNOWN_REQUEST

std::optional<InterruptController::Request> plain_best(Bus& bus, int level) {
  const std::uint64_t flags = bus.peek(Bus::address_of("IFS0")) |
                              std::uint64_t{bus.peek(Bus::address_of("IFS1"))} << 32;
  const std::uint64_t enables = bus.peek(Bus::address_of("IEC0")) |
                                std::uint64_t{bus.peek(Bus::address_of("IEC1"))} << 32;
  std::optional<InterruptController::Request> best;
  for (const Known& k : kKnown) {
    if (((flags & enables) >> k.irq & 1u) == 0) continue;
    const std::uint32_t ipc = bus.peek(Bus::address_of("IPC0") + 0x10u * static_cast<std::uint32_t>(k.vector / 4));
    const std::uint32_t slot = ipc >> (8 * (k.vector % 4));
    const InterruptController::Request r{k.irq, k.vector, static_cast<int>((slot >> 2) & 7u),
                                         static_cast<int>(slot & 3u)};
    if (r.priority == 0) continue;
    // Highest priority, then sub-priority, then the lower vector, then the lower request number.
    const auto rank = [](const InterruptController::Request& q) {
      return std::make_tuple(q.priority, q.sub_priority, -q.vector, -q.irq);
    };
    if (!best || rank(r) > rank(*best)) best = r;
  }
  if (best && best->priority <= level) return std::nullopt;
  return best;
}

TEST(InterruptSearch, TheKeptBestRequestIsThatOfAPlainSearchThroughAnyOrderOfChanges) {
  Board board;
  Bus& bus = board.bus();
  InterruptController& intc = board.intc();
  // The CPU takes nothing (interrupts stay disabled): only the controller's answers are looked at.
  std::minstd_rand random(20261225);
  const auto pick = [&](std::uint32_t n) { return static_cast<std::uint32_t>(random() % n); };
  const auto some_request = [&] { return kKnown[pick(std::size(kKnown))].irq; };
  const auto bit_of = [](int irq) { return 1u << (irq & 31); };
  const auto word_of = [](int irq) { return irq < 32 ? "0" : "1"; };
  const char* const kCompanions[] = {"", "CLR", "SET", "INV"};
  struct Change {
    const char* what;
    std::function<std::string()> make;  // makes the change, says which
  };
  const Change changes[] = {
      {"a device raises a request", [&] {
         const int irq = some_request();
         intc.raise(irq);
         return "raise " + std::to_string(irq);
       }},
      {"a device clears a request", [&] {
         const int irq = some_request();
         intc.clear(irq);
         return "clear " + std::to_string(irq);
       }},
      {"software writes flags", [&] {
         const int irq = some_request();
         const std::string name = std::string("IFS") + word_of(irq) + kCompanions[pick(4)];
         bus.write(Bus::address_of(name), bit_of(irq) | (pick(2) ? bit_of(some_request()) : 0u));
         return name;
       }},
      {"software writes enables", [&] {
         const int irq = some_request();
         const std::string name = std::string("IEC") + word_of(irq) + kCompanions[pick(4)];
         bus.write(Bus::address_of(name), bit_of(irq));
         return name;
       }},
      {"software writes a priority and sub-priority", [&] {
         const int vector = kKnown[pick(std::size(kKnown))].vector;
         const std::string name = "IPC" + std::to_string(vector / 4);
         const std::uint32_t slot = pick(8) << 2 | pick(4);
         const std::uint32_t shift = 8u * static_cast<std::uint32_t>(vector % 4);
         bus.write(Bus::address_of(name + "CLR"), 0x1Fu << shift);
         bus.write(Bus::address_of(name + "SET"), slot << shift);
         return name + " " + std::to_string(slot);
       }},
      {"software writes a whole priority register", [&] {
         const std::string name = "IPC" + std::to_string(pick(11));
         bus.write(Bus::address_of(name), static_cast<std::uint32_t>(random()));
         return name;
       }},
  };
  std::vector<std::string> done;
  for (int step = 0; step < 4000; ++step) {
    const Change& change = changes[pick(std::size(changes))];
    done.push_back(change.make());
    bool any = false;
    for (const Known& k : kKnown) any = any || (intc.flag(k.irq) && intc.enabled(k.irq));
    ASSERT_EQ(intc.any_enabled_request(), any) << "after " << done.back() << " (step " << step << ")";
    for (int level = 0; level <= 7; ++level) {
      const auto expected = plain_best(bus, level);
      const auto got = intc.best(level);
      ASSERT_EQ(got.has_value(), expected.has_value())
          << change.what << ": " << done.back() << " (step " << step << "), level " << level;
      if (!expected) continue;
      const auto fields = [](const InterruptController::Request& r) {
        return std::make_tuple(r.irq, r.vector, r.priority, r.sub_priority);
      };
      ASSERT_EQ(fields(*got), fields(*expected))
          << change.what << ": " << done.back() << " (step " << step << "), level " << level;
      ASSERT_EQ(intc.request_above(level), true);
    }
  }
}

}  // namespace
