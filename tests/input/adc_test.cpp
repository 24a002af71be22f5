// ADC1 on the board and the firmware's adc_intf: timing in TAD, codes against the 3.3 V
// references, channel selection, floating inputs, and the register writes of configureADC and
// analogRead.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adc_codes.h"
#include "adc_intf.h"
#include "board/core/board.h"
#include "board/mcu/adc.h"
#include "board/parts/analog_source.h"

using kestrel::board::Adc;
using kestrel::board::AnalogSource;
using kestrel::board::Board;
using kestrel::board::BoardError;
using kestrel::board::Bus;
using kestrel::board::Cycles;
using kestrel::board::Pin;
using kestrel::test::volts_for;

namespace {

const std::uint32_t kAd1con1 = kestrel::board::Bus::address_of("AD1CON1");
constexpr std::uint32_t kDone = 1u << 0;
constexpr std::uint32_t kSamp = 1u << 1;

struct Write {
  std::uint32_t pa;
  std::uint32_t value;
  bool operator==(const Write&) const = default;
};

std::vector<Write> record_writes(Board& board, const std::function<void()>& action) {
  std::vector<Write> writes;
  board.set_access_observer([&](std::uint32_t pa, bool write, std::uint32_t value) {
    if (write) writes.push_back({pa, value});
  });
  action();
  board.set_access_observer(nullptr);
  return writes;
}

Write w(const char* name, std::uint32_t value) { return {Bus::address_of(name), value}; }

TEST(Adc, SamplingEndsAfterSamcTadAndTheResultFollows12TadLater) {
  struct Case {
    const char* what;
    std::uint32_t con3;
    Cycles tad;
  };
  const Case cases[] = {
      {"configureADC's own: ADCS 1, SAMC 15", 0x0F01, 4},
      {"ADCS 0: TAD of two bus cycles, SAMC 1", 0x0100, 2},
      {"ADCS 9, SAMC 31", 0x1F09, 20},
      {"ADCS 255, SAMC 2", 0x02FF, 512},
      {"internal RC clock, SAMC 15", 0x8F01, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    Adc& adc = board.device<Adc>();
    AD1CON3 = c.con3;
    AD1CON2 = 0;
    AD1CON1 = 0x00E0;
    AD1CON1SET = 0x8000;
    EXPECT_EQ(adc.tad_cycles(), c.tad);
    const Cycles samc = (c.con3 >> 8) & 0x1F;
    AD1CON1SET = kSamp;
    const Cycles start = board.now();
    ASSERT_TRUE(adc.sampling());
    ASSERT_TRUE(board.scheduler().jump_to_next_event());
    EXPECT_EQ(board.now() - start, samc * c.tad);
    EXPECT_FALSE(adc.sampling());
    EXPECT_EQ(board.bus().peek(kAd1con1) & kDone, 0u);
    ASSERT_TRUE(board.scheduler().jump_to_next_event());
    EXPECT_EQ(board.now() - start, (samc + 12) * c.tad);
    EXPECT_EQ(board.bus().peek(kAd1con1) & kDone, kDone);
    EXPECT_TRUE(board.intc().flag(28)) << "AD1IF after every conversion (SMPI = 0)";
  }
}

TEST(Adc, CodesAreTheInputAgainstTheReferences) {
  struct Case {
    const char* what;
    double volts;
    int code;
  };
  const Case cases[] = {
      {"AVSS", 0.0, 0},
      {"AVDD", 3.3, 1023},
      {"half of AVDD", 1.65, 512},
      {"just below the first step", 3.3 / 1024 * 0.999, 0},
      {"the first step", volts_for(1), 1},
      {"middle of code 511", volts_for(511), 511},
      {"the last step below full scale", volts_for(1022), 1022},
      {"the top step", 3.3 * 1023 / 1024, 1023},
  };
  Board board;
  auto& source = board.add_part<AnalogSource>(board, "pot", board.pins().b(15));
  configureADC();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    source.set(c.volts);
    EXPECT_EQ(readADC(9), c.code);
  }
}

TEST(Adc, EachConversionReadsTheChannelSelectedBeforeItsSample) {
  struct Channel {
    int channel;
    Pin& (*pin)(Board&);
    int code;
  };
  const Channel channels[] = {
      {0, [](Board& b) -> Pin& { return b.pins().a(0); }, 100},
      {1, [](Board& b) -> Pin& { return b.pins().a(1); }, 200},
      {2, [](Board& b) -> Pin& { return b.pins().b(0); }, 250},
      {3, [](Board& b) -> Pin& { return b.pins().b(1); }, 275},
      {4, [](Board& b) -> Pin& { return b.pins().b(2); }, 290},
      {5, [](Board& b) -> Pin& { return b.pins().b(3); }, 300},
      {9, [](Board& b) -> Pin& { return b.pins().b(15); }, 900},
      {10, [](Board& b) -> Pin& { return b.pins().b(14); }, 950},
      {11, [](Board& b) -> Pin& { return b.pins().b(13); }, 1000},
  };
  Board board;
  for (const auto& c : channels) {
    board.add_part<AnalogSource>(board, "AN" + std::to_string(c.channel), c.pin(board),
                                 volts_for(c.code));
  }
  configureADC();
  // Back and forth, so every conversion follows one of a different channel.
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : channels) {
      SCOPED_TRACE("AN" + std::to_string(c.channel));
      EXPECT_EQ(readADC(c.channel), c.code);
      EXPECT_EQ(readADC(channels[0].channel), channels[0].code);
    }
  }
}

