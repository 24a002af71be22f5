#include "board/emulator/unicorn_engine.h"

#include <dlfcn.h>

#include "board/core/bus.h"

namespace kestrel::board::emulator {
namespace {

// The functions of libunicorn's MIPS little-endian core that the shortcuts use, as QEMU 5.0
// declares them (target_ulong being 32 bits):
//   void tlb_set_page(CPUState*, target_ulong vaddr, hwaddr paddr, int prot, int mmu_idx,
//                     target_ulong size)
//   void tlb_set_dirty(CPUState*, target_ulong vaddr)
//   MemTxResult memory_region_dispatch_read(uc_struct*, MemoryRegion*, hwaddr addr,
//                                           uint64_t* value, MemOp op, MemTxAttrs attrs)
//   MemTxResult memory_region_dispatch_write(uc_struct*, MemoryRegion*, hwaddr addr,
//                                            uint64_t value, MemOp op, MemTxAttrs attrs)
//   MemoryRegion* memory_mapping(uc_struct*, uint64_t address)  (Unicorn's own: the region
//                 mapped at a physical address, or none)
// Every argument is an integer or a pointer passed in a register (MemTxAttrs is 4 bytes), so
// passing each as a 64-bit word hands it on unchanged.
using Word = std::uint64_t;
using SetPage = void (*)(void*, Word, Word, Word, Word, Word);
using SetDirty = void (*)(void*, Word);
using DispatchRead = std::uint32_t (*)(void*, void*, Word, std::uint64_t*, Word, Word);
using DispatchWrite = std::uint32_t (*)(void*, void*, Word, Word, Word, Word);
using MemoryMapping = void* (*)(void*, std::uint64_t);
// The helpers the translated code calls for a 32-bit load or store that leaves its inline path
// (QEMU 5.0's softmmu helpers; target_ulong, TCGMemOpIdx and the stored value are 32 bits, passed
// in registers whose upper halves the callee ignores):
//   tcg_target_ulong helper_le_ldul_mmu(CPUArchState*, target_ulong addr, TCGMemOpIdx oi,
//                                       uintptr_t retaddr)
//   void helper_le_stl_mmu(CPUArchState*, target_ulong addr, uint32_t value, TCGMemOpIdx oi,
//                          uintptr_t retaddr)
using LoadWord = std::uint64_t (*)(void*, std::uint32_t, std::uint32_t, std::uintptr_t);
using StoreWord = void (*)(void*, std::uint32_t, std::uint32_t, std::uint32_t, std::uintptr_t);
constexpr std::uint32_t kMmuIndex = 0xF;  // TCGMemOpIdx's low bits: the MMU index of the access
constexpr std::uint32_t kKernelMode = 0;  // the MIPS core's index in kernel mode, ERL clear (ERL: 3)
constexpr Word kPageWrite = 0x2;     // QEMU's PAGE_WRITE
constexpr Word kMemOpSize = 0x3;     // MO_SIZE: the access is 1 << (op & MO_SIZE) bytes
constexpr std::uint32_t kMemTxOk = 0;

struct Library {
  SetPage set_page = nullptr;
  SetDirty set_dirty = nullptr;
  DispatchRead dispatch_read = nullptr;
  DispatchWrite dispatch_write = nullptr;
  MemoryMapping memory_mapping = nullptr;
  LoadWord load_word = nullptr;
  StoreWord store_word = nullptr;
  bool known = false;  // the version whose internals these are
  Library() {
    // RTLD_NEXT: the library's own definitions, which this file's take the place of.
    set_page = reinterpret_cast<SetPage>(dlsym(RTLD_NEXT, "tlb_set_page_mipsel"));
    dispatch_read = reinterpret_cast<DispatchRead>(dlsym(RTLD_NEXT, "memory_region_dispatch_read_mipsel"));
    dispatch_write = reinterpret_cast<DispatchWrite>(dlsym(RTLD_NEXT, "memory_region_dispatch_write_mipsel"));
    set_dirty = reinterpret_cast<SetDirty>(dlsym(RTLD_DEFAULT, "tlb_set_dirty_mipsel"));
    memory_mapping = reinterpret_cast<MemoryMapping>(dlsym(RTLD_NEXT, "memory_mapping"));
    load_word = reinterpret_cast<LoadWord>(dlsym(RTLD_NEXT, "helper_le_ldul_mmu_mipsel"));
    store_word = reinterpret_cast<StoreWord>(dlsym(RTLD_NEXT, "helper_le_stl_mmu_mipsel"));
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    known = major == 2 && minor == 0;
  }
  bool fast_stores() const { return known && set_page != nullptr && set_dirty != nullptr; }
  bool direct_io() const {
    return known && dispatch_read != nullptr && dispatch_write != nullptr && memory_mapping != nullptr;
  }
  bool direct_words() const { return direct_io() && load_word != nullptr && store_word != nullptr; }
};

const Library& library() {
  static const Library lib;
  return lib;
}

// What the engine running on this thread (inside start()) keeps fast.
struct Running {
  const void* uc = nullptr;
  UnicornEngine::Paths paths;
  UnicornEngine::Shortcuts* taken = nullptr;
  void** core_state = nullptr;  // the engine's record of QEMU's state of the core
};
thread_local Running running;

// The value bits of an access of 1 << log2 bytes (log2 0..3).
std::uint64_t size_mask(std::uint64_t log2) { return ~std::uint64_t{0} >> (64 - (8u << log2)); }

// The library's own dispatch, out of the way of the shortcut's path.
[[gnu::noinline]] std::uint32_t library_read(void* uc, void* mr, std::uint64_t addr, std::uint64_t* value,
                                             std::uint64_t op, std::uint64_t attrs) {
  return library().dispatch_read(uc, mr, addr, value, op, attrs);
}
[[gnu::noinline]] std::uint32_t library_write(void* uc, void* mr, std::uint64_t addr, std::uint64_t value,
                                              std::uint64_t op, std::uint64_t attrs) {
  return library().dispatch_write(uc, mr, addr, value, op, attrs);
}

[[gnu::noinline]] std::uint64_t library_load_word(void* env, std::uint32_t addr, std::uint32_t oi,
                                                 std::uintptr_t retaddr) {
  return library().load_word(env, addr, oi, retaddr);
}
[[gnu::noinline]] void library_store_word(void* env, std::uint32_t addr, std::uint32_t value, std::uint32_t oi,
                                          std::uintptr_t retaddr) {
  library().store_word(env, addr, value, oi, retaddr);
}

// The offset in map_io's window of a word access at virtual `addr` with MemOpIdx `oi` that goes
// straight to the window's callback (unicorn_engine.h, "Word accesses straight from the translated
// code"), counted as such, or kNotStraight. Only with the running engine's window and its words on.
constexpr std::uint64_t kNotStraight = ~std::uint64_t{0};
[[gnu::always_inline]] inline std::uint64_t straight_word(void* env, std::uint32_t addr, std::uint32_t oi) {
  if ((oi & kMmuIndex) != kKernelMode || (addr & 3u) != 0 || addr - 0x80000000u >= 0x40000000u) return kNotStraight;
  const std::uint64_t offset = (addr & 0x1FFFFFFFu) - running.paths.io_base;  // KSEG0 and KSEG1
  if (offset >= running.paths.io_size || !running.paths.words) return kNotStraight;
  if (*running.core_state == nullptr) [[unlikely]] *running.core_state = env;
  ++running.taken->straight_words;
  ++running.taken->direct_accesses;  // it bypasses the dispatch too
  return offset;
}

}  // namespace
}  // namespace kestrel::board::emulator

