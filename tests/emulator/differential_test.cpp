// Each image natively and as the ELF the chip build links, through one scenario of its own
// (scenarios/IMAGE.yaml): the same serial transcript, the same pictures at the scenario's quiet
// moments, the same level on every pin at the end, and the PWM outputs' duty within 0.1
// percentage points. What may differ by design (how long code takes between register accesses)
// is in docs/emulation.md.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "run_support.h"

namespace {

using namespace kestrel::emulator_test;

const std::string kScenarios = KESTREL_EMULATOR_SCENARIOS;

struct DifferentialCase {
  const char* image;
  std::vector<std::string> pictures;
  std::vector<std::string> pwm_pins;
};
void PrintTo(const DifferentialCase& c, std::ostream* os) { *os << c.image; }

class NativeAndElf : public ::testing::TestWithParam<DifferentialCase> {};

TEST_P(NativeAndElf, AgreeOnSerialPicturesPinsAndDuties) {
  const DifferentialCase& c = GetParam();
  ASSERT_EQ(missing(c.image), "");
  TempDir dir;
  const std::string scenario = kScenarios + "/" + c.image + ".yaml";
  const Result native = run_image(c.image, {"--scenario", scenario, "--report", "r.json"}, dir.file("native"));
  ASSERT_EQ(native.code, 0) << native.err;
  const Result elf = run_image(c.image, {"--elf", "--scenario", scenario, "--report", "r.json"}, dir.file("elf"));
  ASSERT_EQ(elf.code, 0) << elf.err;
  const auto a = load(dir.file("native/r.json"));
  const auto b = load(dir.file("elf/r.json"));
  ASSERT_TRUE(b.contains("emulation")) << "the second run was not the ELF's";
  EXPECT_FALSE(a.contains("emulation"));

  EXPECT_EQ(a["uart2"]["tx"], b["uart2"]["tx"]);
  for (const auto& picture : c.pictures) {
    const std::string native_png = TempDir::read(dir.file("native/" + picture));
    ASSERT_FALSE(native_png.empty()) << picture;
    EXPECT_TRUE(native_png == TempDir::read(dir.file("elf/" + picture))) << picture << " differs";
  }
  for (const auto& [pin, state] : a["pins"].items()) {
    EXPECT_EQ(state["level"], b["pins"][pin]["level"]) << pin << " at the end";
  }
  for (const auto& pin : c.pwm_pins) {
    const double native_duty = a["pins"][pin]["high_fraction"].get<double>();
    const double elf_duty = b["pins"][pin]["high_fraction"].get<double>();
    EXPECT_GT(native_duty, 0.0) << pin;
    EXPECT_LE(std::abs(native_duty - elf_duty), 0.001) << pin << ": " << native_duty << " natively, " << elf_duty
                                                       << " as the ELF";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Images, NativeAndElf,
    ::testing::Values(
        DifferentialCase{"ventaro", {"ventaro-still.png", "ventaro-turning.png", "ventaro-set-point.png"}, {"RB7"}},
        DifferentialCase{"hopwick", {"hopwick-start.png", "hopwick-game-over.png"}, {}},
        DifferentialCase{"corvale", {"corvale-awake.png", "corvale-asleep.png", "corvale-awake-again.png"}, {"RB7"}}),
    [](const auto& info) { return std::string(info.param.image); });

}  // namespace
