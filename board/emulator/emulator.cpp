#include "board/emulator/emulator.h"

#include <algorithm>
#include <cstdio>
#include <optional>

#include "board/core/costs.h"
#include "board/mcu/dma.h"

namespace kestrel::board::emulator {
namespace {

// An address the core never executes: uc_emu_start runs until something else stops it.
constexpr std::uint64_t kNowhere = 0xFFFFFFFCu;
// Every unprogrammed slot of the vector table: beq $0, $0, -1 (a branch to itself).
constexpr std::uint32_t kBranchToSelf = 0x1000FFFFu;
constexpr std::uint32_t kStatusIe = 1u << 0;
constexpr std::uint32_t kStatusExl = 1u << 1;
constexpr std::uint32_t kStatusErl = 1u << 2;

std::string hex(std::uint64_t value) {
  char text[20];
  std::snprintf(text, sizeof text, "0x%08llX", static_cast<unsigned long long>(value));
  return text;
}

bool is_wait(std::uint32_t word) { return (word & 0xFE00003Fu) == 0x42000020u; }

// An instruction that may write Status: mtc0 to register 12 (any select), ei and di (MFMC0),
// and the CO-format instructions of coprocessor 0 (eret, deret, wait, the TLB's).
bool may_write_status(std::uint32_t word) {
  const std::uint32_t cop0_rs = word >> 21;  // opcode 0x10 and the rs field
  if (cop0_rs == 0x204u) return ((word >> 11) & 31u) == 12u;  // mtc0
  return cop0_rs == 0x20Bu || (word >> 25) == 0x21u;           // ei/di, CO
}

int level_of(std::uint32_t status) { return static_cast<int>((status >> 10) & 0x3Fu); }

// QEMU's numbers for the MIPS exceptions a faulty image can cause.
std::string exception_name(std::uint32_t number) {
  switch (number) {
    case 12: return "address error on a load or fetch";
    case 13: return "address error on a store";
    case 15: return "bus error on an instruction fetch";
    case 17: return "system call (syscall)";
    case 18: return "breakpoint (break)";
    case 19: return "coprocessor unusable";
    case 20: return "reserved instruction";
    case 21: return "integer overflow";
    case 22: return "trap";
    case 28: return "bus error on a load or store";
    default: return "exception " + std::to_string(number);
  }
}

}  // namespace

Emulator::Emulator(Board& board, const ElfImage& image)
    : board_(board),
      facts_(std::make_unique<BlockFacts[]>(kFactSlots)),
      image_(image),
      memories_(image_),
      entry_(memories_),
      cp0_(board_, engine_, image_),
      idle_(board_, engine_, memories_, image_, work_),
      flash_costs_(memories_.words_of(kProgramFlash)),
      boot_costs_(memories_.words_of(kBootFlash)),
      busy_waits_(image_) {
  memories_.map_into(engine_);
  // Both are told before a read of Count or Cause that the next block completes: the gate closes.
  cp0_.on_timer_access = [this] {
    idle_.on_activity();
    gate_ = false;
  };
  cp0_.on_cause_read = [this] {
    idle_.on_cause_read();
    gate_ = false;
  };
  uc_engine* uc = engine_.get();
  engine_.map_io(kRegisterBase, kRegisterSize, &on_register_read, &on_register_write, this);
  uc_hook hook;
  UnicornEngine::check(uc_hook_add(uc, &hook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&on_block), this, 1, 0),
                       "hooking the emulator's blocks");
  UnicornEngine::check(
      uc_hook_add(uc, &hook, UC_HOOK_MEM_INVALID, reinterpret_cast<void*>(&on_invalid), this, 1, 0),
      "hooking invalid accesses");
  UnicornEngine::check(uc_hook_add(uc, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&on_exception), this, 1, 0),
                       "hooking exceptions");
  // DMA reaches the image's objects where the chip keeps them: in RAM, or constants in flash.
  board_.device<Dma>().set_memory([this](std::uint32_t pa, bool write) -> volatile std::uint8_t* {
    const MemoryRegion* memory = memory_at(pa);
    if (memory == nullptr || (write && !memory->writable)) return nullptr;
    return memories_.byte(pa);
  });
}

