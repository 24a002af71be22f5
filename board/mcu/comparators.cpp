// The analog comparators' control registers CM1CON..CM3CON and CMSTAT. The images only switch
// the comparators off; the board keeps the registers and reports whether any is left on.
#include <nlohmann/json.hpp>

#include "board/core/board.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kCm[3] = {0x1F80A000u, 0x1F80A010u, 0x1F80A020u};
constexpr std::uint32_t kCmstat = 0x1F80A060u;

class Comparators : public Device {
 public:
  explicit Comparators(Board& board) {
    for (std::uint32_t pa : kCm) board.bus().claim(*this, pa);
    board.bus().claim(*this, kCmstat);
  }
  std::string_view name() const override { return "comparators"; }
  std::uint32_t read(std::uint32_t pa) override {
    for (int i = 0; i < 3; ++i) {
      if (pa == kCm[i]) return cm_[i];
    }
    return cmstat_;
  }
  void write(std::uint32_t pa, Op op, std::uint32_t value) override {
    for (int i = 0; i < 3; ++i) {
      if (pa == kCm[i]) cm_[i] = apply_masked(op, cm_[i], value, 0xE0F3u);
    }
    if (pa == kCmstat) cmstat_ = apply_masked(op, cmstat_, value, 0x2000u);
  }
  void report(nlohmann::json& report) const override {
    report["comparators_on"] = ((cm_[0] | cm_[1] | cm_[2]) & 0x8000u) != 0;
  }

 private:
  std::uint32_t cm_[3] = {0x00C3u, 0x00C3u, 0x00C3u};
  std::uint32_t cmstat_ = 0;
};

}  // namespace

KESTREL_MCU_DEVICE(40, Comparators);

}  // namespace kestrel::board
