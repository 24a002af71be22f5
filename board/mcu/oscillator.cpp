#include "board/mcu/oscillator.h"

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

namespace osc = reg::OSCCON;

// OSCCON at reset from DEVCFG1 and DEVCFG2: current and new oscillator, the PLL multiplier and
// divisor, the peripheral bus divisor and the secondary oscillator enable.
std::uint32_t osccon_at_reset(const std::array<std::uint32_t, 4>& devcfg) {
  const std::uint32_t cfg1 = devcfg[cfg::DEVCFG1::index];
  const std::uint32_t cfg2 = devcfg[cfg::DEVCFG2::index];
  const std::uint32_t fnosc = cfg::DEVCFG1::FNOSC.get(cfg1);
  const std::uint32_t fpbdiv = cfg::DEVCFG1::FPBDIV.get(cfg1);
  const std::uint32_t fsoscen = cfg::DEVCFG1::FSOSCEN.get(cfg1);
  const std::uint32_t fpllmul = cfg::DEVCFG2::FPLLMUL.get(cfg2);
  const std::uint32_t fpllodiv = cfg::DEVCFG2::FPLLODIV.get(cfg2);
  std::uint32_t v = 0;
  v = osc::PLLODIV.put(v, fpllodiv);
  v = osc::FRCDIV.put(v, 1);
  v = osc::SOSCRDY.put(v, fsoscen);
  v = osc::PBDIV.put(v, fpbdiv);
  v = osc::PLLMULT.put(v, fpllmul);
  v = osc::COSC.put(v, fnosc);
  v = osc::NOSC.put(v, fnosc);
  v = osc::SLOCK.put(v, 1);  // PLL locked
  v = osc::SOSCEN.put(v, fsoscen);
  return v;
}

}  // namespace

Oscillator::Oscillator(Board& board)
    : osccon_(board.bus().claim<nullptr, &Oscillator::write_osccon>(*this, osc::id)),
      bmxcon_(board.bus().claim(*this, reg::BMXCON::id)),
      checon_(board.bus().claim(*this, reg::CHECON::id)) {
  osccon_.set(osccon_at_reset(board.image().devcfg));
  board.bus().claim<nullptr, &Oscillator::write_osctun>(*this, reg::OSCTUN::id);
  board.bus().claim<nullptr, &Oscillator::write_syskey>(*this, reg::SYSKEY::id);
  for (Id id : {reg::CFGCON::id, reg::DEVID::id, reg::RCON::id}) board.bus().claim(*this, id);
}

void Oscillator::write_syskey(Register&, Op op, std::uint32_t value) {
  // 0xAA996655 then 0x556699AA unlocks; any other write locks again.
  if (op != Op::Write) {
    unlock_state_ = 0;
  } else if (value == 0xAA996655u) {
    unlock_state_ = 1;
  } else if (value == 0x556699AAu && unlock_state_ == 1) {
    unlock_state_ = 2;
  } else {
    unlock_state_ = 0;
  }
}

void Oscillator::write_osccon(Register& r, Op op, std::uint32_t value) {
  if (!unlocked()) {
    ++locked_writes_;
    return;
  }
  const std::uint32_t next = r.info().apply(op, r.value(), value);
  if (osc::OSWEN.in(next) && osc::NOSC.get(next) != osc::COSC.get(next)) {
    throw BoardError("OSCCON.OSWEN asks for a clock switch, which the board does not model");
  }
  const Cycles divisor = pb_divisor();
  r.set(osc::OSWEN.put(next, 0));
  if (pb_divisor() != divisor) {
    for (const auto& listener : pb_divisor_listeners_) listener();
  }
}

void Oscillator::write_osctun(Register& r, Op op, std::uint32_t value) {
  if (unlocked()) {
    r.store(op, value);
  } else {
    ++locked_writes_;
  }
}

void Oscillator::report(nlohmann::json& report) const {
  report["system"] = {{"osccon", osccon_.value()},
                      {"bmxcon", bmxcon_.value()},
                      {"checon", checon_.value()},
                      {"ram_wait_state", bmxcon_.test(reg::BMXCON::BMXWSDRM)},
                      {"flash_wait_states", checon_.get(reg::CHECON::PFMWS)},
                      {"locked_writes_ignored", locked_writes_}};
}

KESTREL_MCU_DEVICE(Oscillator);

}  // namespace kestrel::board
