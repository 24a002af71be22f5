// Skipping identical idle passes of the scheduling loop changes nothing the chip shows: every
// pin edge lands on the same cycle as when every pass is executed.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <vector>

#include "board/core/board.h"
#include "pt_kestrel_1_2.h"

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::Event;
using kestrel::board::Pin;

namespace {

// The start of the fixtures' firmware: the system clock, digital pins, the thread library's
// tick and multi-vectored interrupts.
void start_firmware() {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
}

// One pin's edges with every pass executed and with skipping: the same edges, on the same cycles.
void expect_same_edges(const std::vector<Pin::Change>& executed, const std::vector<Pin::Change>& skipped) {
  ASSERT_EQ(executed.size(), skipped.size()) << "an edge was lost or added by skipping";
  for (std::size_t k = 0; k < executed.size(); ++k) EXPECT_EQ(executed[k].at, skipped[k].at) << "edge " << k;
}

// The same for each pin of two runs' histories.
void expect_same_edges(const std::vector<std::vector<Pin::Change>>& executed,
                       const std::vector<std::vector<Pin::Change>>& skipped) {
  ASSERT_EQ(executed.size(), skipped.size());
  for (std::size_t i = 0; i < executed.size(); ++i) {
    SCOPED_TRACE(i);
    expect_same_edges(executed[i], skipped[i]);
  }
}

struct pt pt_fast, pt_slow, pt_poll;

char protothread_fast(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 7);
    LATBINV = 1u << 7;
  }
  PT_END(pt);
}

char protothread_slow(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 13);
    LATBINV = 1u << 8;
  }
  PT_END(pt);
}

// Follows an input pin by polling it every pass (a pure read of PORTB).
char protothread_poll(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, (PORTB & (1u << 4)) != 0);
    LATBSET = 1u << 9;
    PT_YIELD_UNTIL(pt, (PORTB & (1u << 4)) == 0);
    LATBCLR = 1u << 9;
  }
  PT_END(pt);
}

void firmware_main() {
  start_firmware();
  TRISBCLR = (1u << 7) | (1u << 8) | (1u << 9);
  PT_INIT(&pt_fast);
  PT_INIT(&pt_slow);
  PT_INIT(&pt_poll);
  while (1) {
    PT_SCHEDULE(protothread_fast(&pt_fast));
    PT_SCHEDULE(protothread_slow(&pt_slow));
    PT_SCHEDULE(protothread_poll(&pt_poll));
  }
}

struct Outcome {
  std::vector<std::vector<Pin::Change>> histories;
  std::uint64_t skipped = 0;
};

Outcome run(bool skipping) {
  Board board;
  board.set_idle_skipping(skipping);
  for (int bit : {7, 8, 9}) board.pins().b(bit).keep_history(true);
  // A part toggles RB4 at odd moments, unrelated to the tick.
  bool level = false;
  Event toggler([&] {
    level = !level;
    board.pins().b(4).drive_external(level);
    board.scheduler().schedule_in(toggler, 123457);
  });
  board.scheduler().schedule(toggler, 1000003);
  board.run(firmware_main, 40'000'000);  // one simulated second
  Outcome outcome;
  for (int bit : {7, 8, 9}) outcome.histories.push_back(board.pins().b(bit).history());
  outcome.skipped = board.idle_passes().skipped_passes();
  return outcome;
}

TEST(IdlePasses, SkippingLandsEveryEdgeOnTheSameCycle) {
  const Outcome executed = run(false);
  const Outcome skipped = run(true);
  EXPECT_EQ(executed.skipped, 0u);
  EXPECT_GT(skipped.skipped, 100000u) << "the idle passes between ticks were not skipped";
  expect_same_edges(executed.histories, skipped.histories);
  for (const std::vector<Pin::Change>& history : executed.histories) EXPECT_GT(history.size(), 50u);
}

// ---- A hand-over in memory after a tick ----------------------------------------------------
//
// The first pass after a tick's handler may change the firmware's memory without touching the
// chip and still make the known pass's steps: here the second thread's time comes, and it only
// sets a flag for the first, which sees it a pass later and toggles RB9. So that first pass
// does not show that the passes change nothing; only a second identical one does.

