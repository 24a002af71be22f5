// A run as one JUnit test case (--junit): named after its scenario, classed under its image,
// failed with its failed step or in error with its board error, its outputs attached.
#pragma once

#include "board/check/junit.h"

namespace kestrel::runner {

class Run;
class Scenario;

junit::TestCase junit_case(const Run& run, const Scenario* scenario);

}  // namespace kestrel::runner