TEST(Adc, AFloatingInputRepeatsWhatTheSampleCapacitorHeld) {
  struct Case {
    const char* what;
    int previous_code;
    int floating_channel;
  };
  const Case cases[] = {
      {"AN5 after 0", 0, 5},
      {"AN5 after 700", 700, 5},
      {"AN0 after 1023", 1023, 0},
      {"the open input (15) after 321", 321, 15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    auto& pot = board.add_part<AnalogSource>(board, "pot", board.pins().b(13), volts_for(c.previous_code));
    configureADC();
    EXPECT_EQ(readADC(11), c.previous_code);
    pot.set(volts_for(5));  // changes nothing on the floating channel
    EXPECT_EQ(readADC(c.floating_channel), c.previous_code);
    EXPECT_EQ(readADC(c.floating_channel), c.previous_code);
  }
}

TEST(Adc, TheConverterSeesDrivenAndDigitalPinsToo) {
  Board board;
  board.add_part<AnalogSource>(board, "battery", board.pins().b(15), volts_for(640));
  configureADC();
  ANSELB = 0;  // as main leaves it: every pin digital
  EXPECT_EQ(readADC(9), 640) << "a digital input still reaches the converter";
  TRISBCLR = 1u << 3;  // RB3 (AN5) an output
  LATBSET = 1u << 3;
  EXPECT_EQ(readADC(5), 1023);
  LATBCLR = 1u << 3;
  EXPECT_EQ(readADC(5), 0);
}

TEST(Adc, DoneStaysFromTheLastConversionUntilTheNextOneStarts) {
  Board board;
  auto& pot = board.add_part<AnalogSource>(board, "pot", board.pins().b(15), volts_for(111));
  configureADC();
  EXPECT_EQ(readADC(9), 111);
  pot.set(volts_for(222));
  AD1CON1SET = kSamp;
  // A reader that polled DONE alone would stop here with the old result.
  EXPECT_EQ(AD1CON1 & kDone, kDone);
  EXPECT_EQ(static_cast<std::uint32_t>(ADC1BUF0), 111u);
  while (AD1CON1 & kSamp) {
  }
  EXPECT_EQ(AD1CON1 & kDone, 0u);
  while (!(AD1CON1 & kDone)) {
  }
  EXPECT_EQ(static_cast<std::uint32_t>(ADC1BUF0), 222u);
}

TEST(Adc, ConfigureWritesItsRegistersInOrder) {
  Board board;
  const auto writes = record_writes(board, [] { configureADC(); });
  const std::vector<Write> expected = {
      w("IEC0CLR", 0x10000000), w("IEC0SET", 0),        w("AD1CON1CLR", 0x8000),
      w("TRISBSET", 0),         w("ANSELBSET", 0),      w("AD1CSSL", 0xFFFFFFFF),
      w("AD1CON3", 0x0F01),     w("AD1CON2", 0x0000),   w("AD1CON1", 0x00E0),
      w("AD1CON1SET", 0x8000),
  };
  EXPECT_EQ(writes, expected);
  EXPECT_FALSE(board.intc().enabled(28));
  EXPECT_EQ(static_cast<std::uint32_t>(AD1CSSL), 0xFFFFu) << "only CSSL15..0 exist";
}

TEST(Adc, OneConversionCostsItsSamplingAndConversionTime) {
  Board board;
  board.add_part<AnalogSource>(board, "pot", board.pins().b(13), volts_for(512));
  configureADC();
  Cycles started = 0;
  const auto writes = record_writes(board, [&] {
    started = board.now();
    EXPECT_EQ(analogRead(11), 512);
  });
  const std::vector<Write> expected = {w("AD1CHS", 11u << 16), w("AD1CON1SET", 0x0002)};
  EXPECT_EQ(writes, expected);
  const Cycles took = board.now() - started;
  // 15 + 12 TAD of 100 ns, polled at the cost of a register read.
  EXPECT_GE(took, 108u);
  EXPECT_LE(took, 130u);
}

TEST(Adc, ReadAdcPassesTheLow8BitsAsASignedChannel) {
  struct Case {
    const char* what;
    int an;
  };
  const Case same_as_nine[] = {{"9", 9}, {"9 + 256", 265}, {"-247 (low byte 9)", -247}};
  Board board;
  board.add_part<AnalogSource>(board, "pot", board.pins().b(15), volts_for(432));
  configureADC();
  EXPECT_EQ(analogRead(9), 432);
  for (const auto& c : same_as_nine) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(readADC(c.an), analogRead(9));
  }
  // 200 becomes the char -56: every field above CH0SA is set, and the negative input AN1
  // (CH0NA) is outside what the board models.
  const auto writes = record_writes(board, [] {
    try {
      readADC(200);
      ADD_FAILURE() << "expected the board to stop";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find("CH0NA"), std::string::npos) << e.what();
    }
  });
  ASSERT_FALSE(writes.empty());
  EXPECT_EQ(writes.front(), w("AD1CHS", 0xFFC80000u));
  EXPECT_EQ(static_cast<std::uint32_t>(AD1CHS), 0x8F880000u) << "the writable fields";
}