// libunicorn calls these through its procedure linkage table, so these definitions take the
// place of its own; each hands on to the library's unless the running engine's shortcut applies
// (unicorn_engine.h).
extern "C" void tlb_set_page_mipsel(void* cpu, std::uint64_t vaddr, std::uint64_t paddr, std::uint64_t prot,
                                    std::uint64_t mmu_idx, std::uint64_t size) {
  using namespace kestrel::board::emulator;
  const Library& lib = library();
  lib.set_page(cpu, vaddr, paddr, prot, mmu_idx, size);
  if ((prot & kPageWrite) != 0 && paddr - running.paths.code_free_base < running.paths.code_free_size && lib.fast_stores()) {
    lib.set_dirty(cpu, vaddr & 0xFFFFFFFFu);
    ++running.taken->fast_store_pages;
  }
}

extern "C" std::uint32_t memory_region_dispatch_read_mipsel(void* uc, void* mr, std::uint64_t addr,
                                                            std::uint64_t* value, std::uint64_t op,
                                                            std::uint64_t attrs) {
  using namespace kestrel::board::emulator;
  const unsigned size = 1u << (op & kMemOpSize);
  if (mr == running.paths.io_region && mr != nullptr && (addr & (size - 1)) == 0) [[likely]] {
    ++running.taken->direct_accesses;
    *value = running.paths.io_read(static_cast<uc_engine*>(uc), addr & 0xFFFFFFFFu, size, running.paths.io_user_data) &
             size_mask(op & kMemOpSize);
    return kMemTxOk;
  }
  return library_read(uc, mr, addr, value, op, attrs);
}

