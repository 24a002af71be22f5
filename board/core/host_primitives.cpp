// The firmware's side of the board: register accesses and CPU primitives with C linkage, each
// charged its modelled cost, with pending interrupts taken after it. Each goes on the limit
// benchmark's tape when one is recorded or replayed (access_tape.h); without one, that is a
// single test of a pointer.
#include <algorithm>
#include <cstdint>

#include "board/core/access_tape.h"
#include "board/core/board.h"
#include "board/core/costs.h"

// The board's side of each primitive is written as a lambda, inlined into the primitive so
// that the access path is one function.
#define KESTREL_INLINE __attribute__((always_inline))

using kestrel::board::AccessTape;
using kestrel::board::Board;
namespace cost = kestrel::board::cost;

namespace {

// The board's side of a register access, inline in the firmware's access function. That
// function tests the tape first and jumps to the tape's side with one (out of line, the board's
// side inline in it), so that neither sets up the other's frame; without one, the board's quiet
// read and write keep nothing or little across a call, and need little or no frame.
[[gnu::always_inline]] inline std::uint32_t board_sfr_read(std::uint32_t physical_address, const void* site) {
  return Board::current().sfr_read(physical_address, site);
}

[[gnu::always_inline]] inline void board_sfr_write(std::uint32_t physical_address, std::uint32_t value) {
  Board::current().sfr_write(physical_address, value);
}

[[gnu::noinline]] std::uint32_t taped_sfr_read(std::uint32_t physical_address, const void* site) {
  return AccessTape::primitive(physical_address, cost::kRegisterRead, [&]() KESTREL_INLINE {
    return board_sfr_read(physical_address, site);
  });
}

[[gnu::noinline]] void taped_sfr_write(std::uint32_t physical_address, std::uint32_t value) {
  AccessTape::primitive(physical_address | AccessTape::kWriteFlag, cost::kRegisterWrite, [&]() KESTREL_INLINE {
    board_sfr_write(physical_address, value);
    return value;
  });
}

[[gnu::noinline]] void taped_thread_yield(const void* thread, const void* resume_point) {
  AccessTape::primitive(AccessTape::kThreadYield, cost::kThreadYield, [&]() KESTREL_INLINE {
    Board::current().thread_yield(thread, resume_point);
    return 0u;
  });
}

// A register access with no direct board (Board::direct): the tape's side when a tape is
// active, otherwise Board::current's error. Reached with a jump, so that the access's quiet
// path, whose every other way out is a jump too, sets up no frame for a call.
[[gnu::noinline]] std::uint32_t read_without_direct_board(std::uint32_t physical_address, const void* site) {
  if (AccessTape::active() != nullptr) return taped_sfr_read(physical_address, site);
  return board_sfr_read(physical_address, site);
}

[[gnu::noinline]] void write_without_direct_board(std::uint32_t physical_address, std::uint32_t value) {
  if (AccessTape::active() != nullptr) return taped_sfr_write(physical_address, value);
  board_sfr_write(physical_address, value);
}

// A yield with no direct board, as the register accesses': the tape's side, or the board's
// every other way (thread_yield) or current()'s error.
[[gnu::noinline]] void yield_without_direct_board(const void* thread, const void* resume_point) {
  if (AccessTape::active() != nullptr) return taped_thread_yield(thread, resume_point);
  Board::current().thread_yield(thread, resume_point);
}

}  // namespace

