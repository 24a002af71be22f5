// The set step: analog pins through their analog sources, and parts through their setters
// (step_set.h).
#include "board/runner/step_set.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "board/mcu/adc.h"
#include "board/parts/analog_source.h"
#include "board/runner/named_registry.h"

namespace kestrel::runner {
namespace {

NamedRegistry<PartSetterFactory>& setters() {
  static NamedRegistry<PartSetterFactory> table;
  return table;
}

// The analog channels that have a pin on the PIC32MX250F128B.
struct Channel {
  const char* an;
  const char* pin;
};
constexpr Channel kChannels[] = {
    {"AN0", "RA0"}, {"AN1", "RA1"}, {"AN2", "RB0"},  {"AN3", "RB1"},  {"AN4", "RB2"},
    {"AN5", "RB3"}, {"AN9", "RB15"}, {"AN10", "RB14"}, {"AN11", "RB13"},
};

std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

std::string channel_list() {
  std::string out;
  for (const auto& c : kChannels) out += (out.empty() ? "" : ", ") + std::string(c.an);
  return out;
}

// "AN9 (RB15)"
std::string pin_label(const board::Pin& pin) {
  for (const auto& c : kChannels) {
    if (pin.name() == c.pin) return std::string(c.an) + " (" + c.pin + ")";
  }
  return pin.name();
}

board::AnalogSource* source_on(board::Board& board, const board::Pin& pin) {
  for (const auto& part : board.parts()) {
    auto* source = dynamic_cast<board::AnalogSource*>(part.get());
    if (source != nullptr && &source->pin() == &pin) return source;
  }
  return nullptr;
}

double volts_for_counts(std::int64_t counts) {
  return (static_cast<double>(counts) + 0.5) * board::kVdd / board::Adc::kCodes;
}

class SetAnalog : public Step {
 public:
  SetAnalog(board::AnalogSource& source, double from, double to, board::Cycles over)
      : source_(source), from_(from), to_(to), over_(over) {}
  Status start(StepContext&) override {
    if (over_ == 0) {
      source_.set(to_);
    } else {
      source_.ramp(from_, to_, over_);
    }
    return Status::Done;
  }

 private:
  board::AnalogSource& source_;
  double from_, to_;
  board::Cycles over_;
};

class SetPart : public Step {
 public:
  explicit SetPart(PartSetting setting) : setting_(std::move(setting)) {}
  Status start(StepContext& ctx) override {
    setting_(ctx);
    return Status::Done;
  }

 private:
  PartSetting setting_;
};

std::unique_ptr<Step> analog_step(const StepArgs& args) {
  args.expect_keys({"pin"}, {"volts", "counts"});
  const YAML::Node& value = args.value();
  const YAML::Node& pin_node = value["pin"];
  const std::string name = upper(args.text(pin_node));
  std::string port_name = name;
  for (const auto& c : kChannels) {
    if (name == c.an) port_name = c.pin;
  }
  board::Pin* pin = args.board().pins().find(port_name);
  const bool analog_pin = std::any_of(std::begin(kChannels), std::end(kChannels),
                                      [&](const Channel& c) { return port_name == c.pin; });
  if (pin == nullptr || !analog_pin) {
    args.error_at(pin_node, "'" + args.text(pin_node) + "' is not an analog pin (" + channel_list() +
                                ", or their port names)");
  }
  board::AnalogSource* source = source_on(args.board(), *pin);
  if (source == nullptr) {
    std::string wired;
    for (const auto& part : args.board().parts()) {
      if (auto* s = dynamic_cast<board::AnalogSource*>(part.get())) {
        wired += (wired.empty() ? "" : ", ") + pin_label(s->pin()) + " " + std::string(s->name());
      }
    }
    args.error_at(pin_node, "no analog source is wired to " + pin_label(*pin) + " in this image (" +
                                (wired.empty() ? std::string("it has none") : "analog sources: " + wired) + ")");
  }

  const bool has_volts = args.has("volts");
  const bool has_counts = args.has("counts");
  if (has_volts == has_counts) args.error("give exactly one of 'volts' and 'counts'");
  const YAML::Node& amount = has_volts ? value["volts"] : value["counts"];
  auto level = [&](const YAML::Node& node) {
    if (has_volts) return args.number(node, 0.0, board::kVdd);
    return volts_for_counts(args.integer(node, 0, board::Adc::kCodes - 1));
  };
  if (amount.IsMap()) {
    for (const auto& entry : amount) {
      const std::string key = entry.first.as<std::string>();
      if (key != "from" && key != "to" && key != "over") {
        args.error_at(entry.first, "unknown key '" + key + "' in a ramp (expected from, to, over)");
      }
    }
    for (const char* key : {"from", "to", "over"}) {
      if (!amount[key]) args.error_at(amount, std::string("a ramp needs '") + key + "' (from, to, over)");
    }
    const std::string over_text = args.text(amount["over"]);
    if (!over_text.empty() && over_text[0] == '-') {
      args.error_at(amount["over"], "a ramp's duration must not be negative, found '" + over_text + "'");
    }
    return std::make_unique<SetAnalog>(*source, level(amount["from"]), level(amount["to"]),
                                       args.duration(amount["over"]));
  }
  const double v = level(amount);
  return std::make_unique<SetAnalog>(*source, v, v, 0);
}

std::unique_ptr<Step> part_step(const StepArgs& args) {
  const YAML::Node& part_node = args.value()["part"];
  const std::string part = args.text(part_node);
  const PartSetterFactory* factory = find_part_setter(part);
  if (factory == nullptr) {
    const std::string known = part_setters();
    args.error_at(part_node, "no part '" + part + "' can be set (" +
                                 (known.empty() ? std::string("no part has a setter") : "parts: " + known) + ")");
  }
  return std::make_unique<SetPart>((*factory)(args));
}

KESTREL_SCENARIO_STEP("set", [](const StepArgs& args) -> std::unique_ptr<Step> {
  if (!args.value().IsMap()) args.error("expected a map with 'pin' or 'part'");
  const bool has_pin = args.has("pin");
  const bool has_part = args.has("part");
  if (has_pin == has_part) args.error("give exactly one of 'pin' (an analog pin) and 'part' (a part's name)");
  return has_pin ? analog_step(args) : part_step(args);
});

}  // namespace

PartSetterRegistration::PartSetterRegistration(std::string_view part, PartSetterFactory factory) {
  setters().add("part setter", part, std::move(factory));
}

const PartSetterFactory* find_part_setter(std::string_view part) { return setters().find(part); }

std::string part_setters() {
  std::string out;
  for (const auto& entry : setters().entries()) out += (out.empty() ? "" : ", ") + entry.first;
  return out;
}

}  // namespace kestrel::runner