Emulator::~Emulator() { board_.device<Dma>().set_memory(nullptr); }

EmulationStats Emulator::stats() const {
  EmulationStats stats = stats_;
  stats.instructions = work_.instructions;
  stats.blocks = work_.blocks;
  stats.register_reads = work_.register_reads;
  stats.skipped_passes = idle_.skipped_passes();
  stats.skipped_cycles = idle_.skipped_cycles();
  return stats;
}

void Emulator::run() {
  std::uint32_t pc = image_.entry();
  next_block_ = pc;
  if (debugger_ != nullptr) {
    engine_.set_reg(UC_MIPS_REG_PC, pc);
    debugger_->stopped(Debugger::Stop::kStart);
    pc = engine_.pc();
  }
  for (;;) {
    forget_status();  // a debugger may have written it, and a stop ends the block it was read in
    update_gate();
    const uc_err err = engine_.start(pc, kNowhere);
    if (pending_) {
      std::exception_ptr exception = pending_;
      pending_ = nullptr;
      stopping_ = false;
      update_attention();
      std::rethrow_exception(exception);
    }
    pc = engine_.pc();
    if (err != UC_ERR_OK) {
      throw BoardError(std::string("the emulated core stopped: ") + uc_strerror(err) + where());
    }
    if (debug_stop_) {
      debug_stop_ = false;
      debugger_->stopped(debug_why_);
      pc = engine_.pc();
      continue;
    }
    if (is_wait(word_at(pc - 4))) {
      wait(pc);
      pc = entering_ ? entry_.stub_address() : pc;
      next_block_ = pc;
      continue;
    }
    throw BoardError("the emulated core stopped at " + image_.describe(pc) + " for no reason the board knows");
  }
}

// --- callbacks -------------------------------------------------------------------------------

std::string Emulator::where() const { return " (in the block at " + image_.describe(current_block_) + ")"; }

void Emulator::stop_with_current() {
  try {
    throw;
  } catch (const BoardError& e) {
    stop_with(std::make_exception_ptr(BoardError(e.what() + where())));
  } catch (...) {
    stop_with(std::current_exception());
  }
}

// The plain path: with the gate open (update_gate), a plain block (not in main, no busy wait's
// start, no Status written) or a block of main without Status written that the loop passes by, of
// known facts whose cycles end before the next event is due, needs nothing but its charge, which
// fires nothing. This is the common block's work for it, with the common block's first checks
// answered by the gate.
void Emulator::on_block(uc_engine*, std::uint64_t address, std::uint32_t size, void* self) {
  auto& e = *static_cast<Emulator*>(self);
  const auto at = static_cast<std::uint32_t>(address);
  const std::uint32_t slot = (at - kCodeBase) / 4;
  if (slot < kFactSlots && e.gate_) [[likely]] {
    const BlockFacts& block = e.facts_[slot];
    const Cycles cost = block.cost + (at == e.next_block_ ? 0 : cost::kTakenBranch);
    Scheduler& scheduler = e.board_.scheduler();
    if (block.size == size && (block.plain || (block.main_plain && e.idle_.passes_by(at, e.previous_block_))) &&
        scheduler.now() + cost < scheduler.next_due()) [[likely]] {
      scheduler.advance_before_due(cost);  // the next event is due later
      e.current_block_ = at;
      e.previous_block_ = at;
      e.next_block_ = at + size;
      e.count(size, 1);
      return;
    }
  }
  e.other_block(at, size);
}

void Emulator::other_block(std::uint32_t address, std::uint32_t size) {
  // With the gate open, block() would attend to nothing, complete no read, take no interrupt (the
  // core refuses every request pending) and tell no observer: for a busy wait's first block of
  // known facts entered through a taken branch, it would move the turns over and charge the block.
  const std::uint32_t slot = (address - kCodeBase) / 4;
  if (gate_ && slot < kFactSlots && shortcuts_ && address != next_block_ && facts_[slot].loop != 0 &&
      facts_[slot].size == size) {
    busy_wait_block(address, size);
  } else if (!common_block(address, size)) {
    block(address, size);
  }
  update_gate();
}

