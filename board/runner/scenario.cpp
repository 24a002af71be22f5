#include "board/runner/scenario.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/run.h"

namespace kestrel::runner {

Scenario::Scenario(std::string file, Run& run)
    : file_(std::move(file)), run_(run), advance_event_([this] { advance(); }) {}

Scenario::~Scenario() {
  if (advance_event_.pending()) run_.board().scheduler().cancel(advance_event_);
  // Steps go first: a pending step's destructor still reaches the board through its context.
  for (Entry& entry : entries_) entry.step.reset();
}

namespace {

// A scenario file is text a person writes: a few kilobytes. The cap keeps a wrong file (a
// device, a disk image) from filling memory.
constexpr std::size_t kMaxScenarioBytes = 8u << 20;
// Nodes of the document looked at, aliases counted each time they are used: far beyond any
// scenario, short of an alias bomb.
constexpr std::size_t kMaxNodes = 1u << 20;

std::string read_scenario(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw InputError("--scenario " + path + ": is a folder, not a scenario file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) throw InputError("--scenario " + path + ": cannot read the file");
  std::string text;
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
    text.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxScenarioBytes) {
      throw InputError("--scenario " + path + ": larger than " + std::to_string(kMaxScenarioBytes >> 20) +
                       " MB; a scenario is a text file of steps");
    }
  }
  if (in.bad()) throw InputError("--scenario " + path + ": cannot read the file");
  return text;
}

std::string line_of(const std::string& path, const YAML::Node& node) {
  return path + ":" + std::to_string(node.Mark().line + 1);
}

// Every key of every map is a plain value, once per map; `at` names the step in messages.
void check_keys(const YAML::Node& node, const std::string& path, const std::string& at, std::size_t& nodes) {
  if (++nodes > kMaxNodes) {
    throw InputError(line_of(path, node) + at + ": the scenario holds more than " + std::to_string(kMaxNodes) +
                     " values (counting each use of an alias)");
  }
  if (node.IsSequence()) {
    for (const YAML::Node& item : node) check_keys(item, path, at, nodes);
    return;
  }
  if (!node.IsMap()) return;
  std::set<std::string> seen;
  for (const auto& entry : node) {
    if (!entry.first.IsScalar()) {
      throw InputError(line_of(path, entry.first) + at + ": a key is a plain word such as 'text', found " +
                       (entry.first.IsSequence() ? "a list" : entry.first.IsMap() ? "a map" : "nothing"));
    }
    if (!seen.insert(entry.first.Scalar()).second) {
      throw InputError(line_of(path, entry.first) + at + ": the key '" + entry.first.Scalar() +
                       "' is given twice");
    }
    check_keys(entry.second, path, at, nodes);
  }
}

}  // namespace

std::unique_ptr<Scenario> Scenario::load(const std::string& path, Run& run) {
  return parse(read_scenario(path), path, run);
}

