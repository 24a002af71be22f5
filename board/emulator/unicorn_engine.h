// The Unicorn engine that executes the chip image: a MIPS32 little-endian core of the M14K
// model (the M4K's successor in QEMU's models, MIPS32 release 2 with fixed segment mapping and
// no floating-point unit), owned for its lifetime.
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
  std::uint32_t gpr(int n) const { return reg(UC_MIPS_REG_0 + n); }
  void set_gpr(int n, std::uint32_t value) { set_reg(UC_MIPS_REG_0 + n, value); }

  // Throws BoardError naming `what` when `err` is not UC_ERR_OK.
  static void check(uc_err err, const std::string& what);

 private:
  uc_engine* uc_ = nullptr;
};

}  // namespace kestrel::board::emulator
