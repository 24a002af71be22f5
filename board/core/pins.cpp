/*
 * Works out what each pin carries from the chip, outside parts and pulls, and passes its edges to
 * whoever watches. The drive setters store one input and call update(), which resolves the level;
 * only an edge someone watches goes further. The cached driver and watcher flags that the inline
 * paths trust are refreshed by note_driver and note_watchers, so a change of routing or watchers
 * has to end with the matching call. A pin and its routed output point at each other, and route()
 * changes both sides together.
 */
#include "board/core/pins.h"

#include <algorithm>
#include <string>

#include "board/core/bus.h"

namespace kestrel::board {

void PeripheralOutput::update_pins() {
  // Mostly one pin (SDO1 on the panel's data line, OC1 on the fan's drive): its update is the
  // last step, so that the call needs no frame.
  if (pins_.size() == 1) return pins_.front()->update();
  update_each_pin();
}

void Pin::update_in_full() { update(); }

void PeripheralOutput::update_each_pin() {
  for (Pin* pin : pins_) pin->update();
}

void PeripheralOutput::find_first_pin() {
  first_pin_ = nullptr;
  for (Pin* pin : pins_) {
    // The port decides before the bit, so RA4 comes ahead of RB0.
    if (first_pin_ == nullptr || pin->port() < first_pin_->port() ||
        (pin->port() == first_pin_->port() && pin->bit() < first_pin_->bit())) {
      first_pin_ = pin;
    }
  }
}

Pin::Pin(Scheduler& scheduler, Port port, int bit, std::uint32_t& port_levels)
    : scheduler_(scheduler),
      port_levels_(port_levels),
      port_(port),
      bit_(bit),
      name_(std::string(port == Port::A ? "RA" : "RB") + std::to_string(bit)) {}

bool Pin::driven_by_chip() const {
  // An active output drives the pin whatever the port's direction or open-drain setting; an
  // inactive one leaves the decision to the port.
  if (peripheral_ != nullptr && peripheral_->active()) return true;
  return port_output_ && !(open_drain_ && latch_);
}

std::optional<double> Pin::outside_voltage() const {
  if (source_) {
    if (auto v = source_()) return v;
  }
  // A fixed voltage hides a fixed level; releasing it with nullopt uncovers the level again.
  if (external_volts_) return external_volts_;
  if (external_level_) return *external_level_ ? kVdd : 0.0;
  return std::nullopt;
}

std::optional<double> Pin::defined_voltage() const {
  if (driven_by_chip()) return level_ ? kVdd : 0.0;
  if (auto v = outside_voltage()) return v;
  if (pull_up_) return kVdd;
  if (pull_down_) return 0.0;
  return std::nullopt;
}

double Pin::voltage() const { return defined_voltage().value_or(level_ ? kVdd : 0.0); }

bool Pin::undriven_level() const {
  // The threshold is 1.65 V, and exactly that reads as low.
  if (auto v = outside_voltage()) return *v > kVdd / 2;
  if (pull_up_) return true;
  if (pull_down_) return false;
  return level_;  // nothing drives the pin: a floating input keeps its last level
}

void Pin::tell_every_watcher(Cycles now, bool level) {
  if (keep_history_) history_.push_back(Change{now, level});
  if (input_watch_) input_watch_(level);
  for (const auto& watcher : listeners_) {
    if (level || watcher.falls) watcher.call(level);
  }
}

void Pin::note_watchers() {
  const bool rise = keep_history_ || input_watch_ || !listeners_.empty();
  const bool fall = keep_history_ || input_watch_ ||
                    std::any_of(listeners_.begin(), listeners_.end(), [](const Watcher& w) { return w.falls; });
  // The bit number is the new level, as change_to tests it: a lone on_rise listener gives 2, so a
  // fall (mask 1) stops there.
  watched_ = static_cast<std::uint8_t>((rise ? 2u : 0u) | (fall ? 1u : 0u));
  // A lone listener of rises alone is asked only on rises: update() tells no one of a fall then.
  only_listener_ = !keep_history_ && !input_watch_ && listeners_.size() == 1 ? &listeners_[0] : nullptr;
}

void Pin::route(PeripheralOutput* output) {
  if (peripheral_ == output) return;
  if (peripheral_ != nullptr) {
    std::erase(peripheral_->pins_, this);
    peripheral_->find_first_pin();
  }
  peripheral_ = output;
  if (peripheral_ != nullptr) {
    peripheral_->pins_.push_back(this);
    peripheral_->find_first_pin();
  }
  // Even an inactive output clears latch_drives_, so set_latch then resolves the level in full.
  note_driver();
  update();
}

void Pin::drive_external(std::optional<bool> level) {
  external_level_ = level;
  update();
}

void Pin::drive_external_voltage(std::optional<double> volts) {
  external_volts_ = volts;
  update();
}

// If the source's answer changes later, level() follows only at this pin's next update().
void Pin::set_voltage_source(VoltageSource source) {
  source_ = std::move(source);
  update();
}

double Pin::high_fraction() const {
  const Cycles now = scheduler_.now();
  if (now == 0) return level_ ? 1.0 : 0.0;
  // A rise at 100 and a fall at 300 leave high_ at 200, so at 400 the fraction is 0.5.
  const Cycles high = high_ + (level_ ? now : 0);
  return static_cast<double>(high) / static_cast<double>(now);
}

void Pin::keep_history(bool keep) {
  keep_history_ = keep;
  note_watchers();
  // Resuming with entries already kept leaves the starting level alone, since it belongs before
  // the first entry.
  if (keep && history_.empty()) initial_level_ = level_;
}

Pins::Pins(Scheduler& scheduler) {
  for (int i = 0; i < kPortAPins; ++i) a_.push_back(std::make_unique<Pin>(scheduler, Port::A, i, levels_[0]));
  for (int i = 0; i < kPortBPins; ++i) {
    // The null entries keep each index equal to its bit number.
    b_.push_back(port_b_has(i) ? std::make_unique<Pin>(scheduler, Port::B, i, levels_[1]) : nullptr);
  }
}

void Pins::no_pin(int bit) {
  throw BoardError("RB" + std::to_string(bit) + " is not a pin of the PIC32MX250F128B");
}

Pin* Pins::find(std::string_view name) {
  // Without building the list of all(): pin-select listeners look pins up on every edge.
  for (const auto* port : {&a_, &b_}) {
    for (const auto& pin : *port) {
      if (pin && pin->name() == name) return pin.get();
    }
  }
  return nullptr;
}

std::vector<Pin*> Pins::all() {
  std::vector<Pin*> pins;
  for (auto& p : a_) pins.push_back(p.get());
  for (auto& p : b_) {
    if (p) pins.push_back(p.get());
  }
  return pins;
}

}  // namespace kestrel::board
