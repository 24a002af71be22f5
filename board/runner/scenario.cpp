#include "board/runner/scenario.h"

#include <string>

#include <nlohmann/json.hpp>

#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/run.h"
#include "board/runner/scenario_form.h"

namespace kestrel::runner {

Scenario::Scenario(std::string file, Run& run)
    : file_(std::move(file)), run_(run), advance_event_([this] { advance(); }) {}

Scenario::~Scenario() {
  if (advance_event_.pending()) run_.board().scheduler().cancel(advance_event_);
  // Steps go first: a pending step's destructor still reaches the board through its context.
  for (Entry& entry : entries_) entry.step.reset();
}

std::unique_ptr<Scenario> Scenario::load(const std::string& path, Run& run) {
  return parse(read_scenario_text(path), path, run);
}

std::unique_ptr<Scenario> Scenario::parse(const std::string& text, const std::string& path, Run& run) {
  const ScenarioForm form = parse_scenario_form(text, path);
  if (!form.image.empty() && form.image != run.image().name) {
    throw InputError(path + ": the scenario is for the image '" + form.image + "', not '" +
                     run.image().name + "' (./kestrel run " + form.image + " --scenario " + path + ")");
  }
  const YAML::Node& root = form.steps;

  std::unique_ptr<Scenario> scenario(new Scenario(path, run));
  scenario->name_ = form.name;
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
                       std::to_string(kLongestDurationHours) + " h)");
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
  if (!name_.empty()) section["name"] = name_;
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
