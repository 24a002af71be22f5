#include "board/mcu/power.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "board/mcu/adc.h"
#include "board/mcu/spi.h"

namespace kestrel::board {

Power::Power(Board& board) : board_(board) {
  board.on_sleep_change([this](bool asleep) {
    const Cycles now = board_.now();
    if (asleep) {
      // The firmware enters sleep only between transfers and conversions; one still running
      // would have to stop with its clock, which the SPI and ADC models do not do.
      if (board_.device<Spi1>().busy()) {
        throw BoardError("sleep entered while SPI1 is shifting a frame: stopping it with the "
                         "peripheral clock is not modelled");
      }
      const Adc& adc = board_.device<Adc>();
      if (adc.converting() || adc.sampling()) {
        throw BoardError("sleep entered while ADC1 samples or converts: stopping it with the "
                         "peripheral clock is not modelled");
      }
      ++sleeps_;
      slept_at_ = now;
      core_timer_at_sleep_ = board_.cpu().core_timer();
    } else {
      ++wakeups_;
      asleep_cycles_ += now - slept_at_;
      longest_ = std::max(longest_, now - slept_at_);
      last_wakeup_ = now;
      board_.cpu().set_core_timer(core_timer_at_sleep_);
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

KESTREL_MCU_DEVICE(90, Power);

}  // namespace kestrel::board