void Emulator::busy_wait_block(std::uint32_t address, std::uint32_t size) {
  const BlockFacts& block = facts_[(address - kCodeBase) / 4];
  current_block_ = address;
  try {
    skip_busy_wait(block, size);
    previous_block_ = address;
    next_block_ = address + size;
    charge(size, block.cost + cost::kTakenBranch, 1);
  } catch (...) {
    stop_with_current();
  }
}

// Most blocks need nothing of block() but their charge: nothing to attend to, no observer, no
// read of Count or Cause to complete, known facts of a plain block (not in main, no busy wait's
// start, no Status written) or of a block of main without Status written that the scheduling
// loop passes by (IdleLoop::passes_by: not its head, and no backward branch inside main that
// would make it one), and either
// - no request the core could take (interrupt_refused) and no event due within its cycles, so
//   the charge fires nothing and cannot throw, or
// - the core catching up with the board (idle_loop.h) by more than the block's cycles, so that
//   the charge only takes them off what is left to catch up (IdleLoop::absorb_within), and no
//   interrupt is taken (none was requested before the event the board stands at).
// For those this is what block() does.
inline bool Emulator::common_block(std::uint32_t address, std::uint32_t size) {
  const std::uint32_t slot = (address - kCodeBase) / 4;
  if (slot >= kFactSlots || !unwatched_ || cp0_.read_pending()) return false;
  const bool behind = idle_.behind() != 0;
  if (!behind && board_.intc().any_enabled_request() && !interrupt_refused()) return false;
  const BlockFacts& block = facts_[slot];
  const bool straight = address == next_block_;
  const Cycles cost = block.cost + (straight ? 0 : cost::kTakenBranch);
  Scheduler& scheduler = board_.scheduler();
  if (block.size != size || (!behind && scheduler.now() + cost >= scheduler.next_due())) return false;
  if (!block.plain && !(block.main_plain && idle_.passes_by(address, previous_block_))) return false;
  if (behind && !idle_.absorb_within(cost)) return false;
  current_block_ = address;
  previous_block_ = address;
  next_block_ = address + size;
  count(size, 1);
  if (!behind) scheduler.advance_before_due(cost);  // the next event is due later
  return true;
}

std::uint64_t Emulator::on_register_read(uc_engine*, std::uint64_t offset, unsigned size, void* self) {
  auto& e = *static_cast<Emulator*>(self);
  if (e.stopping_) return 0;
  const auto pa = static_cast<std::uint32_t>(kRegisterBase + offset);
  try {
    ++e.work_.register_reads;
    // A byte or halfword of a register: its word is read, as the bus reads it.
    const std::uint32_t word_pa = pa & ~3u;
    if (e.idle_.behind() != 0) [[unlikely]] {
      const std::uint32_t known = e.idle_.read_behind(word_pa);  // before an event the board is past
      return size == 4 ? known : (known >> (8 * (pa & 3u))) & (size == 1 ? 0xFFu : 0xFFFFu);
    }
    std::uint32_t word = 0;
    bool pure = false;
    const bool quiet = e.board_.sfr_read_quiet(word_pa, word, pure);
    if (!quiet) [[unlikely]] {
      word = e.board_.sfr_read(word_pa);
      pure = e.board_.bus().pure_read(word_pa);
    }
    if (pure) {
      e.idle_.on_pure_read(word_pa, word);
    } else {
      ++e.impure_reads_;
      e.idle_.on_activity();
    }
    // A quiet read that is pure fired nothing and changed nothing the gate depends on.
    if (!quiet || !pure) e.close_gate_if_requested();
    if (size == 4) return word;
    const std::uint32_t mask = size == 1 ? 0xFFu : 0xFFFFu;
    return (word >> (8 * (pa & 3u))) & mask;
  } catch (...) {
    e.stop_with_current();
    return 0;
  }
}

