#include "board/window/pwm_meter.h"

#include <cstdio>

namespace kestrel::window {
namespace {

bool is_output_compare(const board::PeripheralOutput* output) {
  return output != nullptr && output->name().rfind("OC", 0) == 0;
}

}  // namespace

double PwmReading::duty() const {
  if (high && period && *period > 0) return static_cast<double>(*high) / static_cast<double>(*period);
  return level ? 1.0 : 0.0;
}

std::string PwmReading::text() const {
  if (!high || !period || *period == 0) return level ? "steady high" : "steady low";
  const double hz = static_cast<double>(board::kSystemHz);
  const double width_ms = static_cast<double>(*high) * 1000.0 / hz;
  const double frequency = hz / static_cast<double>(*period);
  char text[64];
  if (width_ms >= 1.0) {
    std::snprintf(text, sizeof text, "%.3f ms %.1f %% %.0f Hz", width_ms, duty() * 100.0, frequency);
  } else {
    std::snprintf(text, sizeof text, "%.1f us %.1f %% %.0f Hz", width_ms * 1000.0, duty() * 100.0,
                  frequency);
  }
  return text;
}

void PwmMeter::edge(Watched& watched, bool level) {
  const Cycles now = board_.now();
  if (level) {
    if (watched.rose && watched.fell && now - *watched.rose <= kStale) {
      watched.high = *watched.fell - *watched.rose;
      watched.period = now - *watched.rose;
      watched.completed = now;
    } else {
      // The first rise, or one after the pin stood still: no period ends here.
      watched.completed.reset();
    }
    watched.rose = now;
    watched.fell.reset();
  } else if (watched.rose) {
    watched.fell = now;
  }
}

void PwmMeter::refresh() {
  for (board::Pin* pin : board_.pins().all()) {
    if (!is_output_compare(pin->routed())) continue;
    bool known = false;
    for (const auto& watched : watched_) known = known || watched->pin == pin;
    if (known) continue;
    watched_.push_back(std::make_unique<Watched>());
    Watched* entry = watched_.back().get();
    entry->pin = pin;
    pin->on_change([this, entry](bool level) { edge(*entry, level); });
  }
}

std::vector<PwmReading> PwmMeter::readings() const {
  std::vector<PwmReading> out;
  const Cycles now = board_.now();
  for (const auto& watched : watched_) {
    const board::Pin& pin = *watched->pin;
    if (!is_output_compare(pin.routed())) continue;
    PwmReading reading;
    reading.pin = pin.name();
    reading.output = pin.routed()->name();
    reading.level = pin.level();
    if (watched->completed && now - *watched->completed <= kStale) {
      reading.high = watched->high;
      reading.period = watched->period;
    }
    out.push_back(reading);
  }
  return out;
}

}  // namespace kestrel::window
