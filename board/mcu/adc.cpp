#include "board/mcu/adc.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kAd1con1 = 0x1F809000u;
constexpr std::uint32_t kAd1con2 = 0x1F809010u;
constexpr std::uint32_t kAd1con3 = 0x1F809020u;
constexpr std::uint32_t kAd1chs = 0x1F809040u;
constexpr std::uint32_t kAd1cssl = 0x1F809050u;
constexpr std::uint32_t kAdc1buf0 = 0x1F809070u;
constexpr std::uint32_t kOsccon = 0x1F80F000u;

// Writable bits: AD1CON1 ON, SIDL, FORM, SSRC, CLRASAM, ASAM, SAMP, DONE; AD1CON2 VCFG,
// OFFCAL, CSCNA, SMPI, BUFM, ALTS (BUFS is read-only); AD1CON3 ADRC, SAMC, ADCS; AD1CHS CH0NB,
// CH0SB, CH0NA, CH0SA; AD1CSSL CSSL15..0.
constexpr std::uint32_t kCon1Writable = 0xA7F7u;
constexpr std::uint32_t kCon2Writable = 0xF43Fu;
constexpr std::uint32_t kCon3Writable = 0x9FFFu;
constexpr std::uint32_t kChsWritable = 0x8F8F0000u;
constexpr std::uint32_t kCsslWritable = 0xFFFFu;

constexpr int kAd1Irq = 28;
constexpr double kBandGapVolts = 1.2;       // internal voltage reference IVREF on channel 13
constexpr Cycles kInternalRcTad = 10;       // ADRC = 1: 250 ns typical
constexpr double kMinimumTadNs = 65.0;      // the data sheet's shortest TAD

struct ChannelPin {
  int channel;
  Port port;
  int bit;
};
constexpr ChannelPin kChannelPins[] = {
    {0, Port::A, 0},  {1, Port::A, 1},  {2, Port::B, 0},   {3, Port::B, 1},
    {4, Port::B, 2},  {5, Port::B, 3},  {9, Port::B, 15},  {10, Port::B, 14},
    {11, Port::B, 13},
};

std::uint32_t field(std::uint32_t reg, int first, int width) {
  return (reg >> first) & ((1u << width) - 1u);
}

}  // namespace

Adc::Adc(Board& board)
    : board_(board),
      oscillator_(board.device<Oscillator>()),
      sample_end_([this] { end_sampling(); }),
      conversion_end_([this] { end_conversion(); }) {
  for (std::uint32_t pa : {kAd1con1, kAd1con2, kAd1con3, kAd1chs, kAd1cssl, kAdc1buf0}) {
    board.bus().claim(*this, pa);
  }
}

std::uint32_t Adc::read(std::uint32_t pa) {
  switch (pa) {
    case kAd1con1: return con1_;
    case kAd1con2: return con2_;
    case kAd1con3: return con3_;
    case kAd1chs: return chs_;
    case kAd1cssl: return cssl_;
    case kAdc1buf0: return buf0_;
  }
  return 0;
}

void Adc::write(std::uint32_t pa, Op op, std::uint32_t value) {
  switch (pa) {
    case kAd1con1: {
      const std::uint32_t before = con1_;
      con1_ = apply_masked(op, con1_, value, kCon1Writable);
      const bool on = (con1_ & kOn) != 0;
      if (!on) {
        // Switching the converter off abandons a sample or conversion in progress.
        board_.scheduler().cancel(sample_end_);
        board_.scheduler().cancel(conversion_end_);
        con1_ &= ~kSamp;
        return;
      }
      const bool samp_was = (before & kSamp) != 0;
      const bool samp_now = (con1_ & kSamp) != 0;
      if (!samp_was && samp_now) {
        start_sampling();
      } else if (samp_was && !samp_now && sample_end_.pending()) {
        board_.scheduler().cancel(sample_end_);
      } else if (samp_was && !samp_now && field(con1_, 5, 3) == 0) {
        end_sampling();  // SSRC = 0: clearing SAMP ends sampling and starts the conversion
      }
      return;
    }
    case kAd1con2: con2_ = apply_masked(op, con2_, value, kCon2Writable); return;
    case kAd1con3: con3_ = apply_masked(op, con3_, value, kCon3Writable); return;
    case kAd1chs: chs_ = apply_masked(op, chs_, value, kChsWritable); return;
    case kAd1cssl: cssl_ = apply_masked(op, cssl_, value, kCsslWritable); return;
    case kAdc1buf0: return;  // read-only
  }
}