namespace handoff {

struct pt pt_receiver, pt_sender;
volatile std::uint32_t handed = 0;

char protothread_receiver(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, handed != 0);
    handed = 0;
    LATBINV = 1u << 9;
  }
  PT_END(pt);
}

char protothread_sender(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 5);
    handed = 1;
  }
  PT_END(pt);
}

void firmware_main() {
  start_firmware();
  TRISBCLR = 1u << 9;
  handed = 0;
  PT_INIT(&pt_receiver);
  PT_INIT(&pt_sender);
  while (1) {
    PT_SCHEDULE(protothread_receiver(&pt_receiver));
    PT_SCHEDULE(protothread_sender(&pt_sender));
  }
}

std::vector<Pin::Change> run(bool skipping) {
  Board board;
  board.set_idle_skipping(skipping);
  board.pins().b(9).keep_history(true);
  board.run(firmware_main, 4'000'000);  // 100 simulated ms
  return board.pins().b(9).history();
}

TEST(IdlePasses, AMemoryHandOverInTheFirstPassAfterATickIsNotSkipped) {
  const std::vector<Pin::Change> executed = run(false);
  const std::vector<Pin::Change> skipped = run(true);
  EXPECT_GE(executed.size(), 19u);  // every 5 ms
  SCOPED_TRACE("a hand-over skipped would lose an edge");
  expect_same_edges(executed, skipped);
}

}  // namespace handoff

// ---- Device events during known passes ------------------------------------------------------
//
// Events that change nothing the threads read leave a known pass standing, so the skip goes on
// past them; an event that changes a register the pass reads, even one read earlier in the pass
// than the event fires, ends it. Either way every edge lands where it lands when every pass runs.

namespace events {

struct pt pt_watch, pt_enable, pt_spin, pt_memory;  // and the first test's pt_fast, toggling RB7
volatile std::uint32_t seen_period = 0;
// Where DMA channel 1 puts PR3's low byte at each Timer 2 request, and what the thread saw there.
volatile std::uint8_t dma_byte = 0;
std::uint8_t seen_byte = 0;

// First in the pass: reads PR2 early, so that most events fire after its read.
char protothread_watch(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, PR2 != seen_period);
    seen_period = PR2;
    LATBINV = 1u << 9;
  }
  PT_END(pt);
}

// Enables Timer 3's request after 300 ms; an event has raised its flag before that.
char protothread_enable(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 300);
  INTSetVectorPriority(static_cast<INT_VECTOR>(12), INT_PRIORITY_LEVEL_2);  // Timer 3
  IEC0SET = 1u << 14;
  while (1) PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

// Follows a byte of memory that DMA writes: it reads no register at all.
char protothread_memory(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, dma_byte != seen_byte);
    seen_byte = dma_byte;
    LATBINV = 1u << 10;
  }
  PT_END(pt);
}

char protothread_spin(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) PT_YIELD_UNTIL(pt, 0);
  PT_END(pt);
}

void timer3_handler() {
  LATBINV = 1u << 8;
  IFS0CLR = 1u << 14;
}

void firmware_main() {
  start_firmware();
  TRISBCLR = (1u << 7) | (1u << 8) | (1u << 9) | (1u << 10);
  seen_period = PR2;
  DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_AUTO);
  DmaChnWriteEventControlFlags(DMA_CHANNEL1, DMA_EV_START_IRQ_EN | DMA_EV_START_IRQ(9));  // Timer 2
  DmaChnSetTxfer(DMA_CHANNEL1, &PR3, &dma_byte, 1, 1, 1);
  DmaChnEnable(DMA_CHANNEL1);
  PT_INIT(&pt_watch);
  PT_INIT(&pt_fast);
  PT_INIT(&pt_enable);
  PT_INIT(&pt_spin);
  PT_INIT(&pt_memory);
  while (1) {
    PT_SCHEDULE(protothread_watch(&pt_watch));
    PT_SCHEDULE(protothread_fast(&pt_fast));
    PT_SCHEDULE(protothread_enable(&pt_enable));
    PT_SCHEDULE(protothread_spin(&pt_spin));
    PT_SCHEDULE(protothread_memory(&pt_memory));
  }
}

