#include "board/runner/report_section.h"

#include "board/runner/named_registry.h"

namespace kestrel::runner {
namespace {

NamedRegistry<ReportSection>& registry() {
  static NamedRegistry<ReportSection> sections;
  return sections;
}

}  // namespace

ReportSectionRegistration::ReportSectionRegistration(std::string_view name, ReportSection section) {
  registry().add("report section", name, std::move(section));
}

std::vector<std::pair<std::string, ReportSection>> registered_report_sections() {
  return {registry().entries().begin(), registry().entries().end()};
}

}  // namespace kestrel::runner
