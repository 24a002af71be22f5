// Step origins, the checks and conversions of a step's YAML value, and the step-kind table.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/named_registry.h"
#include "board/runner/run.h"
#include "board/runner/scenario_step.h"

namespace kestrel::runner {
namespace {

NamedRegistry<StepFactory>& registry() {
  static NamedRegistry<StepFactory> kinds;
  return kinds;
}

std::string quoted(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string list(std::initializer_list<std::string_view> a, std::initializer_list<std::string_view> b) {
  std::string out;
  for (auto group : {a, b}) {
    for (std::string_view key : group) out += (out.empty() ? "" : ", ") + std::string(key);
  }
  return out;
}

// What a node holds, for messages.
std::string shown(const YAML::Node& node) {
  if (!node.IsDefined() || node.IsNull()) return "nothing";
  if (node.IsScalar()) return quoted(node.Scalar());
  if (node.IsSequence()) return "a list";
  return "a map";
}

}  // namespace

std::string StepOrigin::where() const {
  return file + ":" + std::to_string(line) + ": step " + std::to_string(index) + " (" + kind + ")";
}

std::string StepOrigin::where(const YAML::Node& node) const {
  const int node_line = node.IsDefined() ? node.Mark().line : -1;
  if (node_line < 0) return where();
  return file + ":" + std::to_string(node_line + 1) + ": step " + std::to_string(index) + " (" +
         kind + ")";
}

board::Board& StepArgs::board() const { return run_.board(); }

void StepArgs::error(std::string_view message) const {
  throw InputError(origin_.where() + ": " + std::string(message));
}

void StepArgs::error_at(const YAML::Node& node, std::string_view message) const {
  throw InputError(origin_.where(node) + ": " + std::string(message));
}

void StepArgs::expect_keys(std::initializer_list<std::string_view> required,
                           std::initializer_list<std::string_view> optional) const {
  if (!value_.IsMap()) {
    error("expected a map of " + list(required, optional) + ", found " + shown(value_));
  }
  for (const auto& entry : value_) {
    if (!entry.first.IsScalar()) error_at(entry.first, "a key is a plain word, found " + shown(entry.first));
    const std::string key = entry.first.Scalar();
    const bool known = std::find(required.begin(), required.end(), key) != required.end() ||
                       std::find(optional.begin(), optional.end(), key) != optional.end();
    if (!known) error_at(entry.first, "unknown key " + quoted(key) + " (expected " + list(required, optional) + ")");
  }
  for (std::string_view key : required) {
    if (!value_[std::string(key)]) error("missing key " + quoted(key));
  }
}

bool StepArgs::has(std::string_view key) const {
  return value_.IsMap() && value_[std::string(key)].IsDefined();
}

std::string StepArgs::text(const YAML::Node& node) const {
  if (!node.IsDefined() || !node.IsScalar()) error_at(node, "expected a value, found " + shown(node));
  return node.Scalar();
}

board::Cycles StepArgs::duration(const YAML::Node& node) const {
  const std::string s = text(node);
  const auto cycles = parse_duration(s);
  if (!cycles) error_at(node, duration_problem(s));
  // Every time a step takes counts towards the scenario's whole, which must stay within the
  // board's clock (Scenario::load adds them up).
  durations_ = *cycles > kLongestDuration - durations_ ? kLongestDuration + 1 : durations_ + *cycles;
  return *cycles;
}

std::int64_t StepArgs::integer(const YAML::Node& node, std::int64_t min, std::int64_t max) const {
  const std::string s = text(node);
  std::size_t used = 0;
  long long value = 0;
  try {
    const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
    value = std::stoll(s, &used, hex ? 16 : 10);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != s.size()) error_at(node, quoted(s) + " is not a whole number");
  if (value < min || value > max) {
    error_at(node, quoted(s) + " is out of range (" + std::to_string(min) + " to " +
                       std::to_string(max) + ")");
  }
  return value;
}

double StepArgs::number(const YAML::Node& node, double min, double max) const {
  const std::string s = text(node);
  std::size_t used = 0;
  double value = 0;
  try {
    value = std::stod(s, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != s.size() || !std::isfinite(value)) error_at(node, quoted(s) + " is not a number");
  if (value < min || value > max) {
    error_at(node, quoted(s) + " is out of range (" + std::to_string(min) + " to " +
                       std::to_string(max) + ")");
  }
  return value;
}

bool StepArgs::boolean(const YAML::Node& node) const {
  const std::string s = text(node);
  if (s == "true" || s == "yes" || s == "on") return true;
  if (s == "false" || s == "no" || s == "off") return false;
  error_at(node, quoted(s) + " is not true or false");
}

board::Pin& StepArgs::pin(const YAML::Node& node) const {
  std::string name = text(node);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  board::Pin* pin = board().pins().find(name);
  if (pin == nullptr) error_at(node, "no pin " + quoted(text(node)) + " on this chip (RA0 to RA4, RB0 to RB15 but RB6 and RB12)");
  return *pin;
}

StepRegistration::StepRegistration(std::string_view kind, StepFactory factory) {
  registry().add("scenario step", kind, std::move(factory));
}

const StepFactory* find_step_kind(std::string_view kind) { return registry().find(kind); }

std::string step_kinds() {
  std::string out;
  for (const auto& entry : registry().entries()) out += (out.empty() ? "" : ", ") + entry.first;
  return out;
}

}  // namespace kestrel::runner