struct Outcome {
  std::vector<std::vector<Pin::Change>> histories;
  Cycles cycles = 0;
  std::uint64_t skipped = 0;
  std::uint64_t events_passed = 0;
};

// What the board does to the chip from outside while the image runs.
struct Events {
  Cycles noise_period = 0;    // an input nobody reads toggles (a PWM's edges, as it were)
  Cycles change_period = 0;   // PR2, which the watcher reads, takes a new value
  bool change_back = false;   // and a second event at the same cycle puts the old one back
  bool noise_with_change = false;  // an event that changes nothing at the cycle of each change
  bool flag_early = false;    // Timer 3's flag raised at 100 ms, enabled at 300 ms, and at 500 ms
  Cycles dma_period = 0;      // PR3 takes a new value and DMA copies it into the firmware's memory
};

Outcome run(const Events& e, bool skipping) {
  seen_period = 0;
  dma_byte = seen_byte = 0;
  pt_watch = pt_fast = pt_enable = pt_spin = pt_memory = {};
  Board board;
  board.set_idle_skipping(skipping);
  board.cpu().bind(12, 2, timer3_handler);
  for (int bit : {7, 8, 9, 10}) board.pins().b(bit).keep_history(true);
  auto& period = board.bus().at(kestrel::board::reg::PR2::id);
  auto& copied = board.bus().at(kestrel::board::reg::PR3::id);

  bool level = false;
  Event noise([&] {
    level = !level;
    board.pins().b(4).drive_external(level);
    board.scheduler().schedule_in(noise, e.noise_period);
  });
  Event quiet([] {});
  std::uint32_t old_value = 0;
  Event back([&] { period.set(old_value); });
  std::uint32_t next_value = 1;
  Cycles gap = e.change_period;
  Event change([&] {
    old_value = period.value();
    period.set(next_value++ & 0xFFFF);
    if (e.change_back && next_value % 3 == 0) board.scheduler().schedule(back, board.now());
    gap += 37;  // irregular, so that the changes fall at every place of a pass
    board.scheduler().schedule_in(change, gap);
    if (e.noise_with_change) board.scheduler().schedule(quiet, board.now() + gap);
  });
  Event raise([&] { board.intc().raise(14); });
  Event raise_again([&] { board.intc().raise(14); });
  std::uint32_t dma_value = 0;
  Event dma_start([&] {
    copied.set(++dma_value & 0xFF);
    board.intc().raise(9);  // Timer 2's request, not enabled as an interrupt: DMA's start
    board.scheduler().schedule_in(dma_start, e.dma_period + dma_value % 41);
  });
  if (e.noise_period != 0) board.scheduler().schedule(noise, 1'000'003);
  if (e.dma_period != 0) board.scheduler().schedule(dma_start, 3'000'017);
  if (e.change_period != 0) board.scheduler().schedule(change, 2'000'011);
  if (e.flag_early) {
    board.scheduler().schedule(raise, 4'000'000);
    board.scheduler().schedule(raise_again, 20'000'000);
  }
  board.run(firmware_main, 40'000'000);  // one simulated second

  Outcome outcome;
  for (int bit : {7, 8, 9, 10}) outcome.histories.push_back(board.pins().b(bit).history());
  outcome.cycles = board.now();
  outcome.skipped = board.idle_passes().skipped_passes();
  outcome.events_passed = board.idle_passes().events_passed();
  return outcome;
}

struct Case {
  const char* what;
  Events events;
  bool passes_events;  // whether the skip is expected to go on past some events
};

