// ADC interface: configureADC, analogRead, readADC.
#include "adc_intf.h"

static_assert(static_cast<char>(-1) < 0, "the channel argument is a signed 8-bit char");

extern "C" {

void configureADC(void) {
  // The ADC interrupt (AD1IE, IEC0 bit 28) off; nothing enabled.
  IEC0CLR = 0x10000000;
  IEC0SET = 0;
  // Converter off while it is configured.
  AD1CON1CLR = 0x8000;
  // No port B pin is made an input or analog here; callers own their pins.
  TRISBSET = 0;
  ANSELBSET = 0;
  // Every scan select bit set; without input scan this has no effect.
  AD1CSSL = 0xFFFFFFFF;
  // ADRC = 0 (peripheral bus clock), SAMC = 15 TAD, ADCS = 1: TAD = 4 TPB = 100 ns.
  AD1CON3 = 0x0F01;
  // AVDD/AVSS, no scan, one conversion per interrupt, one 16-word buffer, always MUX A.
  AD1CON2 = 0x0000;
  // Unsigned integer results, SSRC = 7 (auto-convert after SAMC), sampling started by software.
  AD1CON1 = 0x00E0;
  AD1CON1SET = 0x8000;
}

// Kept out of line so that readADC reaches it through an ordinary call of its symbol.
__attribute__((noinline)) int analogRead(char analogPIN) {
  // CH0SA (bits 19..16) = channel; CH0NA = 0 (negative input AVSS); MUX B fields 0.
  AD1CHS = static_cast<uint32_t>(static_cast<int32_t>(analogPIN) << 16);
  AD1CON1SET = 0x0002;  // SAMP: sampling starts
  // The converter clears SAMP after SAMC TAD and starts converting, clearing DONE; waiting for
  // SAMP first makes the DONE below the one of this conversion.
  while (AD1CON1 & 0x0002) {
  }
  while (!(AD1CON1 & 0x0001)) {
  }
  return static_cast<int>(ADC1BUF0);
}

int readADC(int an) { return analogRead(static_cast<char>(static_cast<signed char>(an))); }
}
