// The runtime's serial terminal on UART2 (images built with PT_SERIAL_ENABLED): its set-up in
// PT_setup, the line reader and the two senders, and the console's character output.
#pragma once

#include <stdint.h>

#include "pt_kestrel_1_2.h"

// Both buffers hold 32 bytes: a line or a string of at most 31 characters and its 0.
#define PT_SERIAL_BUFFER_SIZE 32

extern "C" {

// The line being read; after a completed read, its characters and a terminating 0.
extern char PT_term_buffer[PT_SERIAL_BUFFER_SIZE];
// Characters stored in PT_term_buffer so far.
extern int32_t num_char;
// The string a sender sends, terminated by 0; filled by the application before it spawns one.
extern char PT_send_buffer[PT_SERIAL_BUFFER_SIZE];
// Index of the next byte of PT_send_buffer that PutSerialBuffer sends.
extern int32_t num_send_chars;

// Pin selection, UART2 at 115200 baud 8N1, the start-up banner and DMA channel 1; part of
// PT_setup.
void PT_setup_serial(void);

// Reads one line with echo into PT_term_buffer. Carriage return ends the line (echoed as
// carriage return and line feed); delete (127) erases the last character (echoed as 127, 32,
// 127); every other byte is stored. A line of 31 characters ends without carriage return.
// A line during which UART2's receiver overran (bytes of it were lost) is discarded when it
// ends, and the reader goes on with the next line. PT_YIELDED until a line is complete, then
// PT_EXITED. Spawn it on a child control block.
int PT_GetSerialBuffer(struct pt* pt);
// Sends PT_send_buffer byte by byte from the processor, without its terminator.
int PutSerialBuffer(struct pt* pt);
// Sends PT_send_buffer[0] from the processor and the rest through DMA channel 1, up to and
// including the terminator, which ends the block. Exits at once for an empty string.
int PT_DMA_PutSerialBuffer(struct pt* pt);

// The console's character output, used by the C library's printf on the chip and by the
// console printf on the board: waits until the UART2 transmitter has sent everything, then
// writes the byte to U2TXREG.
void kestrel_console_putc(char c);

#if defined(KESTREL_HOST)
// On the board the firmware's printf is the console's: it formats into a buffer of
// KESTREL_CONSOLE_LINE bytes and sends the result through kestrel_console_putc, so console
// output reaches UART2 on the same path as on the chip and never the host's own stdout. A unit
// that prints maps printf to it after its includes (see pt_serial.cpp).
#define KESTREL_CONSOLE_LINE 128
int kestrel_console_printf(const char* format, ...) __attribute__((__format__(__printf__, 1, 2)));
#endif
}