TEST(IdlePasses, EventsDuringKnownPassesLandEveryEdgeOnTheSameCycle) {
  const Case cases[] = {
      {"an input nobody reads toggling", {.noise_period = 5001}, true},
      {"a register the pass reads changing", {.change_period = 50'021}, false},
      {"both", {.noise_period = 5001, .change_period = 50'021}, true},
      {"a change and its undoing at the same cycle",
       {.noise_period = 5001, .change_period = 50'021, .change_back = true}, true},
      {"an event that changes nothing at the cycle of each change",
       {.change_period = 50'021, .noise_with_change = true}, false},
      {"a flag raised while its interrupt is off, taken when it is enabled",
       {.noise_period = 5001, .flag_early = true}, true},
      {"DMA writing the firmware's memory, which no register shows",
       {.noise_period = 5001, .dma_period = 50'021}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome executed = run(c.events, false);
    const Outcome skipped = run(c.events, true);
    EXPECT_EQ(executed.skipped, 0u);
    EXPECT_GT(skipped.skipped, 100000u);
    if (c.passes_events) {
      EXPECT_GT(skipped.events_passed, 100u);
    }
    EXPECT_EQ(executed.cycles, skipped.cycles);
    expect_same_edges(executed.histories, skipped.histories);
    if (c.events.change_period != 0) {
      EXPECT_GT(executed.histories[2].size(), 300u);
    }
    if (c.events.flag_early) {
      EXPECT_EQ(executed.histories[1].size(), 2u);
    }
    if (c.events.dma_period != 0) {
      EXPECT_GT(executed.histories[3].size(), 500u);
    }
  }
}

}  // namespace events


// ---- The pass that an event falls within, looked ahead over ---------------------------------
//
// Where an event falls within the next pass, the board makes the pass's steps itself, at the
// same cycles, and moves the pass over when every read gives the value the pass read and no
// interrupt comes; otherwise the firmware makes the pass from the step that differs. Each case
// sweeps its event over every cycle of the pass, the pass's first and last included, and every
// cycle the firmware saw a change at, every value it read then, every handler entry and every
// event's firing must be as when every pass is executed.

namespace lookahead {

using kestrel::board::Cycles;

// What happened, in order: a thread's or handler's note of what it saw, an event's firing.
struct Entry {
  Cycles at;
  char what;
  std::uint32_t value;
  bool operator==(const Entry&) const = default;
};
std::vector<Entry> log;
void note(char what, std::uint32_t value) { log.push_back(Entry{Board::current().now(), what, value}); }

struct pt pt_a, pt_b, pt_c;
std::uint32_t seen_a = 0, seen_c = 0;
// Where DMA channel 1 puts OC1RS's low byte, in the case with DMA; thread B watches it.
volatile std::uint8_t dma_byte = 0;
std::uint8_t seen_b = 0;
bool with_dma = false;

// The pass: A reads PR2 and yields, B yields (it reads memory only), C reads PR3 and OC1R and
// yields: three yields and three reads.
char thread_a(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, PR2 != seen_a);
    seen_a = PR2;
    note('A', seen_a);
  }
  PT_END(pt);
}

char thread_b(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, dma_byte != seen_b);
    seen_b = dma_byte;
    note('B', seen_b);
  }
  PT_END(pt);
}

char thread_c(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_UNTIL(pt, PR3 != (seen_c >> 16) || OC1R != (seen_c & 0xFFFFu));
    seen_c = PR3 << 16 | OC1R;
    note('C', seen_c);
  }
  PT_END(pt);
}

void timer3_handler() {
  note('I', 0);
  IFS0CLR = 1u << 14;
}

void firmware_main() {
  PT_setup();  // and Timer 5's tick, an enabled interrupt every millisecond
  INTEnableSystemMultiVectoredInt();
  INTSetVectorPriority(static_cast<INT_VECTOR>(12), INT_PRIORITY_LEVEL_2);  // Timer 3
  IEC0SET = 1u << 14;
  if (with_dma) {
    DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_AUTO);
    DmaChnWriteEventControlFlags(DMA_CHANNEL1, DMA_EV_START_IRQ_EN | DMA_EV_START_IRQ(9));  // Timer 2
    DmaChnSetTxfer(DMA_CHANNEL1, &OC1RS, &dma_byte, 1, 1, 1);
    DmaChnEnable(DMA_CHANNEL1);
  }
  PT_INIT(&pt_a);
  PT_INIT(&pt_b);
  PT_INIT(&pt_c);
  while (1) {
    PT_SCHEDULE(thread_a(&pt_a));
    PT_SCHEDULE(thread_b(&pt_b));
    PT_SCHEDULE(thread_c(&pt_c));
  }
}

// What an event does: a register the pass reads (or OC1RS, DMA's source) takes a new value or
// its value before, or a request is raised (Timer 3's, enabled; Timer 2's, not enabled, which
// starts DMA where it is set up).
enum class Register { None, Pr2, Pr3, Oc1r, Oc1rs };
struct Action {
  Register reg = Register::None;
  bool undo = false;
  int irq = -1;
};

struct Case {
  const char* what;
  Action first;
  Cycles second_after = 0;  // a second event this long after each first one, in the same pass
  Action second = {};
  bool dma = false;
  // Passes with events looked ahead over and moved over, and look-aheads that stopped and
  // replayed the pass, at least (Timer 5's tick alone makes about 200 replays).
  std::uint64_t moved_over = 300;
  std::uint64_t replays = 1000;
};

// The first events come about every 37 passes, at a cycle of the pass drawn anew each time, so
// that they fall at every cycle of the pass.
constexpr Cycles kPass = 3 * 40 + 3 * 5;

struct Outcome {
  std::vector<Entry> log;
  Cycles cycles = 0;
  std::vector<std::uint64_t> taken;
  std::set<Cycles> offsets;  // where the first events fell after the last read of PR2
  std::uint64_t looked_over = 0;
  std::uint64_t replays = 0;
};

enum class Mode { Executed, Skipped, LookingAheadAlways };

Outcome run(const Case& c, Mode mode) {
  const bool skipping = mode != Mode::Executed;
  log.clear();
  seen_a = seen_c = 0;
  dma_byte = seen_b = 0;
  with_dma = c.dma;
  pt_a = pt_b = pt_c = {};
  Board board;
  board.set_idle_skipping(skipping);
  board.idle_passes().set_always_look_ahead(mode == Mode::LookingAheadAlways);
  board.cpu().bind(12, 2, timer3_handler);
  namespace reg = kestrel::board::reg;
  auto& bus = board.bus();
  std::map<Register, kestrel::board::Register*> registers = {{Register::Pr2, &bus.at(reg::PR2::id)},
                                                             {Register::Pr3, &bus.at(reg::PR3::id)},
                                                             {Register::Oc1r, &bus.at(reg::OC1R::id)},
                                                             {Register::Oc1rs, &bus.at(reg::OC1RS::id)}};
  std::map<Register, std::uint32_t> before;
  std::uint32_t next_value = 1;
  auto act = [&](const Action& a) {
    if (a.reg != Register::None) {
      kestrel::board::Register& r = *registers.at(a.reg);
      if (a.undo) {
        r.set(before[a.reg]);
      } else {
        before[a.reg] = r.value();
        r.set(next_value++ & 0xFFFFu);
      }
    }
    if (a.irq >= 0) board.intc().raise(a.irq);
  };
  // The cycles of the firmware's reads of PR2, seen where every pass is executed.
  std::vector<Cycles> reads_of_pr2;
  if (!skipping) {
    const std::uint32_t pr2 = kestrel::board::Bus::address_of("PR2");
    board.set_access_observer([&reads_of_pr2, &board, pr2](std::uint32_t pa, bool write, std::uint32_t) {
      if (!write && pa == pr2) reads_of_pr2.push_back(board.now());
    });
  }
  std::vector<Cycles> firsts;
  std::uint32_t draw = 12345;
  Event second([&] {
    note('e', 2);
    act(c.second);
  });
  Event first([&] {
    note('e', 1);
    firsts.push_back(board.now());
    act(c.first);
    if (c.second_after != 0) board.scheduler().schedule_in(second, c.second_after);
    draw = draw * 1103515245u + 12345u;
    board.scheduler().schedule_in(first, 37 * kPass + (draw >> 16) % kPass);
  });
  board.scheduler().schedule(first, 1'000'003);
  board.run(firmware_main, 8'000'000);  // 200 ms

  Outcome outcome;
  outcome.log = log;
  outcome.cycles = board.now();
  outcome.taken.assign(board.cpu().interrupts_taken().begin(), board.cpu().interrupts_taken().end());
  for (Cycles at : firsts) {
    const auto after = std::lower_bound(reads_of_pr2.begin(), reads_of_pr2.end(), at);
    if (after != reads_of_pr2.begin()) outcome.offsets.insert(at - *(after - 1));
  }
  outcome.looked_over = board.idle_passes().passes_looked_over();
  outcome.replays = board.idle_passes().replays();
  return outcome;
}

// Two runs of a case the same (a fatal failure ends the comparison, not the table).
void expect_the_same(const Outcome& executed, const Outcome& skipped) {
  EXPECT_EQ(executed.cycles, skipped.cycles);
  EXPECT_EQ(executed.taken, skipped.taken);
  ASSERT_EQ(executed.log.size(), skipped.log.size());
  for (std::size_t k = 0; k < executed.log.size(); ++k) {
    const Entry& e = executed.log[k];
    const Entry& s = skipped.log[k];
    ASSERT_EQ(e, s) << "entry " << k << ": executed " << e.what << " " << e.value << " at " << e.at
                    << ", skipped " << s.what << " " << s.value << " at " << s.at;
  }
}

TEST(IdlePasses, ThePassAnEventFallsWithinIsLookedAheadOverExactly) {
  const Action change_pr2{.reg = Register::Pr2}, change_pr3{.reg = Register::Pr3},
      change_oc1r{.reg = Register::Oc1r}, undo_oc1r{.reg = Register::Oc1r, .undo = true},
      interrupt{.irq = 14}, flag_off{.irq = 9}, dma_start{.reg = Register::Oc1rs, .irq = 9};
  const Case cases[] = {
      {.what = "PR2, the pass's first read, changes", .first = change_pr2},
      {.what = "PR3, a read in the middle of the pass, changes", .first = change_pr3},
      {.what = "OC1R, the pass's last read, changes", .first = change_oc1r},
      {.what = "an enabled interrupt is raised", .first = interrupt, .moved_over = 0},
      {.what = "a flag whose interrupt is off is raised", .first = flag_off, .moved_over = 1000, .replays = 0},
      {.what = "two changes within one pass", .first = change_pr3, .second_after = 50, .second = change_pr2},
      {.what = "a change undone within the pass",
       .first = change_oc1r, .second_after = 30, .second = undo_oc1r, .replays = 300},
      {.what = "a change and an enabled interrupt within one pass",
       .first = change_pr2, .second_after = 60, .second = interrupt},
      {.what = "DMA writing the firmware's memory, which no register shows",
       .first = dma_start, .dma = true, .moved_over = 0, .replays = 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome executed = run(c, Mode::Executed);
    const Outcome skipped = run(c, Mode::Skipped);  // looking ahead where look-aheads go on
    const Outcome always = run(c, Mode::LookingAheadAlways);
    EXPECT_GT(executed.log.size(), 1000u);
    for (Cycles offset = 1; offset <= kPass; ++offset) {
      EXPECT_TRUE(executed.offsets.count(offset) != 0) << "no event " << offset << " cycles after a read of PR2";
    }
    {
      SCOPED_TRACE("skipped");
      expect_the_same(executed, skipped);
    }
    {
      SCOPED_TRACE("looking ahead wherever it may");
      expect_the_same(executed, always);
    }
    EXPECT_GE(always.looked_over, c.moved_over);
    EXPECT_GE(always.replays, c.replays);
    // While a DMA channel may write the firmware's memory, the firmware makes every pass that
    // an event falls within: the code between its steps may see the write.
    if (c.dma) {
      EXPECT_EQ(always.looked_over, 0u);
    }
  }
}

}  // namespace lookahead

}  // namespace
