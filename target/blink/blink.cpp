// blink: the chip port's own test image. The runtime with its serial terminal and tick, an LED
// on RA0 toggled every 500 ms by one thread, and a second thread that each second formats the
// tick count and a single-precision value on the console and reads it back. It links the
// start-up, the tick's vector entry, the C library and the soft-float routines, so the static
// checks of the images have an image to check before the real ones exist.
#include <stdio.h>

#include "platform.h"
#include "pt_kestrel_1_2.h"

KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFD9, 0xFFF9FFD9, 0xFFFFFFFF);

extern "C" {

struct pt pt_blink;
struct pt pt_report;
volatile float blink_rate;
char blink_line[40];

static int protothread_blink(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    LATAINV = 1u << 0;
    PT_YIELD_MSEC(pt, 500);
  }
  PT_END(pt);
}

static int protothread_report(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 1000);
    {
      // Ticks per second, in single precision: division, conversion and comparison in software.
      const uint32_t ticks = time_tick_millsec;
      const float seconds = static_cast<float>(ticks) / 1000.0f;
      blink_rate = seconds > 0.0f ? static_cast<float>(ticks) / seconds : 0.0f;
      snprintf(blink_line, sizeof blink_line, "%d %x %.2f", static_cast<int>(ticks), ticks,
               static_cast<double>(blink_rate));
      printf("%s\n\r", blink_line);
      char word[8];
      float back = 0.0f;
      if (sscanf("rate 1000.25", "%7s %f", word, &back) == 2 && back != blink_rate) {
        LATASET = 1u << 0;
      }
    }
  }
  PT_END(pt);
}

int main(void) {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  TRISACLR = 1u << 0;
  LATACLR = 1u << 0;
  PT_INIT(&pt_blink);
  PT_INIT(&pt_report);
  while (1) {
    PT_SCHEDULE(protothread_blink(&pt_blink));
    PT_SCHEDULE(protothread_report(&pt_report));
  }
}
}