Cycles Adc::tad_cycles() const {
  if (con3_ & 0x8000u) return kInternalRcTad;
  const std::uint32_t pbdiv = field(oscillator_.read(kOsccon), 19, 2);
  const Cycles tpb = Cycles{1} << pbdiv;
  return 2 * (static_cast<Cycles>(field(con3_, 0, 8)) + 1) * tpb;
}

Pin* Adc::channel_pin(int channel) {
  for (const auto& entry : kChannelPins) {
    if (entry.channel == channel) return &board_.pins().port_pin(entry.port, entry.bit);
  }
  return nullptr;
}

std::uint32_t Adc::code_for(double volts) {
  const double scaled = std::floor(volts / kVdd * kCodes);
  if (!(scaled > 0.0)) return 0;  // also NaN
  if (scaled >= kCodes - 1) return kCodes - 1;
  return static_cast<std::uint32_t>(scaled);
}

void Adc::check_configuration() const {
  auto unsupported = [](const std::string& what) {
    throw BoardError("ADC1: " + what + " is not modelled by the board");
  };
  const auto form = field(con1_, 8, 3);
  const auto ssrc = field(con1_, 5, 3);
  if (form != 0) unsupported("AD1CON1.FORM = " + std::to_string(form) + " (result format)");
  if (ssrc != 0 && ssrc != 7) unsupported("AD1CON1.SSRC = " + std::to_string(ssrc) + " (trigger)");
  if (con1_ & 0x4u) unsupported("AD1CON1.ASAM = 1 (automatic sampling)");
  if (field(con2_, 13, 3) != 0) {
    unsupported("AD1CON2.VCFG = " + std::to_string(field(con2_, 13, 3)) + " (external reference)");
  }
  if (con2_ & 0x1000u) unsupported("AD1CON2.OFFCAL = 1 (offset calibration)");
  if (con2_ & 0x0400u) unsupported("AD1CON2.CSCNA = 1 (input scan)");
  if (field(con2_, 2, 4) != 0) {
    unsupported("AD1CON2.SMPI = " + std::to_string(field(con2_, 2, 4)) + " (samples per interrupt)");
  }
  if (con2_ & 0x2u) unsupported("AD1CON2.BUFM = 1 (split buffer)");
  if (con2_ & 0x1u) unsupported("AD1CON2.ALTS = 1 (alternating inputs)");
  if (ssrc == 7 && field(con3_, 8, 5) == 0) {
    throw BoardError("ADC1: AD1CON3.SAMC = 0 with auto-convert, which the data sheet does not allow");
  }
  if (chs_ & 0x00800000u) unsupported("AD1CHS.CH0NA = 1 (AN1 as negative input)");
}

void Adc::start_sampling() {
  if (conversion_end_.pending()) {
    throw BoardError("ADC1: SAMP set while a conversion is in progress");
  }
  check_configuration();
  if (field(con1_, 5, 3) == 7) {
    board_.scheduler().schedule_in(sample_end_,
                                   static_cast<Cycles>(field(con3_, 8, 5)) * tad_cycles());
  }
}

double Adc::sample_input() {
  const int channel = static_cast<int>(field(chs_, 16, 4));
  if (channel == 13) return kBandGapVolts;
  if (channel == 15) return held_volts_;  // open input
  Pin* pin = channel_pin(channel);
  if (pin == nullptr) {
    throw BoardError("ADC1: AD1CHS.CH0SA = " + std::to_string(channel) +
                     " selects AN" + std::to_string(channel) +
                     ", which the PIC32MX250F128B has no pin for");
  }
  // A floating input shares the sample capacitor's charge: the capacitor keeps its voltage.
  return pin->defined_voltage().value_or(held_volts_);
}

void Adc::end_sampling() {
  held_volts_ = sample_input();
  pending_code_ = code_for(held_volts_);
  con1_ &= ~(kSamp | kDone);
  board_.scheduler().schedule_in(conversion_end_, kConversionTad * tad_cycles());
}

void Adc::end_conversion() {
  buf0_ = pending_code_;
  con1_ |= kDone;
  ++conversions_;
  board_.intc().raise(kAd1Irq);
}

void Adc::report(nlohmann::json& report) const {
  const double tad_ns = static_cast<double>(tad_cycles()) * 1e9 / static_cast<double>(kSystemHz);
  report["adc"] = {{"conversions", conversions_},
                   {"on", (con1_ & kOn) != 0},
                   {"tad_ns", tad_ns},
                   {"tad_below_minimum", tad_ns < kMinimumTadNs},
                   {"last_result", buf0_}};
}

KESTREL_MCU_DEVICE(60, Adc);

}  // namespace kestrel::board