std::unique_ptr<Scenario> Scenario::parse(const std::string& text, const std::string& path, Run& run) {
  YAML::Node root;
  try {
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    throw InputError(path + ":" + std::to_string(e.mark.line + 1) + ":" +
                     std::to_string(e.mark.column + 1) + ": not valid YAML: " + e.msg);
  }
  if (!root.IsDefined() || root.IsNull()) {
    throw InputError(path + ": the scenario has no steps (it is a list such as '- delay: 500ms')");
  }
  std::size_t nodes = 0;
  if (root.IsSequence()) {
    std::size_t index = 0;
    for (const YAML::Node& item : root) check_keys(item, path, ": step " + std::to_string(++index), nodes);
  } else {
    check_keys(root, path, "", nodes);
  }
  if (!root.IsSequence()) {
    throw InputError(path + ":" + std::to_string(root.Mark().line + 1) +
                     ": a scenario is a list of steps, such as '- delay: 500ms'");
  }

  std::unique_ptr<Scenario> scenario(new Scenario(path, run));
  std::size_t index = 0;
  board::Cycles durations = 0;  // every time the steps take, added up
  for (const YAML::Node& item : root) {
    ++index;
    StepOrigin origin{path, item.Mark().line + 1, index, "?"};
    const std::string at = path + ":" + std::to_string(origin.line) + ": step " + std::to_string(index);
    if (!item.IsMap() || item.size() != 1) {
      const std::string found = item.IsMap() ? "a map of " + std::to_string(item.size()) + " keys"
                                : item.IsScalar() ? "'" + item.Scalar() + "'"
                                                  : "a list";
      throw InputError(at + ": a step is one kind and its value, such as '- delay: 500ms'; found " +
                       found);
    }
    const auto entry = *item.begin();
    origin.kind = entry.first.Scalar();
    const StepFactory* factory = find_step_kind(origin.kind);
    if (factory == nullptr) {
      throw InputError(at + ": unknown step '" + origin.kind + "' (known: " + step_kinds() + ")");
    }
    StepArgs args(entry.second, origin, run);
    std::unique_ptr<Step> step;
    try {
      step = (*factory)(args);
    } catch (const YAML::Exception& e) {
      throw InputError(origin.where() + ": " + e.msg);
    }
    if (!step) throw InputError(origin.where() + ": the step kind made no step");
    if (args.durations() > kLongestDuration - durations) {
      throw InputError(origin.where() + ": the scenario's times add up to more than the board's clock counts (" +
                       std::to_string(kLongestDuration / (3600ull * board::kSystemHz)) + " h)");
    }
    durations += args.durations();
    scenario->entries_.push_back(Entry{std::move(origin), std::move(step)});
  }
  for (std::size_t i = 0; i < scenario->entries_.size(); ++i) {
    scenario->contexts_.emplace_back(
        new StepContext(*scenario, run, scenario->entries_[i].origin, i));
  }
  return scenario;
}

void Scenario::start() { run_.board().scheduler().schedule(advance_event_, run_.board().now()); }

// Runs from a board event: starts steps until one is pending, fails, or none is left.
void Scenario::advance() {
  while (next_ < entries_.size()) {
    if (run_.outcome() != Outcome::kCompleted) return;
    const std::size_t position = next_++;
    pending_ = true;
    const Step::Status status = entries_[position].step->start(*contexts_[position]);
    if (run_.outcome() != Outcome::kCompleted) return;
    if (status == Step::Status::Pending) return;
    pending_ = false;
    ++completed_;
  }
  finished_at_ = run_.board().now();
  // With --for the run lasts as long as it says; without, it ends with its scenario.
  if (!run_.limit_given()) run_.end_now();
}

void Scenario::step_done(std::size_t position) {
  // Only the running step can complete, once.
  if (!pending_ || position + 1 != next_) return;
  pending_ = false;
  ++completed_;
  run_.board().scheduler().schedule(advance_event_, run_.board().now());
}

const StepOrigin* Scenario::unfinished() const {
  if (!pending_ || next_ == 0) return nullptr;
  return &entries_[next_ - 1].origin;
}

void Scenario::report(nlohmann::json& report) const {
  nlohmann::json section = {{"file", file_}, {"steps", entries_.size()}, {"completed", completed_}};
  if (const StepOrigin* step = unfinished()) {
    section["unfinished"] = {{"step", step->index}, {"line", step->line}, {"kind", step->kind}};
  }
  report["scenario"] = section;
}

board::Board& StepContext::board() const { return run_.board(); }

board::Cycles StepContext::now() const { return run_.board().now(); }

board::Cycles StepContext::after(board::Cycles length) const {
  const board::Cycles now = run_.board().now();
  return length > ~board::Cycles{0} - now ? ~board::Cycles{0} : now + length;
}

void StepContext::done() { scenario_.step_done(position_); }

void StepContext::fail(std::string_view message) {
  run_.fail(origin_.where() + ": " + std::string(message));
}

}  // namespace kestrel::runner
