// testimage: a small image for the runner's tests. Three threads on the millisecond tick drive
// pins of port B at known times:
//
//   RB7  toggled every 500 ms (first toggle at about 0.5 s, so high from 0.5 s to 1 s)
//   RB8  toggled every 100 ms
//   RB9  low until about 1 s, then high for good
#include "pt_kestrel_1_2.h"

KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFD9, 0xFFF9FFD9, 0xFFFFFFFF);

#define BLINK_PIN (1u << 7)
#define FAST_PIN (1u << 8)
#define READY_PIN (1u << 9)

static struct pt pt_blink, pt_fast, pt_ready;

static char protothread_blink(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 500);
    LATBINV = BLINK_PIN;
  }
  PT_END(pt);
}

static char protothread_fast(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 100);
    LATBINV = FAST_PIN;
  }
  PT_END(pt);
}

static char protothread_ready(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 1000);
  LATBSET = READY_PIN;
  while (1) {
    PT_YIELD_MSEC(pt, 1000);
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

  LATBCLR = BLINK_PIN | FAST_PIN | READY_PIN;
  TRISBCLR = BLINK_PIN | FAST_PIN | READY_PIN;

  PT_INIT(&pt_blink);
  PT_INIT(&pt_fast);
  PT_INIT(&pt_ready);
  while (1) {
    PT_SCHEDULE(protothread_blink(&pt_blink));
    PT_SCHEDULE(protothread_fast(&pt_fast));
    PT_SCHEDULE(protothread_ready(&pt_ready));
  }
  return 0;
}