extern "C" {

// The return address tells the board which read of the firmware this is (a busy wait polls
// from one place). One pointer tells that no tape is active, that a board exists and that it is
// quiet (Board::direct).
std::uint32_t kestrel_sfr_read(std::uint32_t physical_address) {
  const void* site = __builtin_return_address(0);
  Board* board = Board::direct();
  if (board == nullptr) [[unlikely]] return read_without_direct_board(physical_address, site);
  return board->direct_sfr_read(physical_address, site);
}

void kestrel_sfr_write(std::uint32_t physical_address, std::uint32_t value) {
  Board* board = Board::direct();
  if (board == nullptr) [[unlikely]] return write_without_direct_board(physical_address, value);
  board->direct_sfr_write(physical_address, value);
}

void kestrel_nop(void) {
  AccessTape::primitive(AccessTape::kNop, cost::kNop, []() KESTREL_INLINE {
    Board::current().charge(cost::kNop);
    return 0u;
  });
}

void kestrel_wait(void) {
  AccessTape::primitive(AccessTape::kWait, cost::kNop, []() KESTREL_INLINE {
    Board::current().wait_instruction();
    return 0u;
  });
}

std::uint32_t kestrel_interrupts_disable(void) {
  return AccessTape::primitive(AccessTape::kInterruptsDisable, cost::kInterruptMask, []() KESTREL_INLINE {
    Board& board = Board::current();
    const std::uint32_t previous = board.cpu().interrupts_enabled() ? 1u : 0u;
    board.cpu().set_interrupts_enabled(false);
    board.charge(cost::kInterruptMask);
    return previous;
  });
}

void kestrel_interrupts_restore(std::uint32_t status) {
  AccessTape::primitive(AccessTape::kInterruptsRestore, cost::kInterruptMask, [&]() KESTREL_INLINE {
    Board& board = Board::current();
    board.cpu().set_interrupts_enabled((status & 1u) != 0);
    board.charge(cost::kInterruptMask);
    return status;
  });
}

void kestrel_interrupts_enable(void) {
  AccessTape::primitive(AccessTape::kInterruptsEnable, cost::kInterruptMask, []() KESTREL_INLINE {
    Board& board = Board::current();
    board.cpu().set_interrupts_enabled(true);
    board.charge(cost::kInterruptMask);
    return 0u;
  });
}

void kestrel_multivector_mode(void) {
  AccessTape::primitive(AccessTape::kMultivector, cost::kInterruptMask, []() KESTREL_INLINE {
    Board::current().charge(cost::kInterruptMask);
    return 0u;
  });
}

std::uint32_t kestrel_core_timer_read(void) {
  return AccessTape::primitive(AccessTape::kCoreTimerRead, cost::kCoreTimerRead, []() KESTREL_INLINE {
    Board& board = Board::current();
    board.charge(cost::kCoreTimerRead);
    return board.cpu().core_timer();
  });
}

// A wait on the core timer: the firmware's loop of polls, each a core timer read as above
// (charged kCoreTimerRead, with the interrupts due after it, then Count read), until one reads
// at least `target`. The polls that fire no event and read below the target change nothing but
// the clock: devices act only in events, so no interrupt becomes due, and each poll reads Count
// one poll's cost later. Those are moved over in one step (Cpu::core_timer_turns); the first
// poll that fires an event runs as itself, so events fire and handlers run on the cycles they
// would, a handler that writes the core timer moves the end of the wait as it would, and the
// last poll reads what it would. The activity count that idle passes and register polls compare
// moves once for the polls moved over instead of once a poll: it is only compared for equality
// between points outside them, and it moves either way. Not with an access observer, nor with
// idle skipping off (Board::skips_busy_waits): then every poll runs.
std::uint32_t kestrel_core_timer_wait_until(std::uint32_t target) {
  AccessTape* tape = AccessTape::active();
  if (tape != nullptr && tape->replaying()) [[unlikely]] {
    return tape->core_timer_wait(target, cost::kCoreTimerRead);
  }
  Board& board = Board::current();
  kestrel::board::Cpu& cpu = board.cpu();
  const bool skipping = board.skips_busy_waits();
  // A run of polls goes on the tape as its count and its last value, both before the handlers
  // its last poll takes; its count fits an entry.
  constexpr std::uint64_t kLongestRun = 0xFFFFFFFEu;
  for (;;) {
    std::size_t entry = 0;
    if (tape != nullptr) [[unlikely]] {
      entry = tape->begin(AccessTape::kCoreTimerPolls);
      tape->begin(AccessTape::kCoreTimerRead);
    }
    std::uint64_t polls = 0;
    if (skipping) {
      polls = std::min(kLongestRun, kestrel::board::Cpu::core_timer_turns(
                                        board.now(), cpu.core_timer(), target, board.scheduler().next_due(),
                                        cost::kCoreTimerRead, cost::kCoreTimerRead));
      if (polls != 0) {
        board.charge(polls * cost::kCoreTimerRead);  // fires nothing: they end before the next event
        cpu.note_skipped_core_timer_polls(polls);
      }
    }
    board.charge(cost::kCoreTimerRead);
    const std::uint32_t count = cpu.core_timer();
    if (tape != nullptr) [[unlikely]] {
      tape->finish(entry, static_cast<std::uint32_t>(polls + 1));
      tape->finish(entry + 1, count);
    }
    if (count >= target) return count;
  }
}

void kestrel_core_timer_write(std::uint32_t count) {
  AccessTape::primitive(AccessTape::kCoreTimerWrite, cost::kCoreTimerWrite, [&]() KESTREL_INLINE {
    Board& board = Board::current();
    board.charge(cost::kCoreTimerWrite);
    board.cpu().set_core_timer(count);
    return count;
  });
}

// As the register accesses: one pointer tells that no tape is active, that a board exists and
// that it is quiet (Board::direct); then the board's yield is inline.
void kestrel_thread_yield(const void* thread, const void* resume_point) {
  Board* board = Board::direct();
  if (board == nullptr) [[unlikely]] return yield_without_direct_board(thread, resume_point);
  board->direct_thread_yield(thread, resume_point);
}
}
