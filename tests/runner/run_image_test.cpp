// run_image in this process: the extension points (a step kind, an option, a report section
// registered from this file), the outcomes and their exit codes, and what is written when.
//
// The firmware is the test image's (testimage_main): RB7 toggles every 500 ms, RB9 rises at
// about 1 s.
#include <gtest/gtest.h>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

#include "board/runner/duration.h"
#include "board/runner/errors.h"
#include "board/runner/option.h"
#include "board/runner/output_file.h"
#include "board/runner/report_section.h"
#include "board/runner/run.h"
#include "board/runner/runner.h"
#include "board/runner/scenario_step.h"
#include "pt_kestrel_1_2.h"
#include "temp_dir.h"

int testimage_main();

namespace {

using kestrel::board::Board;
using kestrel::board::Cycles;
using kestrel::board::kSystemHz;
using kestrel::runner::ImageEntry;
using kestrel::runner::Run;
using kestrel::runner::Step;
using kestrel::runner::StepArgs;
using kestrel::runner::StepContext;
using nlohmann::json;

// A step kind of the kind features add: waits until a pin reaches a level, or fails after a
// timeout. It completes from a pin listener, or fails from its own event.
class ExpectPinWithin : public Step {
 public:
  ExpectPinWithin(kestrel::board::Pin& pin, bool level, Cycles within)
      : pin_(pin), level_(level), within_(within) {}

  Status start(StepContext& ctx) override {
    if (pin_.level() == level_) return Status::Done;
    ctx_ = &ctx;
    waiting_ = true;
    pin_.on_change([this](bool level) {
      if (!waiting_ || level != level_) return;
      waiting_ = false;
      ctx_->board().scheduler().cancel(timeout_);
      ctx_->done();
    });
    ctx.board().scheduler().schedule(timeout_, ctx.now() + within_);
    return Status::Pending;
  }

 private:
  kestrel::board::Pin& pin_;
  bool level_;
  Cycles within_;
  StepContext* ctx_ = nullptr;
  bool waiting_ = false;
  kestrel::board::Event timeout_{[this] {
    waiting_ = false;
    ctx_->fail(pin_.name() + " did not become " + (level_ ? "1" : "0") + " within " +
               kestrel::runner::format_seconds(within_));
  }};
};

KESTREL_SCENARIO_STEP("expect-pin-within", [](const StepArgs& args) {
  args.expect_keys({"pin", "value", "within"});
  return std::make_unique<ExpectPinWithin>(args.pin(args.value()["pin"]),
                                           args.integer(args.value()["value"], 0, 1) == 1,
                                           args.duration(args.value()["within"]));
});

// An option of the kind features add: --probe FILE records when its hooks ran, writes FILE at
// the end and adds a report section; --probe-refuse makes before_run reject its input.
class ProbeOption : public kestrel::runner::RunnerOption {
 public:
  void add_to(CLI::App& app) override {
    app.add_option("--probe", path_, "test probe output")->type_name("FILE");
    app.add_flag("--probe-refuse", refuse_, "reject the probe's input");
  }
  void before_run(Run& run) override {
    if (refuse_) throw kestrel::runner::InputError("--probe-refuse: refused");
    if (path_.empty()) return;
    kestrel::runner::check_output_path(path_, "--probe");
    before_at_ = static_cast<std::int64_t>(run.now());
    run.on_report([](json& report) { report["probe_contributor"] = true; });
  }
  void after_run(Run& run) override {
    if (path_.empty()) return;
    after_at_ = static_cast<std::int64_t>(run.now());
    kestrel::runner::write_file_atomically(path_, "probe at " + std::to_string(after_at_) + "\n");
  }
  void report(const Run&, json& report) const override {
    if (!path_.empty()) report["probe"] = {{"before_run_cycle", before_at_}, {"after_run_cycle", after_at_}};
  }

