// ADC1, the 10-bit successive-approximation converter: AD1CON1, AD1CON2, AD1CON3, AD1CHS,
// AD1CSSL and the result word ADC1BUF0.
//
// Modelled as the firmware uses it: sampling started by software (SAMP set), ended either by
// the converter's own counter after SAMC TAD (SSRC = 7, auto-convert) or by software clearing
// SAMP (SSRC = 0); then a conversion of 12 TAD, after which the result is in ADC1BUF0, DONE is
// set and AD1IF raised. DONE is cleared when a conversion starts. TAD is 2 x (ADCS + 1)
// peripheral-bus periods (ADRC = 0) or the internal RC clock's typical 250 ns (ADRC = 1).
//
// The input is the voltage on the pin of the channel selected by CH0SA (AN0 RA0, AN1 RA1,
// AN2..AN5 RB0..RB3, AN9 RB15, AN10 RB14, AN11 RB13; 13 is the 1.2 V band gap, 15 is open),
// taken when sampling ends, against AVDD = 3.3 V and AVSS = 0 V: code = floor(V / 3.3 x 1024),
// limited to 0..1023. The pin need not be analog (ANSEL) for the converter to see its voltage.
// With nothing setting the pin's voltage (a floating input, or channel 15) the sample capacitor
// keeps the voltage it held from the previous sample, so such a reading repeats the last one.
//
// Anything else (automatic sampling, input scan, other trigger sources or result formats,
// external references, several samples per interrupt, channels without a pin on this package)
// stops the run with an error naming the field, when a sample is started with it.
#pragma once

#include <cstdint>
#include <optional>

#include "board/core/board.h"

namespace kestrel::board {

class Oscillator;

class Adc : public Device {
 public:
  static constexpr int kConversionTad = 12;
  static constexpr int kCodes = 1024;

  explicit Adc(Board& board);

  std::string_view name() const override { return "ADC1"; }
  std::uint32_t read(std::uint32_t pa) override;
  void write(std::uint32_t pa, Op op, std::uint32_t value) override;
  void report(nlohmann::json& report) const override;

  // TAD in system cycles from the current AD1CON3 and peripheral bus clock.
  Cycles tad_cycles() const;
  std::uint64_t conversions() const { return conversions_; }
  double held_voltage() const { return held_volts_; }
  bool sampling() const { return (con1_ & kSamp) != 0; }
  bool converting() const { return conversion_end_.pending(); }

  // The pin an input channel (CH0SA value) reads; nullptr for channels without a pin.
  Pin* channel_pin(int channel);
  // The code for an input voltage against the 3.3 V references.
  static std::uint32_t code_for(double volts);

 private:
  static constexpr std::uint32_t kOn = 1u << 15;
  static constexpr std::uint32_t kSamp = 1u << 1;
  static constexpr std::uint32_t kDone = 1u << 0;

  void start_sampling();
  void end_sampling();
  void end_conversion();
  void check_configuration() const;
  double sample_input();

  Board& board_;
  Oscillator& oscillator_;  // OSCCON's PBDIV, found once
  std::uint32_t con1_ = 0;
  std::uint32_t con2_ = 0;
  std::uint32_t con3_ = 0;
  std::uint32_t chs_ = 0;
  std::uint32_t cssl_ = 0;
  std::uint32_t buf0_ = 0;
  double held_volts_ = 0.0;
  std::uint32_t pending_code_ = 0;
  std::uint64_t conversions_ = 0;
  Event sample_end_;
  Event conversion_end_;
};

}  // namespace kestrel::board
