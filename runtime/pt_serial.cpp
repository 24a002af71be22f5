// The runtime's serial terminal on UART2: set-up, the line reader and the two senders.
//
// Everything here runs in thread context and waits only at yield points, so the other threads
// keep running while a line is typed or sent. One reader and one sender at a time: they share
// the buffers and counters below.
#include <stdio.h>

#include "pt_serial.h"

// On the chip printf is the C library's, whose characters go out through kestrel_console_putc.
// On the board it is the console's printf (pt_serial.h), so the banner goes to UART2 the same
// way and never to the host's stdout.
#if defined(KESTREL_HOST)
#define printf kestrel_console_printf
#endif

namespace {

constexpr char kCarriageReturn = 13;
constexpr char kLineFeed = 10;
constexpr char kDelete = 127;
constexpr char kSpace = 32;

// A line keeps room for its terminator: at most 31 characters are stored.
constexpr int32_t kLineMax = PT_SERIAL_BUFFER_SIZE - 1;

// DMA channel 1's start event: UART2's transmit request, with the start request and pattern
// match enabled.
constexpr uint32_t kDmaEventControl =
    DMA_EV_START_IRQ(KESTREL_IRQ_U2TX) | DMA_EV_START_IRQ_EN | DMA_EV_MATCH_EN;

// Set when the receiver overran while the current line was being typed: bytes of it are lost,
// so the line is discarded at its end instead of being handed on with a gap in it. Kept across
// reads, because the overrun may be noticed before the reader is spawned for the line.
bool line_overran;

// A received byte is waiting. While bytes wait the receiver may be in overrun (OERR): it then
// stops taking bytes until OERR is cleared, and clearing it also empties its FIFO. So the bytes
// it kept are read first, and OERR is cleared once none is left; only the bytes that came
// while the FIFO was full are lost. They belong to the line being typed when OERR is seen
// (every byte received before the overrun has been read by then), which is marked.
int serial_byte_waiting(void) {
  if (UARTReceivedDataIsAvailable(UART2)) return 1;
  if (U2STA & U2STAbits.OERR.mask) {
    U2STACLR = U2STAbits.OERR.mask;
    line_overran = true;
  }
  return 0;
}

}  // namespace

extern "C" {

char PT_term_buffer[PT_SERIAL_BUFFER_SIZE];
int32_t num_char;
char PT_send_buffer[PT_SERIAL_BUFFER_SIZE];
int32_t num_send_chars;

void PT_setup_serial(void) {
  line_overran = false;  // a fresh start (the board may boot the firmware more than once)
  U2RXR = 4;   // UART2 receives from RPB8
  RPB10R = 2;  // RPB10 carries UART2's transmit output
  UARTConfigure(UART2, UART_ENABLE_PINS_TX_RX_ONLY);
  UARTSetLineControl(UART2, UART_DATA_SIZE_8_BITS | UART_PARITY_NONE | UART_STOP_BITS_1);
  UARTSetDataRate(UART2, 40000000, 115200);
  UARTEnable(UART2, UART_ENABLE | UART_PERIPHERAL | UART_RX | UART_TX);

  printf("\n\r..protothreads start..\n\r");

  // Channel 1 feeds U2TXREG from PT_send_buffer + 1, one byte per transmit request, until the
  // byte equal to the pattern (the terminator) ends the block. Opened, not enabled.
  DmaChnOpen(DMA_CHANNEL1, DMA_CHN_PRI2, DMA_OPEN_MATCH);
  DmaChnWriteEventControlFlags(DMA_CHANNEL1, kDmaEventControl);
  DmaChnSetTxfer(DMA_CHANNEL1, PT_send_buffer + 1, &U2TXREG, PT_SERIAL_BUFFER_SIZE, 1, 1);
  DmaChnSetEvEnableFlags(DMA_CHANNEL1, DMA_EV_BLOCK_DONE);
  DmaChnSetMatchPattern(DMA_CHANNEL1, 0);
}

int PT_GetSerialBuffer(struct pt* pt) {
  // Static: it must survive the yield between receiving the byte and echoing it.
  static char character;

  PT_BEGIN(pt);
  num_char = 0;
  for (;;) {
    while (num_char < kLineMax) {
      PT_YIELD_UNTIL(pt, serial_byte_waiting());
      character = static_cast<char>(UARTGetDataByte(UART2));
      PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
      UARTSendDataByte(UART2, static_cast<uint8_t>(character));
      if (character == kCarriageReturn) {
        PT_term_buffer[num_char] = 0;
        PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
        UARTSendDataByte(UART2, kLineFeed);
        break;
      } else if (character == kDelete) {
        PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
        UARTSendDataByte(UART2, kSpace);
        PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
        UARTSendDataByte(UART2, static_cast<uint8_t>(kDelete));
        num_char = num_char - 1;
        if (num_char < 0) num_char = 0;
      } else {
        PT_term_buffer[num_char] = character;
        num_char = num_char + 1;
      }
    }
    // A full line ends here without carriage return; it is terminated all the same.
    PT_term_buffer[num_char] = 0;
    // A line that lost bytes to an overrun is dropped at its end (it was echoed as typed, so
    // the operator sees the gap) and the next line is read in its place, from an empty buffer.
    if (!line_overran) break;
    line_overran = false;
    num_char = 0;
    PT_term_buffer[0] = 0;
  }
  PT_EXIT(pt);
  PT_END(pt);
}

int PutSerialBuffer(struct pt* pt) {
  PT_BEGIN(pt);
  num_send_chars = 0;
  // The buffer's end bounds the send even if a caller left the string unterminated.
  while (num_send_chars < PT_SERIAL_BUFFER_SIZE && PT_send_buffer[num_send_chars] != 0) {
    PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
    UARTSendDataByte(UART2, static_cast<uint8_t>(PT_send_buffer[num_send_chars]));
    num_send_chars = num_send_chars + 1;
  }
  PT_EXIT(pt);
  PT_END(pt);
}

int PT_DMA_PutSerialBuffer(struct pt* pt) {
  PT_BEGIN(pt);
  if (PT_send_buffer[0] == 0) {
    PT_EXIT(pt);
  }
  PT_YIELD_UNTIL(pt, UARTTransmitterIsReady(UART2));
  UARTSendDataByte(UART2, static_cast<uint8_t>(PT_send_buffer[0]));
  // The flag is still set from the previous send; cleared, this send waits for its own block.
  DmaChnClrEvFlags(DMA_CHANNEL1, DMA_EV_BLOCK_DONE);
  DmaChnEnable(DMA_CHANNEL1);
  PT_YIELD_UNTIL(pt, DmaChnGetEvFlags(DMA_CHANNEL1) & DMA_EV_BLOCK_DONE);
  PT_EXIT(pt);
  PT_END(pt);
}
}
