// The firmware's side of the board: register accesses and CPU primitives with C linkage, each
// charged its modelled cost, with pending interrupts taken after it.
#include <cstdint>

#include "board/core/board.h"
#include "board/core/costs.h"

using kestrel::board::Board;
namespace cost = kestrel::board::cost;

extern "C" {

// The return address tells the board which read of the firmware this is (a busy wait polls
// from one place).
std::uint32_t kestrel_sfr_read(std::uint32_t physical_address) {
  return Board::current().sfr_read(physical_address, __builtin_return_address(0));
}

void kestrel_sfr_write(std::uint32_t physical_address, std::uint32_t value) {
  Board::current().sfr_write(physical_address, value);
}

void kestrel_nop(void) { Board::current().charge(cost::kNop); }

void kestrel_wait(void) { Board::current().wait_instruction(); }

std::uint32_t kestrel_interrupts_disable(void) {
  Board& board = Board::current();
  const std::uint32_t previous = board.cpu().interrupts_enabled() ? 1u : 0u;
  board.cpu().set_interrupts_enabled(false);
  board.charge(cost::kInterruptMask);
  return previous;
}

void kestrel_interrupts_restore(std::uint32_t status) {
  Board& board = Board::current();
  board.cpu().set_interrupts_enabled((status & 1u) != 0);
  board.charge(cost::kInterruptMask);
}

void kestrel_interrupts_enable(void) {
  Board& board = Board::current();
  board.cpu().set_interrupts_enabled(true);
  board.charge(cost::kInterruptMask);
}

void kestrel_multivector_mode(void) { Board::current().charge(cost::kInterruptMask); }

std::uint32_t kestrel_core_timer_read(void) {
  Board& board = Board::current();
  board.charge(cost::kCoreTimerRead);
  return board.cpu().core_timer();
}

void kestrel_core_timer_write(std::uint32_t count) {
  Board& board = Board::current();
  board.charge(cost::kCoreTimerWrite);
  board.cpu().set_core_timer(count);
}

void kestrel_thread_yield(const void* thread, const void* resume_point) {
  Board::current().thread_yield(thread, resume_point);
}
}