 private:
  std::string path_;
  bool refuse_ = false;
  std::int64_t before_at_ = -1;
  std::int64_t after_at_ = -1;
};
KESTREL_RUNNER_OPTION("probe", ProbeOption);

KESTREL_REPORT_SECTION("probe-section", [](const Run& run, json& report) {
  report["probe_section"] = {{"saw_probe", report.contains("probe")}, {"image", run.image().name}};
});

bool g_main_ran;

ImageEntry testimage() {
  ImageEntry image;
  image.name = "testimage";
  image.main = [] {
    g_main_ran = true;
    testimage_main();
  };
  return image;
}

// Boots like every image, then reaches an address no device claims at 250 ms.
ImageEntry faulting_image() {
  ImageEntry image;
  image.name = "faulty";
  image.main = [] {
    SYSTEMConfigPerformance(40000000);
    PT_setup();
    INTEnableSystemMultiVectoredInt();
    TRISBCLR = 1u << 7;
    LATBSET = 1u << 7;
    while (time_tick_millsec < 250) kestrel_wait();
    (void)kestrel_sfr_read(0x1F8FFFF0u);
  };
  return image;
}

struct Result {
  int code;
  std::string err;
};

Result run(const ImageEntry& image, std::vector<std::string> args) {
  args.insert(args.begin(), image.name);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  g_main_ran = false;
  ::testing::internal::CaptureStderr();
  const int code = kestrel::runner::run_image(static_cast<int>(args.size()), argv.data(), image);
  return {code, ::testing::internal::GetCapturedStderr()};
}

json load(const std::string& path) { return json::parse(kestrel::testing::TempDir::read(path)); }

// --for caps any run; without it a run lasts 10 s, or exactly as long as its scenario.
TEST(RunImage, HowLongARunLasts) {
  kestrel::testing::TempDir dir;
  const std::string twelve = dir.write("twelve.yaml", "- delay: 12s\n");
  const std::string blink = std::string(KESTREL_SCENARIOS) + "/blink.yaml";
  const struct {
    const char* what;
    std::vector<std::string> args;
    std::string default_scenario;
    Cycles cycles;
  } cases[] = {
      {"no scenario, no --for", {}, "", 10 * kSystemHz},
      {"--for alone", {"--for", "1.5s"}, "", 60'000'000},
      {"a scenario longer than 10 s", {"--scenario", twelve}, "", 12 * kSystemHz},
      {"a scenario capped by --for", {"--scenario", twelve, "--for", "250ms"}, "", 10'000'000},
      {"the image's default scenario", {}, blink, 2'250 * kSystemHz / 1000},
      {"--scenario over the default", {"--scenario", twelve}, blink, 12 * kSystemHz},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ImageEntry image = testimage();
    image.default_scenario = c.default_scenario;
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--report", dir.file("r.json")});
    const Result r = run(image, args);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(load(dir.file("r.json"))["cycles"], c.cycles);
  }
}

TEST(RunImage, AStepKindFromAnotherFileRunsInSimulatedTime) {
  kestrel::testing::TempDir dir;
  const std::string scenario = dir.write("s.yaml",
                                         "- expect-pin-within: {pin: RB9, value: 1, within: 2s}\n"
                                         "- expect-pin: {pin: RB9, value: 1}\n");
  const Result r = run(testimage(), {"--scenario", scenario, "--report", dir.file("r.json")});
  EXPECT_EQ(r.code, 0) << r.err;
  const json report = load(dir.file("r.json"));
  // RB9 rises after 1000 ticks of 40001 cycles; the run ends as the last step completes.
  EXPECT_NEAR(report["sim_time_s"].get<double>(), 1.000025, 0.0001);
  EXPECT_EQ(report["scenario"]["completed"], 2);
  EXPECT_EQ(report["outcome"], "completed");
}

TEST(RunImage, AStepThatTimesOutFailsTheRunAtItsTimeout) {
  kestrel::testing::TempDir dir;
  const std::string scenario = dir.write("s.yaml",
                                         "- delay: 100ms\n"
                                         "- expect-pin-within: {pin: RB9, value: 1, within: 400ms}\n"
                                         "- delay: 10s\n");
  const Result r = run(testimage(), {"--scenario", scenario, "--report", dir.file("r.json")});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find(scenario + ":2: step 2 (expect-pin-within): RB9 did not become 1 within 0.4 s"),
            std::string::npos)
      << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["cycles"], 500 * kSystemHz / 1000);
  EXPECT_EQ(report["outcome"], "failed");
  EXPECT_NE(report["failure"].get<std::string>().find("step 2"), std::string::npos);
  EXPECT_EQ(report["scenario"]["completed"], 1);
  EXPECT_EQ(report["scenario"]["unfinished"]["line"], 2);
}