TEST(Adc, ConfigurationsTheBoardDoesNotModelStopTheRunNamingTheField) {
  struct Case {
    const char* what;
    std::uint32_t con1, con2, con3, chs;
    const char* field;
  };
  const Case cases[] = {
      {"automatic sampling", 0x00E4, 0, 0x0F01, 0, "ASAM"},
      {"timer trigger", 0x0040, 0, 0x0F01, 0, "SSRC = 2"},
      {"signed result format", 0x01E0, 0, 0x0F01, 0, "FORM = 1"},
      {"external reference", 0x00E0, 0x2000, 0x0F01, 0, "VCFG = 1"},
      {"input scan", 0x00E0, 0x0400, 0x0F01, 0, "CSCNA"},
      {"two samples per interrupt", 0x00E0, 0x0004, 0x0F01, 0, "SMPI = 1"},
      {"no sampling time", 0x00E0, 0, 0x0001, 0, "SAMC = 0"},
      {"a channel without a pin", 0x00E0, 0, 0x0F01, 7u << 16, "CH0SA = 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Board board;
    AD1CON2 = c.con2;
    AD1CON3 = c.con3;
    AD1CHS = c.chs;
    AD1CON1 = c.con1 | 0x8000;
    try {
      AD1CON1SET = kSamp;
      if (c.chs != 0) {  // the channel is looked at when the sample is taken
        while (AD1CON1 & kSamp) {
        }
      }
      ADD_FAILURE() << "expected the board to stop";
    } catch (const BoardError& e) {
      EXPECT_NE(std::string(e.what()).find(c.field), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("ADC1"), std::string::npos) << e.what();
    }
  }
}

TEST(Adc, ASourceRampIsSampledWhereItIsWhenSamplingEnds) {
  Board board;
  auto& source = board.add_part<AnalogSource>(board, "sensor", board.pins().b(3));
  configureADC();
  const Cycles over = 4'000'000;  // 100 ms
  source.ramp(0.0, 3.3, over);
  const Cycles start = board.now();
  int last = -1;
  while (board.now() < start + over) {
    const int code = readADC(5);
    EXPECT_GE(code, last) << "a rising ramp never reads lower";
    const double expected = 1024.0 * static_cast<double>(board.now() - start) / over;
    EXPECT_NEAR(code, std::min(expected, 1023.0), 2.0);
    last = code;
    board.scheduler().advance(100'000);
  }
  EXPECT_GT(last, 990);
  EXPECT_EQ(readADC(5), 1023) << "held at the end voltage";
}

}  // namespace
