#include "board/runner/junit_case.h"

#include <filesystem>

#include "board/runner/duration.h"
#include "board/runner/output_file.h"
#include "board/runner/report.h"
#include "board/runner/run.h"
#include "board/runner/scenario.h"

namespace kestrel::runner {

junit::TestCase junit_case(const Run& run, const Scenario* scenario) {
  junit::TestCase c;
  c.classname = run.image().name;
  if (scenario != nullptr) {
    c.file = scenario->file();
    c.name = scenario->name().empty() ? scenario->file() : scenario->name();
  } else {
    c.name = run.image().name;
  }
  c.time_s = run.wall_time_s();
  c.summary = summary_line(run, scenario);
  switch (run.outcome()) {
    case Outcome::kCompleted: c.result = junit::TestCase::Result::kPassed; break;
    case Outcome::kFailed:
      c.result = junit::TestCase::Result::kFailed;
      c.message = run.failure();
      break;
    case Outcome::kError:
      c.result = junit::TestCase::Result::kError;
      c.message = run.error();
      break;
  }
  for (const std::string& path : written_outputs()) {
    c.outputs.push_back(std::filesystem::absolute(path).lexically_normal().string());
  }
  return c;
}

}  // namespace kestrel::runner
