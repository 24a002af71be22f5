#include "board/emulator/unicorn_engine.h"

#include <dlfcn.h>

#include "board/core/bus.h"

namespace kestrel::board::emulator {
namespace {

// The two functions of libunicorn's MIPS little-endian core that fast stores use, as QEMU 5.0
// declares them: tlb_set_page(CPUState*, target_ulong vaddr, hwaddr paddr, int prot, int
// mmu_idx, target_ulong size) and tlb_set_dirty(CPUState*, target_ulong vaddr), target_ulong
// being 32 bits. The arguments are integers in registers, so passing each as a 64-bit word hands
// them on unchanged.
using SetPage = void (*)(void*, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t, std::uint64_t);
using SetDirty = void (*)(void*, std::uint64_t);
constexpr std::uint64_t kPageWrite = 0x2;  // QEMU's PAGE_WRITE

struct Library {
  SetPage set_page = nullptr;
  SetDirty set_dirty = nullptr;
  Library() {
    set_page = reinterpret_cast<SetPage>(dlsym(RTLD_NEXT, "tlb_set_page_mipsel"));
    set_dirty = reinterpret_cast<SetDirty>(dlsym(RTLD_DEFAULT, "tlb_set_dirty_mipsel"));
    unsigned major = 0, minor = 0;
    uc_version(&major, &minor);
    if (major != 2 || minor != 0) set_dirty = nullptr;  // only the version whose internals are known
  }
};

const Library& library() {
  static const Library lib;
  return lib;
}

// The code-free memory of the engine running on this thread, if any.
struct CodeFree {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
};
thread_local CodeFree running;

}  // namespace
}  // namespace kestrel::board::emulator

// QEMU fills a TLB entry through here (libunicorn calls it through its procedure linkage table,
// so this definition takes its place); see unicorn_engine.h.
extern "C" void tlb_set_page_mipsel(void* cpu, std::uint64_t vaddr, std::uint64_t paddr, std::uint64_t prot,
                                    std::uint64_t mmu_idx, std::uint64_t size) {
  using namespace kestrel::board::emulator;
  const Library& lib = library();
  lib.set_page(cpu, vaddr, paddr, prot, mmu_idx, size);
  if (lib.set_dirty != nullptr && (prot & kPageWrite) != 0 && paddr - running.base < running.size) {
    lib.set_dirty(cpu, vaddr & 0xFFFFFFFFu);
  }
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

bool UnicornEngine::fast_stores_available() {
  const Library& lib = library();
  return lib.set_page != nullptr && lib.set_dirty != nullptr;
}

uc_err UnicornEngine::start(std::uint64_t begin, std::uint64_t until) {
  const CodeFree outer = running;
  running = CodeFree{code_free_base_, code_free_size_};
  const uc_err err = uc_emu_start(uc_, begin, until, 0, 0);
  running = outer;
  return err;
}

void UnicornEngine::check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw BoardError(what + ": " + uc_strerror(err));
}

}  // namespace kestrel::board::emulator
