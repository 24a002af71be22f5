// Scenario steps: the kinds a scenario file may use, each registered from its own source file.
//
//   // In the feature's own file (see board/runner/step_delay.cpp for a whole example):
//   class WaitSerial : public kestrel::runner::Step {
//    public:
//     Status start(StepContext& ctx) override;   // Done now, or Pending and ctx.done() later
//   };
//   KESTREL_SCENARIO_STEP("wait-serial", [](const kestrel::runner::StepArgs& args) {
//     args.expect_keys({"text"}, {"timeout"});
//     return std::make_unique<WaitSerial>(args.text(args.value()["text"]), ...);
//   });
//
// A scenario file is a YAML list; each item is a map of one step kind to its value:
//
//   - delay: 500ms
//   - expect-pin: {pin: RB7, value: 1}
//
// The whole file is parsed before the firmware runs: each item's factory gets its value
// (StepArgs) and either returns the step or reports bad input with args.error(...), which names
// the file, the line and the step. A factory may look at the board (it is built and wired) but
// must not change it; setting things up belongs in start().
//
// Steps run one after the other in simulated time. start() is called inside a board event at
// the cycle the previous step finished; it returns Done when the step is complete at once
// (expect-pin), or Pending when it completes later (delay, a wait with a timeout, a touch held
// for a while): it then schedules its own board events or listens to pins or parts, and calls
// ctx.done() when it is complete, or ctx.fail(...) when its expectation does not hold. A step
// that waits for something must give up by itself (a timeout), so that every scenario ends.
// The run ends after the last step, unless --for gives its length (then the steps play inside
// it, and those that would go on past it are cut).
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include <yaml-cpp/yaml.h>

#include "board/core/board.h"
#include "board/runner/registration.h"

namespace kestrel::runner {

class Run;
class Scenario;

// Where a step sits in its scenario, for messages.
struct StepOrigin {
  std::string file;
  int line = 0;         // 1-based
  std::size_t index = 0;  // 1-based position in the list
  std::string kind;

  // "FILE:LINE: step N (KIND)"
  std::string where() const;
  // The same with the line of `node` when it has one.
  std::string where(const YAML::Node& node) const;
};

// What a running step can do.
class StepContext {
 public:
  Run& run() const { return run_; }
  board::Board& board() const;
  board::Cycles now() const;
  const StepOrigin& origin() const { return origin_; }
  // The cycle `length` from now, held at the end of the board's clock rather than wrapping.
  board::Cycles after(board::Cycles length) const;

  // A step that returned Pending is complete: the next one starts at the current cycle.
  void done();
  // The step's expectation does not hold: the run ends now with exit code 1. `message` says
  // what was expected and what was found; the step's file, line and number are put in front.
  void fail(std::string_view message);

 private:
  friend class Scenario;
  StepContext(Scenario& scenario, Run& run, const StepOrigin& origin, std::size_t position)
      : scenario_(scenario), run_(run), origin_(origin), position_(position) {}

  Scenario& scenario_;
  Run& run_;
  const StepOrigin& origin_;
  std::size_t position_;
};

class Step {
 public:
  enum class Status { Done, Pending };
  virtual ~Step() = default;
  // Starts the step at the current simulated time. `ctx` stays valid for the whole run.
  virtual Status start(StepContext& ctx) = 0;
};

// The value of one step in the file, with helpers that check it and name the place of a bad
// value. Every helper throws InputError (exit 2) with "FILE:LINE: step N (KIND): ..." .
class StepArgs {
 public:
  StepArgs(const YAML::Node& value, const StepOrigin& origin, Run& run)
      : value_(value), origin_(origin), run_(run) {}

  const YAML::Node& value() const { return value_; }
  const StepOrigin& origin() const { return origin_; }
  Run& run() const { return run_; }
  board::Board& board() const;

  // Bad input at the step, or at `node` (its own line when it has one).
  [[noreturn]] void error(std::string_view message) const;
  [[noreturn]] void error_at(const YAML::Node& node, std::string_view message) const;

  // The value must be a map with every `required` key, and no key outside `required` and
  // `optional`.
  void expect_keys(std::initializer_list<std::string_view> required,
                   std::initializer_list<std::string_view> optional = {}) const;
  bool has(std::string_view key) const;

  // Conversions of a scalar (the step's value itself, or a field of it).
  std::string text(const YAML::Node& node) const;
  board::Cycles duration(const YAML::Node& node) const;
  std::int64_t integer(const YAML::Node& node, std::int64_t min, std::int64_t max) const;
  double number(const YAML::Node& node, double min, double max) const;
  bool boolean(const YAML::Node& node) const;
  // A pin of the chip by name ("RB7", "RA0"; letters in either case).
  board::Pin& pin(const YAML::Node& node) const;

  // The durations read through duration(), added up (more than kLongestDuration when they
  // pass it): the loader keeps the scenario's whole within the board's clock.
  board::Cycles durations() const { return durations_; }

 private:
  const YAML::Node& value_;
  const StepOrigin& origin_;
  Run& run_;
  mutable board::Cycles durations_ = 0;
};

using StepFactory = std::function<std::unique_ptr<Step>(const StepArgs& args)>;

struct StepRegistration {
  StepRegistration(std::string_view kind, StepFactory factory);
};

// The factory of a step kind, or nullptr.
const StepFactory* find_step_kind(std::string_view kind);
// Every registered kind, in name order ("delay, expect-pin, ...").
std::string step_kinds();

}  // namespace kestrel::runner

#define KESTREL_SCENARIO_STEP(KIND, ...)                                                   \
  static const ::kestrel::runner::StepRegistration KESTREL_RUNNER_UNIQUE(kestrel_step_)(KIND, \
                                                                                      __VA_ARGS__)
