// The Unicorn engine that executes the chip image: a MIPS32 little-endian core of the M14K
// model (the M4K's successor in QEMU's models, MIPS32 release 2 with fixed segment mapping and
// no floating-point unit), owned for its lifetime.
//
// Stores to memory that never holds code. Unicorn 2.0.1 keeps no record of which RAM pages hold
// translated code (its dirty bitmap is stubbed out), so QEMU treats every RAM page as one that
// might: each store leaves the translated code's inline path for QEMU's store helper, which
// looks up the page's translated blocks to invalidate, allocating and freeing a tree of page
// locks every time (about 600 host instructions a store). QEMU itself takes a page off that
// path (tlb_set_dirty) once it knows the page holds no code. The engine does the same for the
// memory named by set_code_free: writable memory mapped without execute permission, so that no
// translated block can ever lie on it (a fetch from it is refused). Whenever QEMU fills a TLB
// entry for such a page during start(), the engine clears the entry's not-dirty mark, and stores
// to the page go straight to the host buffer like loads. What the slow path would have done
// for such a store is nothing: no store hooks are installed, the page is mapped and writable,
// and it holds no translated block to invalidate. So the outcome is the same. The two library
// functions this takes (tlb_set_page, which fills an entry, and tlb_set_dirty) are exported by
// Debian's libunicorn.so.2; when they are missing (another build), stores take the slow path as
// before.
//
// Register accesses in one call. A load or store that reaches memory-mapped I/O passes through
// QEMU's generic dispatch (memory_region_dispatch_read/write: a validity check, access splitting,
// an accessor, Unicorn's wrapper) before it reaches the callback of uc_mmio_map, about 250 host
// instructions. For the window mapped with map_io, the engine takes that dispatch's place while
// start() runs and calls the callbacks at once, with what the dispatch would pass: the offset in
// the window, the size, and a store's value cut to its size; a load's result is cut to its size.
// The dispatch would not split the access (Unicorn's I/O regions take 1 to 4 bytes at once, and
// MIPS32 loads and stores are at most 4 bytes), swaps no bytes (a little-endian core and a
// native-endian region) and finds every aligned access valid; a misaligned one still goes to
// QEMU's dispatch (the core raises an address error before one reaches memory). Unicorn's own
// search for the region of such an access (memory_mapping, which every access that leaves the
// translated code makes) is answered from the window's region, which is what it would find.
//
// Word accesses straight from the translated code. Before QEMU's dispatch, a load or store in
// the window passes through QEMU's load or store helper (load_helper and store_helper, about 170
// and 150 host instructions), which Unicorn extends with its hooks: it looks up the access's
// region (memory_mapping), calls the hooks for reads or writes and those for unmapped or
// protected memory, checks the alignment, finds or fills the page's TLB entry and, for an I/O
// page, the entry's region (iotlb_to_section), and then calls the dispatch. For the window's
// word accesses in kernel mode, nearly all of the register accesses, the engine takes the
// helpers' place (helper_le_ldul_mmu and helper_le_stl_mmu, which the translated code calls for
// a 32-bit access that leaves its inline path) and calls the callback at once, with the offset
// in the window and the value, as the dispatch would. Each step it leaves out does nothing for
// such an access: the region found is the window (at the physical address, which kernel mode
// gives for KSEG0 and KSEG1 by dropping the top three bits); the engine's users add no hooks for
// reads or writes (only for invalid accesses, which a mapped, readable and writable window never
// makes); an aligned access raises no address error; and the TLB entry only caches that
// translation and region: filling it has no effect the core sees. Every other access (a byte or
// a halfword, a misaligned word, one outside the window, or outside kernel mode: in user or
// supervisor mode KSEG1 raises an address error, and with Status.ERL set the core uses another
// MMU index) goes to the library's helper as before. The translated code finds the helpers in
// the TCG back end's tables, which the dynamic linker fills with this executable's definitions
// of those names; without the library's own (another build), every access takes QEMU's path.
//
// The core's registers where QEMU keeps them. Unicorn's API reads a register through a switch on
// its number, and a batch of the 34 that the idle loop takes at every visit of the loop's head
// (idle_loop.h) costs about 380 host instructions. QEMU keeps the general registers, HI and LO in
// its state of the core (CPUMIPSState, whose first member is the running thread context: gpr[32],
// PC, HI[4], LO[4]), and the API reads them from there. The translated code hands the load and
// store helpers a pointer to that state, so the engine learns it from the first word access that
// goes straight to the window, and checks it once before using it (core_registers): it writes
// marks into k0, k1, HI and LO through the API, finds each at its place, puts the registers back,
// and finds the other general registers equal to the API's. From then on the registers are read
// from there, which is where the API would have read them; otherwise through the API as before.
#pragma once

