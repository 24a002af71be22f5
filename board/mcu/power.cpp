#include "board/mcu/power.h"

#include <algorithm>

#include <nlohmann/json.hpp>


namespace kestrel::board {

Power::Power(Board& board) : board_(board) {
  board.on_sleep_change([this](bool asleep) {
    const Cycles now = board_.now();
    if (asleep) {
      ++sleeps_;
      slept_at_ = now;
    } else {
      ++wakeups_;
      asleep_cycles_ += now - slept_at_;
      longest_ = std::max(longest_, now - slept_at_);
      last_wakeup_ = now;
    }
  });
}

Cycles Power::asleep_cycles() const {
  Cycles total = asleep_cycles_;
  if (board_.asleep()) total += board_.now() - slept_at_;
  return total;
}

void Power::report(nlohmann::json& report) const {
  const Cycles now = board_.now();
  const Cycles asleep = asleep_cycles();
  const double seconds = static_cast<double>(kSystemHz);
  report["sleep"] = {
      {"fraction", now == 0 ? 0.0 : static_cast<double>(asleep) / static_cast<double>(now)},
      {"asleep_s", static_cast<double>(asleep) / seconds},
      {"sleeps", sleeps_},
      {"wakeups", wakeups_},
      {"longest_s", static_cast<double>(longest_) / seconds},
      {"asleep_at_end", board_.asleep()},
  };
}

KESTREL_MCU_DEVICE(Power);

}  // namespace kestrel::board
