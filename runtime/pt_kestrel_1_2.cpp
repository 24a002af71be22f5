// The runtime's board set-up and the millisecond tick.
#include "pt_kestrel_1_2.h"

#if PT_SERIAL_ENABLED
#include "pt_serial.h"
#endif

extern "C" {

volatile uint32_t time_tick_millsec;

void PT_setup(void) {
  SYSTEMConfig(40000000u, SYS_CFG_WAIT_STATES | SYS_CFG_PCACHE);
  ANSELA = 0;
  ANSELB = 0;

#if PT_SERIAL_ENABLED
  PT_setup_serial();
#endif

  // Timer 5: off, 1:1 from the peripheral clock, 16-bit; period PR5 + 1 = 40001 cycles.
  T5CON = 0;
  TMR5 = 0;
  PR5 = 40000;
  T5CONSET = 0x8000;

  // Its interrupt: flag cleared, priority 2, sub-priority 0, enabled, flag cleared again.
  IFS0CLR = 0x01000000;
  IPC5CLR = 0x1C;
  IPC5SET = 0x08;
  IPC5CLR = 0x03;
  IPC5SET = 0;
  IEC0CLR = 0x01000000;
  IEC0SET = 0x01000000;
  IFS0CLR = 0x01000000;

  time_tick_millsec = 0;
}
}

KESTREL_ISR(Timer5Handler, 20, 2) {
  IFS0CLR = 0x01000000;
  time_tick_millsec = time_tick_millsec + 1;
}