TEST(RunImage, AnOptionFromAnotherFileGetsEveryHook) {
  kestrel::testing::TempDir dir;
  const Result r = run(testimage(), {"--for", "300ms", "--probe", dir.file("probe.txt"), "--report",
                                     dir.file("r.json")});
  EXPECT_EQ(r.code, 0) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["probe"]["before_run_cycle"], 0);
  EXPECT_EQ(report["probe"]["after_run_cycle"], 300 * kSystemHz / 1000);
  EXPECT_EQ(report["probe_contributor"], true);
  EXPECT_EQ(report["probe_section"]["saw_probe"], true) << "sections come after the options";
  EXPECT_EQ(report["probe_section"]["image"], "testimage");
  EXPECT_EQ(kestrel::testing::TempDir::read(dir.file("probe.txt")), "probe at 12000000\n");
}

TEST(RunImage, BadInputFromAnOptionStopsBeforeTheFirmwareRunsAndWritesNothing) {
  kestrel::testing::TempDir dir;
  const Result r = run(testimage(), {"--probe-refuse", "--report", dir.file("r.json")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find("testimage: --probe-refuse: refused"), std::string::npos) << r.err;
  EXPECT_FALSE(g_main_ran);
  EXPECT_EQ(dir.count(), 0u);
}

TEST(RunImage, ABadStepLateInTheFileFailsBeforeTheFirmwareRuns) {
  kestrel::testing::TempDir dir;
  const std::string scenario = dir.write("s.yaml", "- delay: 1h\n- delay: 1s\n- delay: soon\n");
  const Result r = run(testimage(), {"--scenario", scenario, "--report", dir.file("r.json")});
  EXPECT_EQ(r.code, 2);
  EXPECT_NE(r.err.find(scenario + ":3: step 3 (delay): 'soon' is not a duration"), std::string::npos)
      << r.err;
  EXPECT_FALSE(g_main_ran);
  EXPECT_FALSE(dir.exists("r.json"));
}

TEST(RunImage, ABoardErrorEndsTheRunWithCode3AndStillWritesTheOutputs) {
  kestrel::testing::TempDir dir;
  const Result r = run(faulting_image(), {"--report", dir.file("r.json"), "--vcd", dir.file("t.vcd"),
                                          "--trace", "RB7"});
  EXPECT_EQ(r.code, 3);
  EXPECT_NE(r.err.find("faulty: board error after 0.25"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("0x1F8FFFF0"), std::string::npos) << r.err;
  const json report = load(dir.file("r.json"));
  EXPECT_EQ(report["outcome"], "error");
  EXPECT_NE(report["error"].get<std::string>().find("0x1F8FFFF0"), std::string::npos);
  EXPECT_NEAR(report["sim_time_s"].get<double>(), 0.25, 0.001);
  EXPECT_EQ(report["pins"]["RB7"]["level"], 1);
  const std::string vcd = kestrel::testing::TempDir::read(dir.file("t.vcd"));
  EXPECT_NE(vcd.find("\n1!\n"), std::string::npos) << vcd;
}

TEST(RunImage, HelpListsRegisteredOptionsAndStepKinds) {
  ::testing::internal::CaptureStdout();
  const Result r = run(testimage(), {"--help"});
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(r.code, 0);
  for (const char* word : {"--for", "--scenario", "--report", "--vcd", "--trace", "--probe",
                           "delay, expect-pin, expect-pin-within", "Exit codes"}) {
    EXPECT_NE(out.find(word), std::string::npos) << word;
  }
  EXPECT_FALSE(g_main_ran);
}

}  // namespace
