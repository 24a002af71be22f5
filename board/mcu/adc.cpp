#include "board/mcu/adc.h"

#include <cmath>
#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"

namespace kestrel::board {
namespace {

namespace con1 = reg::AD1CON1;
namespace con2 = reg::AD1CON2;
namespace con3 = reg::AD1CON3;
namespace chs = reg::AD1CHS;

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

}  // namespace

Adc::Adc(Board& board)
    : board_(board),
      con1_(board.bus().claim<nullptr, &Adc::write_con1>(*this, con1::id)),
      con2_(board.bus().claim(*this, con2::id)),
      con3_(board.bus().claim(*this, con3::id)),
      chs_(board.bus().claim(*this, chs::id)),
      buf0_(board.bus().claim(*this, reg::ADC1BUF0::id)),
      sample_end_(*this, Event::Calls<&Adc::end_sampling>{}),
      conversion_end_(*this, Event::Calls<&Adc::end_conversion>{}) {
  board.bus().claim(*this, reg::AD1CSSL::id);
  board.on_sleep_change([this](bool asleep) {
    if (asleep && (converting() || sampling())) {
      throw BoardError("sleep entered while ADC1 samples or converts: stopping it with the "
                       "peripheral clock is not modelled");
    }
  });
}

void Adc::connect() { oscillator_ = &board_.device<Oscillator>(); }

void Adc::write_con1(Register& r, Op op, std::uint32_t value) {
  const std::uint32_t before = r.value();
  r.store(op, value);
  if (!r.test(con1::ON)) {
    // Switching the converter off abandons a sample or conversion in progress.
    board_.scheduler().cancel(sample_end_);
    board_.scheduler().cancel(conversion_end_);
    r.put(con1::SAMP, 0);
    return;
  }
  const bool samp_was = con1::SAMP.in(before);
  const bool samp_now = r.test(con1::SAMP);
  if (!samp_was && samp_now) {
    start_sampling();
  } else if (samp_was && !samp_now && sample_end_.pending()) {
    board_.scheduler().cancel(sample_end_);
  } else if (samp_was && !samp_now && r.get(con1::SSRC) == 0) {
    end_sampling();  // SSRC = 0: clearing SAMP ends sampling and starts the conversion
  }
}

Cycles Adc::tad_cycles() const {
  if (con3_.test(con3::ADRC)) return kInternalRcTad;
  return 2 * (static_cast<Cycles>(con3_.get(con3::ADCS)) + 1) * oscillator_->pb_divisor();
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
  const auto form = con1_.get(con1::FORM);
  const auto ssrc = con1_.get(con1::SSRC);
  if (form != 0) unsupported("AD1CON1.FORM = " + std::to_string(form) + " (result format)");
  if (ssrc != 0 && ssrc != 7) unsupported("AD1CON1.SSRC = " + std::to_string(ssrc) + " (trigger)");
  if (con1_.test(con1::ASAM)) unsupported("AD1CON1.ASAM = 1 (automatic sampling)");
  if (con2_.get(con2::VCFG) != 0) {
    unsupported("AD1CON2.VCFG = " + std::to_string(con2_.get(con2::VCFG)) + " (external reference)");
  }
  if (con2_.test(con2::OFFCAL)) unsupported("AD1CON2.OFFCAL = 1 (offset calibration)");
  if (con2_.test(con2::CSCNA)) unsupported("AD1CON2.CSCNA = 1 (input scan)");
  if (con2_.get(con2::SMPI) != 0) {
    unsupported("AD1CON2.SMPI = " + std::to_string(con2_.get(con2::SMPI)) + " (samples per interrupt)");
  }
  if (con2_.test(con2::BUFM)) unsupported("AD1CON2.BUFM = 1 (split buffer)");
  if (con2_.test(con2::ALTS)) unsupported("AD1CON2.ALTS = 1 (alternating inputs)");
  if (ssrc == 7 && con3_.get(con3::SAMC) == 0) {
    throw BoardError("ADC1: AD1CON3.SAMC = 0 with auto-convert, which the data sheet does not allow");
  }
  if (chs_.test(chs::CH0NA)) unsupported("AD1CHS.CH0NA = 1 (AN1 as negative input)");
}

void Adc::start_sampling() {
  if (conversion_end_.pending()) {
    throw BoardError("ADC1: SAMP set while a conversion is in progress");
  }
  check_configuration();
  if (con1_.get(con1::SSRC) == 7) {
    board_.scheduler().schedule_in(sample_end_,
                                   static_cast<Cycles>(con3_.get(con3::SAMC)) * tad_cycles());
  }
}

double Adc::sample_input() {
  const int channel = static_cast<int>(chs_.get(chs::CH0SA));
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
  con1_.put(con1::SAMP, 0);
  con1_.put(con1::DONE, 0);
  board_.scheduler().schedule_in(conversion_end_, kConversionTad * tad_cycles());
}

void Adc::end_conversion() {
  buf0_.set(pending_code_);
  con1_.put(con1::DONE, 1);
  ++conversions_;
  board_.intc().raise(irq::AD1);
}

void Adc::report(nlohmann::json& report) const {
  const double tad_ns = static_cast<double>(tad_cycles()) * 1e9 / static_cast<double>(kSystemHz);
  report["adc"] = {{"conversions", conversions_},
                   {"on", con1_.test(con1::ON)},
                   {"tad_ns", tad_ns},
                   {"tad_below_minimum", tad_ns < kMinimumTadNs},
                   {"last_result", buf0_.value()}};
}

KESTREL_MCU_DEVICE(Adc);

}  // namespace kestrel::board