void Emulator::on_register_write(uc_engine*, std::uint64_t offset, unsigned size, std::uint64_t value, void* self) {
  auto& e = *static_cast<Emulator*>(self);
  if (e.stopping_) return;
  const auto pa = static_cast<std::uint32_t>(kRegisterBase + offset);
  try {
    ++e.stats_.register_writes;
    e.idle_.on_activity();
    if (size == 4) {
      e.board_.sfr_write(pa, static_cast<std::uint32_t>(value));
    } else {
      // A byte or halfword write changes only its lanes (Bus::write with a size).
      e.board_.sfr_write(pa, static_cast<std::uint32_t>(value), size);
    }
    e.close_gate_if_requested();
  } catch (...) {
    e.stop_with_current();
  }
}

bool Emulator::on_invalid(uc_engine*, uc_mem_type type, std::uint64_t address, int size, std::int64_t,
                          void* self) {
  auto& e = *static_cast<Emulator*>(self);
  const std::string where = hex(address);
  const std::string bytes = std::to_string(size) + "-byte ";
  std::string message;
  switch (type) {
    case UC_MEM_FETCH_UNMAPPED: message = "the core fetched an instruction from " + where + ", where the chip has no code"; break;
    case UC_MEM_FETCH_PROT:
      // Only RAM is mapped without execute permission (chip_memories.h).
      message = "the core fetched an instruction from " + where +
                ", in RAM, which holds data only (the bus matrix gives no part of it to programs)";
      break;
    case UC_MEM_WRITE_PROT: message = "a " + bytes + "store to flash at " + where + " (flash is written only by its programmer)"; break;
    case UC_MEM_READ_UNMAPPED: message = "a " + bytes + "load from " + where + ", where the chip has no memory"; break;
    case UC_MEM_WRITE_UNMAPPED: message = "a " + bytes + "store to " + where + ", where the chip has no memory"; break;
    default: message = "an access to " + where + " that the chip's memories refuse"; break;
  }
  e.stop_with_fault(message + e.where());
  return false;
}

void Emulator::on_exception(uc_engine*, std::uint32_t number, void* self) {
  auto& e = *static_cast<Emulator*>(self);
  e.stop_with_fault("the core took an exception, " + exception_name(number) +
                    ", which the image's general exception vector would stop at for good" + e.where());
}

// --- the core's progress ---------------------------------------------------------------------

void Emulator::block(std::uint32_t address, std::uint32_t size) {
  if (attention_) {
    if (!attend(address)) return;
  } else {
    cp0_.complete_read();
  }
  current_block_ = address;
  try {
    // While the core catches up with the board (idle_loop.h), nothing was requested yet.
    const bool behind = idle_.behind() != 0;
    if (!behind && board_.intc().any_enabled_request() && take_interrupt(address, true)) return;
    const BlockFacts& block = facts(address, size);
    if (block.writes_status) forget_status();  // for the next block: this one may change it
    bool straight = address == next_block_;
    if (block.loop != 0 && !straight && shortcuts_ && !behind) [[unlikely]] {
      skip_busy_wait(block, size);
    }
    if (block.in_main) idle_.at_block(address, previous_block_, straight);
    previous_block_ = address;
    next_block_ = address + size;
    const Cycles cost = block.cost + (straight ? 0 : cost::kTakenBranch);
    if (observer_) observer_->on_block(board_.now(), address, size / 4, cost);
    if (idle_.behind() != 0) [[unlikely]] {
      // The board has fired this block's events already: the clock advances by what is left. At
      // nothing left it stays (an advance by 0 would fire what is due now, after an event that threw).
      if (const Cycles rest = idle_.absorb(cost); rest != 0) {
        charge(size, rest, 1);
      } else {
        count(size, 1);
      }
      idle_.rethrow_if_caught_up();
      return;
    }
    charge(size, cost, 1);
  } catch (...) {
    stop_with_current();
  }
}

