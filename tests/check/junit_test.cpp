// The JUnit writer's XML parses, and reads back as what was written: counts, names, messages
// with markup and control characters, outputs as attachments.
#include <gtest/gtest.h>

#include "board/check/junit.h"
#include "junit_reader.h"

namespace {

using kestrel::junit::TestCase;

TEST(JUnit, ReadsBackAsWritten) {
  std::vector<TestCase> cases(3);
  cases[0].name = "fan spins <up> & \"settles\"";
  cases[0].classname = "ventaro";
  cases[0].file = "scenarios/ventaro.yaml";
  cases[0].time_s = 1.25;
  cases[0].outputs = {"/tmp/out/ventaro.png", "/tmp/out/report.json"};
  cases[0].summary = "8.143 s of simulated time";
  cases[1].name = "wrong level";
  cases[1].classname = "testimage";
  cases[1].result = TestCase::Result::kFailed;
  cases[1].message = "line 4: step 3 (expect-pin): RB7 is 1 at 0.75 s, expected 0 <'é'>";
  cases[1].details = "testimage: expectation failed\n";
  cases[2].name = "faults";
  cases[2].classname = "corvale";
  cases[2].result = TestCase::Result::kError;
  cases[2].message = std::string("serial sent \x01\x7F end");

  const auto read = kestrel::testing::read_junit(kestrel::junit::to_xml("kestrel check", cases));
  ASSERT_TRUE(read.parsed);
  for (const auto* attributes : {&read.suites_attributes, &read.suite_attributes}) {
    EXPECT_EQ(attributes->at("name"), "kestrel check");
    EXPECT_EQ(attributes->at("tests"), "3");
    EXPECT_EQ(attributes->at("failures"), "1");
    EXPECT_EQ(attributes->at("errors"), "1");
    EXPECT_EQ(attributes->at("time"), "1.250");
  }
  ASSERT_EQ(read.cases.size(), 3u);
  EXPECT_EQ(read.cases[0].attributes.at("name"), cases[0].name);
  EXPECT_EQ(read.cases[0].attributes.at("classname"), "ventaro");
  EXPECT_EQ(read.cases[0].attributes.at("file"), "scenarios/ventaro.yaml");
  EXPECT_EQ(read.cases[0].attributes.at("time"), "1.250");
  EXPECT_EQ(read.cases[0].result, "passed");
  EXPECT_NE(read.cases[0].system_out.find("8.143 s of simulated time"), std::string::npos);
  EXPECT_EQ(kestrel::testing::attachments(read.cases[0]), cases[0].outputs);

  EXPECT_EQ(read.cases[1].result, "failure");
  EXPECT_EQ(read.cases[1].message, cases[1].message);
  EXPECT_EQ(read.cases[1].body, cases[1].details);
  EXPECT_EQ(read.cases[1].attributes.count("file"), 0u);

  EXPECT_EQ(read.cases[2].result, "error");
  EXPECT_EQ(read.cases[2].message, "serial sent \\x01\\x7F end") << "control characters are not XML";
  EXPECT_EQ(read.cases[2].body, read.cases[2].message) << "without details, the message";
}

TEST(JUnit, AnEmptySuiteIsStillADocument) {
  const auto read = kestrel::testing::read_junit(kestrel::junit::to_xml("kestrel check", {}));
  ASSERT_TRUE(read.parsed);
  EXPECT_EQ(read.suite_attributes.at("tests"), "0");
  EXPECT_TRUE(read.cases.empty());
}

}  // namespace
