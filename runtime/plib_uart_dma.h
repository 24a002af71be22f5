// Peripheral library: the UART and the DMA controller, as the serial terminal uses them.
//
// UART: module UART2 (the library's module index 1) through U2MODE, U2STA, U2TXREG, U2RXREG
// and U2BRG. The configuration, line-control and enable flags are the bits of U2MODE they set;
// the status tests and one-byte transfers are inline, one register access each.
//
// DMA: channel 1 through DCH1CON, DCH1ECON, DCH1INT, DCH1SSA/DSA, DCH1SSIZ/DSIZ/CSIZ and
// DCH1DAT, with the controller switched on in DMACON. Addresses given to a channel are the
// physical addresses the controller uses: kestrel_dma_physical_address turns a pointer into
// one (see below).
#pragma once

#include <stdint.h>

#include "sfr.h"

extern "C" {

// ---------------------------------------------------------------------------------------------
// UART

// The device has UART1 as well, but nothing here uses it.
typedef enum { UART2 = 1 } UART_MODULE;

// UARTConfigure: which pins the module uses and how, at the positions of their U2MODE bits.
typedef enum {
  UART_ENABLE_PINS_TX_RX_ONLY = 0x0000u,    // UEN = 00: no flow-control pins
  UART_ENABLE_PINS_RTS = 1u << U2MODEbits.UEN.first,           // UEN = 01
  UART_ENABLE_PINS_CTS_RTS = 2u << U2MODEbits.UEN.first,       // UEN = 10
  UART_ENABLE_PINS_BIT_CLOCK = 3u << U2MODEbits.UEN.first,     // UEN = 11
  UART_RTS_WHEN_TX_NOT_EMPTY = U2MODEbits.RTSMD.mask,     // RTSMD: simplex RTS
  UART_ENABLE_IRDA = U2MODEbits.IREN.mask,               // IREN
  UART_ENABLE_WAKE_ON_START = U2MODEbits.WAKE.mask,      // WAKE
  UART_ENABLE_LOOPBACK = U2MODEbits.LPBACK.mask,           // LPBACK
  UART_INVERT_RECEIVE_POLARITY = U2MODEbits.RXINV.mask,   // RXINV
} UART_CONFIGURATION;

// UARTSetLineControl: data size, parity and stop bits (U2MODE PDSEL and STSEL).
typedef enum {
  UART_DATA_SIZE_8_BITS = 0x0000u,
  UART_DATA_SIZE_9_BITS = 3u << U2MODEbits.PDSEL.first,
  UART_PARITY_NONE = 0x0000u,
  UART_PARITY_EVEN = 1u << U2MODEbits.PDSEL.first,
  UART_PARITY_ODD = 2u << U2MODEbits.PDSEL.first,
  UART_STOP_BITS_1 = 0x0000u,
  UART_STOP_BITS_2 = U2MODEbits.STSEL.mask,
} UART_LINE_CONTROL_MODE;

// UARTEnable: which parts the call switches (peripheral, receiver, transmitter), and whether
// on (UART_ENABLE) or off (UART_DISABLE).
typedef enum {
  UART_DISABLE = 0x00u,
  UART_PERIPHERAL = 0x01u,
  UART_RX = 0x02u,
  UART_TX = 0x04u,
  UART_ENABLE = 0x80u,
} UART_ENABLE_MODE;


// Sets the module's pin use (UEN, RTSMD) and the IrDA, wake, loopback and receive-polarity
// options from `flags`; other U2MODE bits are kept.
void UARTConfigure(UART_MODULE id, uint32_t flags);
// Sets data size, parity and stop bits from `mode` (UART_DATA_SIZE_* | UART_PARITY_* |
// UART_STOP_BITS_*).
void UARTSetLineControl(UART_MODULE id, uint32_t mode);
// Sets the baud-rate generator for `data_rate` from a peripheral clock of `source_clock` Hz.
// U2BRG is the divisor rounded to the nearest whole value, with high-speed mode (BRGH: 4
// clocks a bit) or standard mode (16 clocks a bit), whichever comes closer to the rate asked
// for; a tie keeps standard mode. 115200 baud from 40 MHz: BRGH = 1, U2BRG = 86, 114943 baud.
void UARTSetDataRate(UART_MODULE id, uint32_t source_clock, uint32_t data_rate);
// The baud rate the generator gives now, from a peripheral clock of `source_clock` Hz.
uint32_t UARTGetDataRate(UART_MODULE id, uint32_t source_clock);
// Switches the parts named in `mode` on (with UART_ENABLE) or off: the module first when
// switching on, last when switching off.
void UARTEnable(UART_MODULE id, uint32_t mode);

// A received byte is waiting (URXDA).
static inline int UARTReceivedDataIsAvailable(UART_MODULE id) {
  (void)id;
  return (U2STA & U2STAbits.URXDA.mask) != 0;
}
// The oldest received byte (the low 8 bits of U2RXREG); reading it takes it from the FIFO.
static inline uint8_t UARTGetDataByte(UART_MODULE id) {
  (void)id;
  return static_cast<uint8_t>(U2RXREG & 0xFFu);
}
// The transmit buffer has room for a byte (UTXBF clear).
static inline int UARTTransmitterIsReady(UART_MODULE id) {
  (void)id;
  return (U2STA & U2STAbits.UTXBF.mask) == 0;
}
// Everything written has left the shift register (TRMT).
static inline int UARTTransmissionHasCompleted(UART_MODULE id) {
  (void)id;
  return (U2STA & U2STAbits.TRMT.mask) != 0;
}
// Puts one byte into the transmit buffer.
static inline void UARTSendDataByte(UART_MODULE id, uint8_t data) {
  (void)id;
  U2TXREG = data;
}

// ---------------------------------------------------------------------------------------------
// DMA

// The device has four channels; nothing here uses any but channel 1.
typedef enum { DMA_CHANNEL1 = 1 } DmaChannel;

typedef enum {
  DMA_CHN_PRI0 = 0,
  DMA_CHN_PRI1 = 1,
  DMA_CHN_PRI2 = 2,
  DMA_CHN_PRI3 = 3,
} DmaChannelPri;

// DmaChnOpen flags: the DCHxCON bits of the same meaning, and DMA_OPEN_MATCH, which turns on
// pattern-match termination (DCHxECON.PATEN).
typedef enum {
  DMA_OPEN_DEFAULT = 0x0000u,
  DMA_OPEN_AUTO = DCH1CONbits.CHAEN.mask,      // CHAEN: stays enabled after a block
  DMA_OPEN_CHAIN_HI = DCH1CONbits.CHCHN.mask,  // CHCHN: chained to the channel above
  DMA_OPEN_CHAIN_LOW = DCH1CONbits.CHCHN.mask | DCH1CONbits.CHCHNS.mask,  // CHCHN | CHCHNS: chained to the channel below
  DMA_OPEN_DET_EN = DCH1CONbits.CHAED.mask,    // CHAED: events count while disabled
  DMA_OPEN_ENABLE = DCH1CONbits.CHEN.mask,    // CHEN: enabled once open
  DMA_OPEN_MATCH = 0x10000u,      // pattern-match termination
} DmaOpenFlags;

// DCHxECON: the start and abort requests and what they, and the pattern, do.
#define DMA_EV_ABORT_IRQ_EN DCH1ECONbits.AIRQEN.mask  // AIRQEN: the abort request aborts the transfer
#define DMA_EV_START_IRQ_EN DCH1ECONbits.SIRQEN.mask  // SIRQEN: the start request moves one cell
#define DMA_EV_MATCH_EN DCH1ECONbits.PATEN.mask      // PATEN: a cell equal to the pattern ends the block
#define DMA_EV_START_IRQ(irq) ((static_cast<uint32_t>(irq) << DCH1ECONbits.CHSIRQ.first) & DCH1ECONbits.CHSIRQ.mask)
#define DMA_EV_ABORT_IRQ(irq) ((static_cast<uint32_t>(irq) << DCH1ECONbits.CHAIRQ.first) & DCH1ECONbits.CHAIRQ.mask)

// DCHxINT event flags; their enables are the same bits in the upper half (CHxxIE).
typedef enum {
  DMA_EV_ERR = DCH1INTbits.CHERIF.mask,        // CHERIF: address error
  DMA_EV_ABORT = DCH1INTbits.CHTAIF.mask,      // CHTAIF: transfer aborted
  DMA_EV_CELL_DONE = DCH1INTbits.CHCCIF.mask,  // CHCCIF: a cell moved
  DMA_EV_BLOCK_DONE = DCH1INTbits.CHBCIF.mask, // CHBCIF: block complete (or ended by the pattern)
  DMA_EV_DST_HALF = DCH1INTbits.CHDHIF.mask,
  DMA_EV_DST_FULL = DCH1INTbits.CHDDIF.mask,
  DMA_EV_SRC_HALF = DCH1INTbits.CHSHIF.mask,
  DMA_EV_SRC_FULL = DCH1INTbits.CHSDIF.mask,
  DMA_EV_ALL_EVNTS = 0xFFu,
} DmaEvFlags;

// The physical address of `size` bytes at `address`, as the DMA controller sees them.
// Chip: the virtual address with its segment bits dropped (KSEG0 and KSEG1 both map to it).
// Board: a register object gives its register's address; any other object is mapped by the
//        board into a window of the chip's data RAM (physical 0x00000000 up), once, so that the
//        channel reads and writes the object itself.
#if defined(KESTREL_HOST)
uint32_t kestrel_dma_physical_address(const volatile void* address, uint32_t size);
#else
static inline uint32_t kestrel_dma_physical_address(const volatile void* address, uint32_t size) {
  (void)size;
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address)) & 0x1FFFFFFFu;
}
#endif

