#include "board/parts/led.h"

#include <nlohmann/json.hpp>

namespace kestrel::board {

Led::Led(Board&, std::string name, Pin& pin) : name_(std::move(name)), pin_(pin) {
  pin_.on_change([this](bool level) {
    if (level) ++turn_ons_;
  });
}

void Led::report(nlohmann::json& report) const {
  report["leds"][name_] = {
      {"pin", pin_.name()},
      {"lit", lit()},
      {"turn_ons", turn_ons_},
      {"lit_fraction", lit_fraction()},
  };
}

}  // namespace kestrel::board