extern "C" std::uint32_t memory_region_dispatch_write_mipsel(void* uc, void* mr, std::uint64_t addr,
                                                             std::uint64_t value, std::uint64_t op,
                                                             std::uint64_t attrs) {
  using namespace kestrel::board::emulator;
  const unsigned size = 1u << (op & kMemOpSize);
  if (mr == running.paths.io_region && mr != nullptr && (addr & (size - 1)) == 0) [[likely]] {
    ++running.taken->direct_accesses;
    running.paths.io_write(static_cast<uc_engine*>(uc), addr & 0xFFFFFFFFu, size, value & size_mask(op & kMemOpSize),
                     running.paths.io_user_data);
    return kMemTxOk;
  }
  return library_write(uc, mr, addr, value, op, attrs);
}

// The translated code reaches these through the TCG back end's tables of load and store helpers,
// which the dynamic linker fills with these definitions; each hands on to the library's unless
// the access is a word of the register window in kernel mode (unicorn_engine.h).
extern "C" std::uint64_t helper_le_ldul_mmu_mipsel(void* env, std::uint32_t addr, std::uint32_t oi,
                                                   std::uintptr_t retaddr) {
  using namespace kestrel::board::emulator;
  const std::uint64_t offset = straight_word(env, addr, oi);
  if (offset != kNotStraight) [[likely]] {
    return running.paths.io_read(static_cast<uc_engine*>(const_cast<void*>(running.uc)), offset, 4,
                                 running.paths.io_user_data) &
           0xFFFFFFFFu;
  }
  return library_load_word(env, addr, oi, retaddr);
}

extern "C" void helper_le_stl_mmu_mipsel(void* env, std::uint32_t addr, std::uint32_t value, std::uint32_t oi,
                                         std::uintptr_t retaddr) {
  using namespace kestrel::board::emulator;
  const std::uint64_t offset = straight_word(env, addr, oi);
  if (offset != kNotStraight) [[likely]] {
    running.paths.io_write(static_cast<uc_engine*>(const_cast<void*>(running.uc)), offset, 4, value,
                           running.paths.io_user_data);
    return;
  }
  library_store_word(env, addr, value, oi, retaddr);
}

// Unicorn looks up the region of every access that leaves the translated code (its own
// memory_mapping, a search of the mapped regions, by the access's virtual address, which its MIPS
// core first takes to the physical one: KSEG0 and KSEG1 drop the top three bits); for the register
// window the answer is the window's region, known since map_io.
extern "C" void* memory_mapping(void* uc, std::uint64_t address) {
  using namespace kestrel::board::emulator;
  const std::uint64_t physical = address >= 0x80000000u && address < 0xC0000000u ? address & 0x1FFFFFFFu : address;
  if (physical - running.paths.io_base < running.paths.io_size && uc == running.uc && running.paths.io_region != nullptr) {
    return const_cast<void*>(running.paths.io_region);
  }
  return library().memory_mapping(uc, address);
}