bool Emulator::attend(std::uint32_t address) {
  forget_status();  // the entry stub, a debugger's routine or a stop may have changed it
  if (stopping_) {
    uc_emu_stop(engine_.get());
    return false;
  }
  cp0_.complete_read();
  if (ChipMemories::is_private_code(address)) return false;  // the interrupt entry, the debugger's reads
  if (resume_at_ != kNoResume) {
    // Going on after a stop inside a block: the rest of it was charged with the block.
    const bool rest_of_block = address == resume_at_;
    resume_at_ = kNoResume;
    update_attention();
    if (rest_of_block) return false;
  }
  if (stop_requested_.load(std::memory_order_relaxed) && debugger_ != nullptr) {
    stop_requested_.store(false, std::memory_order_relaxed);
    debug_stop_ = true;
    debug_why_ = Debugger::Stop::kRequest;
    uc_emu_stop(engine_.get());
    return false;
  }
  if (entering_) {
    entering_ = false;
    update_attention();
    if (word_at(address) == kBranchToSelf) {
      current_block_ = address;
      stop_with_fault("interrupt taken on vector " + std::to_string(entering_vector_) +
                      ", which has no handler in the image (its vector entry at " + hex(address) +
                      " branches to itself)" + where());
      return false;
    }
  }
  return true;
}

const Emulator::BlockFacts& Emulator::learn(std::uint32_t address, std::uint32_t size) {
  BlockFacts block;
  const Cycles cost = block_cost(address, size, true);
  if (cost > 0xFFFFu) throw BoardError("a translated block of " + std::to_string(size / 4) + " instructions at " + hex(address));
  block.cost = static_cast<std::uint16_t>(cost);
  block.size = static_cast<std::uint16_t>(size);
  // Only the blocks of main can be the loop's head or lead to it (at_block looks at nothing else),
  // and a busy wait inside main is not moved over.
  block.in_main = idle_.in_main(address);
  const BusyWaits::Loop* loop = block.in_main ? nullptr : busy_waits_.in_loop(address, size, false);
  if (loop != nullptr) {
    block.loop = static_cast<std::uint16_t>(1 + busy_waits_.index_of(*loop));
    block.turn_cost = static_cast<std::uint8_t>(block_cost(address, BusyWaits::kLoopBytes, false));
  }
  bool writes_status = false;
  for (std::uint32_t at = 0; at < size && !writes_status; at += 4) writes_status = may_write_status(word_at(address + at));
  block.writes_status = writes_status;
  block.plain = !block.in_main && block.loop == 0 && !block.writes_status;
  block.main_plain = block.in_main && !block.writes_status;
  const std::uint32_t slot = (address - kCodeBase) / 4;
  BlockFacts& kept = slot < kFactSlots && size <= 0xFFFFu ? facts_[slot] : elsewhere_;
  kept = block;
  return kept;
}

void Emulator::charge(std::uint32_t size, Cycles cycles, std::uint64_t times) {
  count(size, times);
  board_.scheduler().advance(cycles * times);
}

void Emulator::skip_busy_wait(const BlockFacts& block, std::uint32_t size) {
  // The core is in the loop, entered through a taken branch. Its first block is charged now; a turn
  // costs its blocks' cycles, and a poll's read the board's cost on top.
  const BusyWaits::Loop& loop = busy_waits_.at(block.loop - 1u);
  const Cycles first = block.cost + cost::kTakenBranch;  // block_cost(loop.address, size, false)
  const Cycles blocks = block.turn_cost;
  Scheduler& scheduler = board_.scheduler();
  const Cycles now = scheduler.now();
  std::uint64_t turns = 0;
  if (loop.count) {
    const std::uint32_t target = engine_.gpr(loop.target);
    turns = Cpu::core_timer_turns(now, board_.cpu().core_timer(), target, scheduler.next_due(), blocks, first);
    if (turns == 0) return;
    idle_.on_activity();  // the turns read the core timer
  } else {
    // rb: known from the code when the block before ran the lui that loads it and the first turn
    // (previous_block_ and next_block_ still describe that block), otherwise from the core.
    const std::optional<std::uint32_t> loaded = BusyWaits::base_after(loop, previous_block_, next_block_);
    const std::uint32_t rb = loaded ? *loaded : engine_.gpr(loop.base);
    const std::uint32_t pa = (rb + static_cast<std::uint32_t>(loop.offset)) & 0x1FFFFFFFu;
    if (!in_register_window(pa) || (pa & 3u) != 0) return;
    Bus& bus = board_.bus();
    if (!bus.steady_read(pa)) return;  // steady: a read changes nothing, the value only with events
    const std::uint32_t value = bus.read(pa);  // what every turn before the next event reads
    if (((value & loop.mask) != 0) != loop.while_set) return;
    turns = turns_before(now, scheduler.next_due(), blocks + board::cost::kRegisterRead);
    if (turns == 0) return;
    work_.register_reads += turns;
    idle_.on_pure_reads(pa, value, turns);
    scheduler.advance(turns * board::cost::kRegisterRead);  // the reads' cost, as Board::sfr_read charges it
  }
  // This fires nothing: the turns end before the next event.
  charge(size, first, turns);
  if (size < BusyWaits::kLoopBytes) charge(BusyWaits::kLoopBytes - size, blocks - first, turns);
}

