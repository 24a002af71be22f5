#include "board/mcu/oscillator.h"

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

constexpr std::uint32_t kOsccon = 0x1F80F000u;
constexpr std::uint32_t kOsctun = 0x1F80F010u;
constexpr std::uint32_t kCfgcon = 0x1F80F200u;
constexpr std::uint32_t kDevid = 0x1F80F220u;
constexpr std::uint32_t kSyskey = 0x1F80F230u;
constexpr std::uint32_t kRcon = 0x1F80F600u;
constexpr std::uint32_t kBmxcon = 0x1F882000u;
constexpr std::uint32_t kChecon = 0x1F884000u;

constexpr std::uint32_t kDeviceId = 0x04D00053u;  // PIC32MX250F128B
constexpr std::uint32_t kSlpen = 1u << 4;
constexpr std::uint32_t kSoscen = 1u << 1;
constexpr std::uint32_t kOswen = 1u << 0;
constexpr std::uint32_t kPbdiv = 3u << 19;
constexpr std::uint32_t kOscconWritable = kSlpen | kSoscen | kOswen | kPbdiv | (7u << 8);

// OSCCON at reset from DEVCFG1 and DEVCFG2: current and new oscillator FRC with PLL, the PLL
// multiplier and divisor, the peripheral bus divisor and the secondary oscillator enable.
std::uint32_t osccon_at_reset(const std::array<std::uint32_t, 4>& devcfg) {
  const std::uint32_t cfg1 = devcfg[1];
  const std::uint32_t cfg2 = devcfg[2];
  const std::uint32_t fnosc = cfg1 & 7u;
  const std::uint32_t fpbdiv = (cfg1 >> 12) & 3u;
  const std::uint32_t fsoscen = (cfg1 >> 5) & 1u;
  const std::uint32_t fpllmul = (cfg2 >> 4) & 7u;
  const std::uint32_t fpllodiv = (cfg2 >> 16) & 7u;
  std::uint32_t v = 0;
  v |= fpllodiv << 27;
  v |= 1u << 24;  // FRCDIV
  v |= (fsoscen ? 1u : 0u) << 22;  // SOSCRDY
  v |= fpbdiv << 19;
  v |= fpllmul << 16;
  v |= fnosc << 12;  // COSC
  v |= fnosc << 8;   // NOSC
  v |= 1u << 5;      // PLL locked
  v |= fsoscen << 1;
  return v;
}

}  // namespace

Oscillator::Oscillator(Board& board) : board_(board), osccon_(osccon_at_reset(board.image().devcfg)) {
  for (std::uint32_t pa : {kOsccon, kOsctun, kCfgcon, kDevid, kSyskey, kRcon, kBmxcon, kChecon}) {
    board.bus().claim(*this, pa);
  }
  if (osccon_ & kPbdiv) {
    throw BoardError("configuration word DEVCFG1 sets a peripheral bus divisor other than 1:1, "
                     "which the board does not model");
  }
  board.sleep_requested = [this] { return sleep_enabled(); };
}

std::uint32_t Oscillator::read(std::uint32_t pa) {
  switch (pa) {
    case kOsccon: return osccon_;
    case kOsctun: return osctun_;
    case kCfgcon: return cfgcon_;
    case kDevid: return kDeviceId;
    case kSyskey: return 0;
    case kRcon: return rcon_;
    case kBmxcon: return bmxcon_;
    case kChecon: return checon_;
  }
  return 0;
}

void Oscillator::write(std::uint32_t pa, Op op, std::uint32_t value) {
  switch (pa) {
    case kSyskey:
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
      return;
    case kOsccon: {
      if (!unlocked()) {
        ++locked_writes_;
        return;
      }
      const std::uint32_t next = apply_masked(op, osccon_, value, kOscconWritable);
      if (next & kPbdiv) {
        throw BoardError("OSCCON.PBDIV set to a peripheral bus divisor other than 1:1, "
                         "which the board does not model");
      }
      if ((next & kOswen) && ((next >> 8) & 7u) != ((next >> 12) & 7u)) {
        throw BoardError("OSCCON.OSWEN asks for a clock switch, which the board does not model");
      }
      osccon_ = next & ~kOswen;
      return;
    }
    case kOsctun:
      if (unlocked()) osctun_ = apply_masked(op, osctun_, value, 0x3Fu);
      else ++locked_writes_;
      return;
    case kCfgcon: cfgcon_ = apply_masked(op, cfgcon_, value, 0x0000300Bu); return;
    case kRcon: rcon_ = apply_masked(op, rcon_, value, 0x000003DFu); return;
    case kBmxcon: bmxcon_ = apply_masked(op, bmxcon_, value, 0x001F0047u); return;
    case kChecon: checon_ = apply_masked(op, checon_, value, 0x00010337u); return;
    case kDevid: return;
  }
}

void Oscillator::report(nlohmann::json& report) const {
  report["system"] = {{"osccon", osccon_},
                      {"bmxcon", bmxcon_},
                      {"checon", checon_},
                      {"ram_wait_state", (bmxcon_ & 0x40u) != 0},
                      {"flash_wait_states", checon_ & 7u},
                      {"locked_writes_ignored", locked_writes_}};
}

KESTREL_MCU_DEVICE(0, Oscillator);

}  // namespace kestrel::board