#include <cstdint>
#include <string>

#include <unicorn/unicorn.h>

namespace kestrel::board::emulator {

class UnicornEngine {
 public:
  UnicornEngine();
  ~UnicornEngine();
  UnicornEngine(const UnicornEngine&) = delete;
  UnicornEngine& operator=(const UnicornEngine&) = delete;

  uc_engine* get() const { return uc_; }

  std::uint32_t reg(int id) const;
  void set_reg(int id, std::uint32_t value);
  std::uint32_t pc() const { return reg(UC_MIPS_REG_PC); }
  std::uint32_t status() const { return reg(UC_MIPS_REG_CP0_STATUS); }
  // General-purpose register n (0..31).
  std::uint32_t gpr(int n) const {
    return core_registers_ != nullptr ? core_registers_[n] : reg(UC_MIPS_REG_0 + n);
  }
  // The core's general registers (0..31), PC (32), HI (33) and LO (37) where QEMU keeps them, once
  // known and checked (see above); nullptr before that, where the check failed, or with
  // set_direct_registers(false).
  const std::uint32_t* core_registers() {
    if (core_registers_ == nullptr && core_state_ != nullptr && !core_checked_ && direct_registers_) check_core_state();
    return core_registers_;
  }
  // Whether core_registers may give them: on by default (the tests compare the two).
  void set_direct_registers(bool on) {
    direct_registers_ = on;
    if (!on) core_registers_ = nullptr;
    core_checked_ = false;
  }
  void set_gpr(int n, std::uint32_t value) { set_reg(UC_MIPS_REG_0 + n, value); }

  // Physical [base, base + size) is writable memory mapped without execute permission: its
  // stores may bypass the search for translated code (see above).
  void set_code_free(std::uint64_t base, std::uint64_t size) {
    paths_.code_free_base = base;
    paths_.code_free_size = size;
  }
  // Maps [base, base + size) as memory-mapped I/O served by `read` and `write` (uc_mmio_map),
  // reached in one call while start() runs (see above). One window per engine.
  void map_io(std::uint64_t base, std::uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
              void* user_data);
  // Whether stores to code-free memory bypass QEMU's slow path in this process.
  static bool fast_stores_available();
  // Whether accesses to map_io's window bypass QEMU's dispatch in this process.
  static bool direct_io_available();
  // Whether the window's word accesses in kernel mode go straight from the translated code to
  // the callbacks in this process (see above).
  static bool direct_words_available();
  // Whether they do in this engine: on by default where available (the tests compare the two).
  void set_direct_words(bool on);
  // uc_emu_start from `begin` until `until`, with stores to code-free memory kept fast.
  uc_err start(std::uint64_t begin, std::uint64_t until);
  // How often the shortcuts applied in this engine's runs (the tests see that they do).
  struct Shortcuts {
    std::uint64_t fast_store_pages = 0;  // TLB entries of code-free memory taken off the slow path
    std::uint64_t direct_accesses = 0;   // accesses to map_io's window that bypassed QEMU's dispatch
                                         // (the straight words among them)
    std::uint64_t straight_words = 0;    // word accesses to it that bypassed QEMU's helpers as well
  };
  const Shortcuts& shortcuts() const { return shortcuts_; }
  // What the shortcuts know of this engine's memory: set by set_code_free and map_io, and
  // handed to the library's calls for the time start() runs.
  struct Paths {
    std::uint64_t code_free_base = 0;
    std::uint64_t code_free_size = 0;
    std::uint64_t io_base = 0;
    std::uint64_t io_size = 0;
    const void* io_region = nullptr;  // QEMU's region of map_io's window
    uc_cb_mmio_read_t io_read = nullptr;
    uc_cb_mmio_write_t io_write = nullptr;
    void* io_user_data = nullptr;
    bool words = false;  // the window's word accesses in kernel mode bypass QEMU's helpers
  };

  // Throws BoardError naming `what` when `err` is not UC_ERR_OK.
  static void check(uc_err err, const std::string& what);

 private:
  void check_core_state();

  uc_engine* uc_ = nullptr;
  Paths paths_;
  Shortcuts shortcuts_;
  void* core_state_ = nullptr;  // QEMU's state of the core, from the load and store helpers
  const std::uint32_t* core_registers_ = nullptr;
  bool core_checked_ = false;
  bool direct_registers_ = true;
};

}  // namespace kestrel::board::emulator
