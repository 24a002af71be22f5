#include "board/emulator/unicorn_engine.h"

#include "board/core/bus.h"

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

void UnicornEngine::check(uc_err err, const std::string& what) {
  if (err != UC_ERR_OK) throw BoardError(what + ": " + uc_strerror(err));
}

}  // namespace kestrel::board::emulator