// Switches the DMA controller on and sets the channel up afresh: disabled, its event control
// cleared (pattern match on with DMA_OPEN_MATCH), its event flags and enables cleared, priority
// `pri` and the DCHxCON options of `flags`; enabled at the end with DMA_OPEN_ENABLE.
void DmaChnOpen(DmaChannel chn, DmaChannelPri pri, uint32_t flags);
// Writes the channel's event control (DCHxECON): start and abort request numbers and their
// enables, pattern match.
void DmaChnWriteEventControlFlags(DmaChannel chn, uint32_t flags);
// Source and destination (pointers, turned into physical addresses), their sizes in bytes and
// the bytes moved per start request. Sizes from 1 to 65536.
void DmaChnSetTxfer(DmaChannel chn, const volatile void* src, volatile void* dst, int src_size,
                    int dst_size, int cell_size);
// Enables the event flags in `flags` (DCHxINT enables); the others keep theirs.
void DmaChnSetEvEnableFlags(DmaChannel chn, uint32_t flags);
// The byte that ends a block in pattern-match mode.
void DmaChnSetMatchPattern(DmaChannel chn, uint32_t pattern);
void DmaChnEnable(DmaChannel chn);
void DmaChnDisable(DmaChannel chn);
// The channel's event flags (DCHxINT bits 7:0).
uint32_t DmaChnGetEvFlags(DmaChannel chn);
// Clears the event flags in `flags`.
void DmaChnClrEvFlags(DmaChannel chn, uint32_t flags);
}
