#include "board/runner/report.h"

#include "board/runner/duration.h"
#include "board/runner/report_section.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"

namespace kestrel::runner {
namespace {

const char* outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::kCompleted: return "completed";
    case Outcome::kFailed: return "failed";
    case Outcome::kError: return "error";
  }
  return "error";
}

}  // namespace

nlohmann::json build_report(const Run& run, const Scenario* scenario,
                            const std::vector<std::pair<std::string, std::unique_ptr<RunnerOption>>>& options) {
  nlohmann::json report = nlohmann::json::object();
  report["image"] = run.image().name;
  run.board().report(report);
  report["wall_time_s"] = run.wall_time_s();
  report["outcome"] = outcome_name(run.outcome());
  if (run.outcome() == Outcome::kFailed) report["failure"] = run.failure();
  if (run.outcome() == Outcome::kError) report["error"] = run.error();
  if (scenario != nullptr) scenario->report(report);
  for (const auto& [name, option] : options) option->report(run, report);
  for (const auto& contributor : run.report_contributors()) contributor(report);
  for (const auto& [name, section] : registered_report_sections()) section(run, report);
  return report;
}

std::string summary_line(const Run& run, const Scenario* scenario) {
  std::string line = run.image().name + ": ";
  const std::string after = " after " + format_seconds(run.ended_at()) + " of simulated time";
  switch (run.outcome()) {
    case Outcome::kFailed: return line + "expectation failed" + after + ": " + run.failure();
    case Outcome::kError: return line + "board error" + after + ": " + run.error();
    case Outcome::kCompleted: break;
  }
  line += "completed" + after;
  if (!run.ended_because().empty()) line += ": " + run.ended_because();
  if (scenario == nullptr) return line;
  if (scenario->finished()) {
    const bool by_for = run.limit_given() && run.ended_because().empty();
    line += std::string(by_for ? " (--for)" : "") + ", scenario " + scenario->file() +
            ": all " + std::to_string(scenario->size()) + (scenario->size() == 1 ? " step" : " steps");
    if (run.limit_given()) line += ", the last done at " + format_seconds(scenario->finished_at());
    return line;
  }
  line += std::string(run.ended_because().empty() ? " (--for)" : "") + ", scenario " + scenario->file() + " cut short";
  const std::size_t at = scenario->completed() + 1;
  line += " at step " + std::to_string(at) + " of " + std::to_string(scenario->size());
  const StepOrigin& step = scenario->origin(at - 1);
  return line + " (line " + std::to_string(step.line) + ", " + step.kind + ")";
}

}  // namespace kestrel::runner
