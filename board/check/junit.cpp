#include "board/check/junit.h"

#include <cstdio>
#include <sstream>

namespace kestrel::junit {
namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", s);
  return text;
}

}  // namespace

std::string escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default:
        if ((byte < 0x20 && c != '\t' && c != '\n' && c != '\r') || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          out += hex;
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string to_xml(const std::string& suite, const std::vector<TestCase>& cases) {
  std::size_t failures = 0;
  std::size_t errors = 0;
  double time = 0;
  for (const TestCase& c : cases) {
    failures += c.result == TestCase::Result::kFailed;
    errors += c.result == TestCase::Result::kError;
    time += c.time_s;
  }
  const std::string counts = " tests=\"" + std::to_string(cases.size()) + "\" failures=\"" +
                             std::to_string(failures) + "\" errors=\"" + std::to_string(errors) +
                             "\" time=\"" + seconds(time) + "\"";
  std::ostringstream xml;
  xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  xml << "<testsuites name=\"" << escape(suite) << "\"" << counts << ">\n";
  xml << "  <testsuite name=\"" << escape(suite) << "\"" << counts << " skipped=\"0\">\n";
  for (const TestCase& c : cases) {
    xml << "    <testcase name=\"" << escape(c.name) << "\" classname=\"" << escape(c.classname) << "\"";
    if (!c.file.empty()) xml << " file=\"" << escape(c.file) << "\"";
    xml << " time=\"" << seconds(c.time_s) << "\">\n";
    if (c.result != TestCase::Result::kPassed) {
      const char* element = c.result == TestCase::Result::kFailed ? "failure" : "error";
      xml << "      <" << element << " message=\"" << escape(c.message) << "\" type=\""
          << (c.result == TestCase::Result::kFailed ? "expectation failed" : "error") << "\">"
          << escape(c.details.empty() ? c.message : c.details) << "</" << element << ">\n";
    }
    if (!c.summary.empty() || !c.outputs.empty()) {
      xml << "      <system-out>";
      if (!c.summary.empty()) xml << escape(c.summary) << "\n";
      for (const std::string& path : c.outputs) xml << "[[ATTACHMENT|" << escape(path) << "]]\n";
      xml << "</system-out>\n";
    }
    xml << "    </testcase>\n";
  }
  xml << "  </testsuite>\n</testsuites>\n";
  return xml.str();
}

}  // namespace kestrel::junit
