#include "board/parts/analog_source.h"

#include <nlohmann/json.hpp>

namespace kestrel::board {

AnalogSource::AnalogSource(Board& board, std::string name, Pin& pin, double volts,
                           std::string kind)
    : board_(board),
      name_(std::move(name)),
      pin_(pin),
      kind_(std::move(kind)),
      from_(volts),
      to_(volts),
      ramp_end_(*this, Event::Calls<&AnalogSource::attach>{}) {
  attach();
}

AnalogSource::~AnalogSource() {
  board_.scheduler().cancel(ramp_end_);
  pin_.set_voltage_source(nullptr);
}

void AnalogSource::attach() {
  pin_.set_voltage_source([this]() -> std::optional<double> { return volts(); });
}

void AnalogSource::set(double volts) { ramp(volts, volts, 0); }

void AnalogSource::ramp(double from, double to, Cycles over) {
  from_ = from;
  to_ = to;
  start_ = board_.now();
  over_ = over;
  attach();
  if (over > 0) {
    board_.scheduler().schedule(ramp_end_, start_ + over);
  } else {
    board_.scheduler().cancel(ramp_end_);
  }
}

double AnalogSource::volts() const {
  const Cycles now = board_.now();
  if (over_ == 0 || now >= start_ + over_) return to_;
  const double t = static_cast<double>(now - start_) / static_cast<double>(over_);
  return from_ + (to_ - from_) * t;
}

void AnalogSource::report(nlohmann::json& report) const {
  report["analog_sources"][name_] = {{"pin", pin_.name()}, {"kind", kind_}, {"volts", volts()}};
}

}  // namespace kestrel::board
