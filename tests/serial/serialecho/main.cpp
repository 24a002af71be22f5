// serialecho: a small image for the serial terminal's end-to-end tests. It starts as ventaro
// does (PT_setup with the serial terminal: UART2 at 115200 on RPB8/RPB10, the banner), then
// reads lines with PT_GetSerialBuffer for ever and answers each with "<LINE>" and a carriage
// return and line feed, sent with PutSerialBuffer.
#include <stdio.h>

#include "pt_serial.h"

KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFD9, 0xFFF9FFD9, 0xFFFFFFFF);

static struct pt pt_uart, pt_input, pt_output;

static char protothread_uart(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_SPAWN(pt, &pt_input, PT_GetSerialBuffer(&pt_input));
    snprintf(PT_send_buffer, sizeof PT_send_buffer, "<%.27s>\r\n", PT_term_buffer);
    PT_SPAWN(pt, &pt_output, PutSerialBuffer(&pt_output));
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
  PT_INIT(&pt_uart);
  while (1) {
    PT_SCHEDULE(protothread_uart(&pt_uart));
  }
}
