// Report fields added by features that are neither an option nor a part of the board.
//
//   KESTREL_REPORT_SECTION("idle", [](const kestrel::runner::Run& run, nlohmann::json& report) {
//     report["idle"] = {{"skipped_passes", run.board().idle_passes().skipped_passes()}};
//   });
//
// Parts and on-chip devices add theirs through their own report(); options through
// RunnerOption::report; objects living during the run through Run::on_report. Sections run in
// the order of their names, last, so they see everything else in the report.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "board/runner/registration.h"

namespace kestrel::runner {

class Run;

using ReportSection = std::function<void(const Run& run, nlohmann::json& report)>;

struct ReportSectionRegistration {
  ReportSectionRegistration(std::string_view name, ReportSection section);
};

// The registered sections, ordered by name.
std::vector<std::pair<std::string, ReportSection>> registered_report_sections();

}  // namespace kestrel::runner

#define KESTREL_REPORT_SECTION(NAME, ...)                                      \
  static const ::kestrel::runner::ReportSectionRegistration KESTREL_RUNNER_UNIQUE( \
      kestrel_report_section_)(NAME, __VA_ARGS__)
