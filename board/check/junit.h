// JUnit XML, the test-result format that GitLab (artifacts:reports:junit), Jenkins (junit) and
// GitHub's test reporters read: one <testsuite> of <testcase>s, a failed case with <failure>, a
// case that could not run or faulted with <error>, and the case's outputs in <system-out> as
// [[ATTACHMENT|path]] lines (the form GitLab and Jenkins' attachments plugin show as links).
#pragma once

#include <string>
#include <vector>

namespace kestrel::junit {

struct TestCase {
  enum class Result { kPassed, kFailed, kError };
  std::string name;
  std::string classname;  // the image
  std::string file;       // the scenario file, when there is one
  double time_s = 0;      // wall time
  Result result = Result::kPassed;
  std::string message;  // the failed step, or the error, in one line
  std::string details;  // more text for a failure or error (e.g. the run's standard error)
  std::string summary;  // a line for <system-out> before the outputs (e.g. the simulated time)
  std::vector<std::string> outputs;  // paths of the case's output files
};

// The whole document: <testsuites> holding one <testsuite name=suite> of `cases`.
std::string to_xml(const std::string& suite, const std::vector<TestCase>& cases);

// Text as XML character data or an attribute value: markup characters escaped, and characters
// XML 1.0 does not allow (control characters other than tab, line feed and carriage return)
// written as \xHH.
std::string escape(const std::string& text);

}  // namespace kestrel::junit
