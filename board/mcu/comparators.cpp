// The analog comparators' control registers CM1CON..CM3CON and CMSTAT. The images only switch
// the comparators off; the board keeps the registers (storage alone) and reports whether any is
// left on.
#include <nlohmann/json.hpp>

#include "board/core/board.h"

namespace kestrel::board {
namespace {

class Comparators : public Device {
 public:
  explicit Comparators(Board& board)
      : cm_{&board.bus().claim(*this, reg::CM1CON::id), &board.bus().claim(*this, reg::CM2CON::id),
            &board.bus().claim(*this, reg::CM3CON::id)} {
    board.bus().claim(*this, reg::CMSTAT::id);
  }
  std::string_view name() const override { return "comparators"; }
  void report(nlohmann::json& report) const override {
    bool on = false;
    for (const Register* cm : cm_) on = on || cm->test(reg::CM1CON::ON);
    report["comparators_on"] = on;
  }

 private:
  const Register* cm_[3];
};

}  // namespace

KESTREL_MCU_DEVICE(Comparators);

}  // namespace kestrel::board
