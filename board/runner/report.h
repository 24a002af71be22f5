// The run's report: one JSON object whose field names stay stable.
//
//   image          the image's name
//   sim_time_s     simulated time at the end of the run
//   cycles         the same in 40 MHz system cycles
//   wall_time_s    host time the run took (the only field that differs between equal runs)
//   outcome        "completed", "failed" (an expectation failed) or "error" (a board error)
//   failure        when failed: what failed, with file, line and step
//   error          when error: the board's message
//   interrupts     interrupts taken, per vector number
//   pins           per port pin: level, direction ("in"/"out"), edges, high_fraction
//   scenario       when a scenario ran: file, steps, completed, and the unfinished step if any
//   ...            every on-chip device's and part's own section, then the options', then
//                  Run::on_report contributors, then the registered report sections
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "board/runner/option.h"

namespace kestrel::runner {

class Run;
class Scenario;

nlohmann::json build_report(const Run& run, const Scenario* scenario,
                            const std::vector<std::pair<std::string, std::unique_ptr<RunnerOption>>>& options);

// The one-line summary printed at the end of a run:
//   IMAGE: completed after 10 s of simulated time
//   IMAGE: completed after 2.5 s of simulated time, scenario FILE: all 5 steps
//   IMAGE: completed after 60 s of simulated time (--for), scenario FILE: all 5 steps, the last done at 8.1 s
//   IMAGE: completed after 2 s of simulated time (--for), scenario FILE cut short at step 3 of 5 (line 7, delay)
//   IMAGE: completed after 1.2 s of simulated time: UART2 sent "OK" (--expect-serial)
//   IMAGE: expectation failed after 1.25 s of simulated time: FILE:4: step 3 (expect-pin): ...
//   IMAGE: board error after 0.1 s of simulated time: read of unclaimed address 0x...
std::string summary_line(const Run& run, const Scenario* scenario);

}  // namespace kestrel::runner