namespace kestrel::board::emulator {

UnicornEngine::UnicornEngine() {
  check(uc_open(UC_ARCH_MIPS, static_cast<uc_mode>(UC_MODE_MIPS32 | UC_MODE_LITTLE_ENDIAN), &uc_),
        "starting the MIPS emulator");
  const uc_err model = uc_ctl_set_cpu_model(uc_, UC_CPU_MIPS32_M14K);
  if (model != UC_ERR_OK) {
    uc_close(uc_);
    uc_ = nullptr;
    check(model, "selecting the emulator's core model");
  }
}

UnicornEngine::~UnicornEngine() {
  if (uc_ != nullptr) uc_close(uc_);
}

std::uint32_t UnicornEngine::reg(int id) const {
  std::uint32_t value = 0;
  uc_reg_read(uc_, id, &value);
  return value;
}

void UnicornEngine::set_reg(int id, std::uint32_t value) { uc_reg_write(uc_, id, &value); }

void UnicornEngine::map_io(std::uint64_t base, std::uint64_t size, uc_cb_mmio_read_t read, uc_cb_mmio_write_t write,
                           void* user_data) {
  check(uc_mmio_map(uc_, base, size, read, user_data, write, user_data), "mapping the register window");
  const Library& lib = library();
  if (!lib.direct_io()) return;
  paths_.io_base = base;
  paths_.io_size = size;
  paths_.io_region = lib.memory_mapping(uc_, base);
  paths_.io_read = read;
  paths_.io_write = write;
  paths_.io_user_data = user_data;
  paths_.words = lib.direct_words();
}

bool UnicornEngine::fast_stores_available() { return library().fast_stores(); }

bool UnicornEngine::direct_io_available() { return library().direct_io(); }

bool UnicornEngine::direct_words_available() { return library().direct_words(); }

void UnicornEngine::set_direct_words(bool on) { paths_.words = on && paths_.io_region != nullptr && library().direct_words(); }

uc_err UnicornEngine::start(std::uint64_t begin, std::uint64_t until) {
  const Running outer = running;
  running = Running{uc_, paths_, &shortcuts_, &core_state_};
  const uc_err err = uc_emu_start(uc_, begin, until, 0, 0);
  running = outer;
  return err;
}

void UnicornEngine::check_core_state() {
  core_checked_ = true;
  const auto* words = static_cast<const std::uint32_t*>(core_state_);
  constexpr int kPc = 32, kHi = 33, kLo = 37;  // after gpr[32]: PC, then HI[4] and LO[4]
  int ids[] = {UC_MIPS_REG_K0, UC_MIPS_REG_K1, UC_MIPS_REG_HI, UC_MIPS_REG_LO, UC_MIPS_REG_PC};
  const int places[] = {26, 27, kHi, kLo, kPc};
  std::uint32_t saved[5] = {};
  void* to_saved[] = {&saved[0], &saved[1], &saved[2], &saved[3], &saved[4]};
  uc_reg_read_batch(uc_, ids, to_saved, 5);
  std::uint32_t marks[4] = {0x6B305A5Au, 0x6B315A5Au, 0x48495A5Au, 0x4C4F5A5Au};
  void* const to_marks[] = {&marks[0], &marks[1], &marks[2], &marks[3]};
  uc_reg_write_batch(uc_, ids, to_marks, 4);
  bool found = true;
  for (int i = 0; i < 4; ++i) found = found && words[places[i]] == marks[i];
  void* const from_saved[] = {&saved[0], &saved[1], &saved[2], &saved[3]};
  uc_reg_write_batch(uc_, ids, from_saved, 4);  // the PC is not written: that would end the block
  found = found && words[kPc] == saved[4];
  for (int n = 0; n < 32 && found; ++n) found = words[n] == reg(UC_MIPS_REG_0 + n);
  if (found) core_registers_ = words;
}

void UnicornEngine::check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw BoardError(what + ": " + uc_strerror(err));
}

}  // namespace kestrel::board::emulator