Cycles Emulator::block_cost_elsewhere(std::uint32_t address, std::uint32_t size, bool straight) const {
  Cycles cycles = straight ? 0 : cost::kTakenBranch;
  const std::uint32_t pa = address & 0x1FFFFFFFu;
  const std::size_t words = size / 4;
  if (pa >= kBootFlash.base && pa - kBootFlash.base + size <= ChipMemories::kPage) {
    const std::size_t from = (pa - kBootFlash.base) / 4;
    return cycles + boot_costs_.cycles(from, from + words);
  }
  for (std::uint32_t at = 0; at < size; at += 4) cycles += cycles_of(word_at(address + at));
  return cycles;
}

bool Emulator::refuses(std::uint32_t status) const {
  // As on the native board, requests wait until INTCON.MVEC selects multi-vector mode.
  if (!board_.intc().multivector()) return true;
  if ((status & kStatusIe) == 0 || (status & (kStatusExl | kStatusErl)) != 0) return true;
  // The controller's answer changes only with an event, a register access or an interrupt taken.
  return question(level_of(status)) == unanswered_;
}

bool Emulator::take_interrupt(std::uint32_t resume, bool jump) {
  InterruptController& intc = board_.intc();
  const std::uint32_t status = this->status();
  if (refuses(status)) return false;
  const int level = level_of(status);
  const auto request = intc.best(level);
  if (!request) {
    unanswered_ = question(level);
    return false;
  }
  unanswered_ = Unanswered{};
  intc.note_taken(*request);
  idle_.on_activity();
  ++stats_.interrupts_taken[static_cast<std::size_t>(request->vector)];
  cp0_.set_requested_level(request->priority);
  InterruptEntry::prepare(engine_, resume, request->vector, status, jump);
  entering_ = true;
  update_attention();
  entering_vector_ = request->vector;
  if (observer_) observer_->on_interrupt(board_.now(), request->vector, resume);
  board_.scheduler().advance(cost::kInterruptEntry);
  return true;
}

void Emulator::wait(std::uint32_t resume) {
  ++stats_.waits;
  idle_.on_activity();
  const int level = level_of(engine_.status());
  if (observer_) observer_->on_wait(board_.now(), level == 0 && board_.wait_sleeps());
  if (level == 0) {
    // The board's wait: a no-op's cost, sleep when OSCCON.SLPEN asks for it, and the clock
    // jumped to the first request that can wake the core.
    board_.wait_instruction();
  } else {
    board_.charge(board::cost::kNop);
    while (!board_.intc().best(level)) {
      if (!board_.scheduler().jump_to_next_event()) {
        throw BoardError("the core waits for an interrupt, but nothing is left that could raise one");
      }
    }
  }
  if (board_.intc().any_enabled_request()) take_interrupt(resume, false);
}

void Emulator::stop_before(std::uint32_t address, Debugger::Stop why) {
  if (stopping_ || debug_stop_) return;
  debug_stop_ = true;
  debug_why_ = why;
  resume_at_ = address;
  update_attention();
  uc_emu_stop(engine_.get());
}

void Emulator::stop_with(std::exception_ptr exception) {
  if (!pending_) pending_ = std::move(exception);
  stopping_ = true;
  update_attention();
  uc_emu_stop(engine_.get());
}

void Emulator::stop_with_fault(std::string message) {
  stop_with(std::make_exception_ptr(BoardError(std::move(message))));
}

std::uint32_t Emulator::word_at(std::uint32_t address) const {
  const auto pa = physical_of(address);
  if (!pa) return 0;
  return memories_.word(*pa).value_or(0);
}

}  // namespace kestrel::board::emulator
