// The runner's exit codes and the error for bad input.
//
//   0  the run completed (its duration, or its scenario to the last step)
//   1  an expectation failed (a scenario step, or an option that checks the run)
//   2  bad input: an unknown or malformed option, a bad scenario file, an output that cannot be
//      written; nothing is run, or no output is written
//   3  the modelled system faulted (a BoardError: an unclaimed address, an unbound vector, ...);
//      the report is still written, with an "error" field
#pragma once

#include <stdexcept>
#include <string>

namespace kestrel::runner {

enum ExitCode : int {
  kExitCompleted = 0,
  kExitExpectationFailed = 1,
  kExitBadInput = 2,
  kExitBoardError = 3,
};

// Bad input from the user: the message names what is wrong and where (option, file, line,
// step). Thrown by option hooks and step factories; the runner prints it and exits with 2.
class InputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kestrel::runner
