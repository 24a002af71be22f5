// Peripheral library: UART2 and DMA channel 1 over their registers, and the console's
// character output.
#include <stdarg.h>
#if defined(KESTREL_HOST)
#include <stdio.h>
#endif

#include "platform.h"
#include "pt_serial.h"

namespace {

// U2MODE fields.
constexpr uint32_t kModeConfigurable = U2MODEbits.IREN.mask | U2MODEbits.RTSMD.mask | U2MODEbits.UEN.mask |
                                       U2MODEbits.WAKE.mask | U2MODEbits.LPBACK.mask | U2MODEbits.RXINV.mask;
constexpr uint32_t kModeLineControl = U2MODEbits.PDSEL.mask | U2MODEbits.STSEL.mask;
constexpr uint32_t kBrgMax = U2BRGbits.BRG.mask;

// DCHxCON, DCHxECON, DCHxINT fields.
constexpr uint32_t kChen = DCH1CONbits.CHEN.mask;
constexpr uint32_t kChbusy = DCH1CONbits.CHBUSY.mask;
constexpr uint32_t kChconOptions = DCH1CONbits.CHCHNS.mask | DCH1CONbits.CHAED.mask |
                                   DCH1CONbits.CHCHN.mask | DCH1CONbits.CHAEN.mask;
constexpr uint32_t kChpriMask = DCH1CONbits.CHPRI.mask;
constexpr uint32_t kPaten = DCH1ECONbits.PATEN.mask;
// The channel's eight flags (CHERIF .. CHSDIF) and their enables (CHERIE .. CHSDIE).
constexpr uint32_t kIntFlags = 0xFFu << DCH1INTbits.CHERIF.first;
constexpr unsigned kIntEnableShift = DCH1INTbits.CHERIE.first - DCH1INTbits.CHERIF.first;
constexpr uint32_t kIntEnables = kIntFlags << kIntEnableShift;
constexpr uint32_t kDmaconOn = DMACONbits.ON.mask;

// The divisor for `clocks_per_bit` clocks a bit, rounded to nearest; U2BRG is one less.
uint32_t brg_for(uint32_t source_clock, uint32_t data_rate, uint32_t clocks_per_bit) {
  const uint64_t per_bit = static_cast<uint64_t>(data_rate) * clocks_per_bit;
  uint64_t divisor = (static_cast<uint64_t>(source_clock) + per_bit / 2) / per_bit;
  if (divisor < 1) divisor = 1;
  if (divisor > kBrgMax + 1) divisor = kBrgMax + 1;
  return static_cast<uint32_t>(divisor - 1);
}

uint32_t rate_error(uint32_t source_clock, uint32_t brg, uint32_t clocks_per_bit, uint32_t rate) {
  const uint64_t actual = source_clock / (static_cast<uint64_t>(brg + 1) * clocks_per_bit);
  return static_cast<uint32_t>(actual > rate ? actual - rate : rate - actual);
}

}  // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// UART

void UARTConfigure(UART_MODULE id, uint32_t flags) {
  (void)id;
  U2MODE = (U2MODE & ~kModeConfigurable) | (flags & kModeConfigurable);
}

void UARTSetLineControl(UART_MODULE id, uint32_t mode) {
  (void)id;
  U2MODE = (U2MODE & ~kModeLineControl) | (mode & kModeLineControl);
}

void UARTSetDataRate(UART_MODULE id, uint32_t source_clock, uint32_t data_rate) {
  (void)id;
  if (data_rate == 0) return;
  const uint32_t standard = brg_for(source_clock, data_rate, 16);
  const uint32_t high = brg_for(source_clock, data_rate, 4);
  const bool use_high = rate_error(source_clock, high, 4, data_rate) <
                        rate_error(source_clock, standard, 16, data_rate);
  if (use_high) {
    U2MODESET = U2MODEbits.BRGH.mask;
    U2BRG = high;
  } else {
    U2MODECLR = U2MODEbits.BRGH.mask;
    U2BRG = standard;
  }
}

uint32_t UARTGetDataRate(UART_MODULE id, uint32_t source_clock) {
  (void)id;
  const uint32_t clocks_per_bit = (U2MODE & U2MODEbits.BRGH.mask) ? 4u : 16u;
  return static_cast<uint32_t>(source_clock / (static_cast<uint64_t>(U2BRG + 1) * clocks_per_bit));
}

void UARTEnable(UART_MODULE id, uint32_t mode) {
  (void)id;
  const uint32_t sta = ((mode & UART_RX) ? U2STAbits.URXEN.mask : 0u) |
                       ((mode & UART_TX) ? U2STAbits.UTXEN.mask : 0u);
  if (mode & UART_ENABLE) {
    if (mode & UART_PERIPHERAL) U2MODESET = U2MODEbits.ON.mask;
    if (sta != 0) U2STASET = sta;
  } else {
    if (sta != 0) U2STACLR = sta;
    if (mode & UART_PERIPHERAL) U2MODECLR = U2MODEbits.ON.mask;
  }
}

// The console: what the C library's printf sends, one byte at a time, once the transmitter has
// sent everything before it.
void kestrel_console_putc(char c) {
  while (!UARTTransmissionHasCompleted(UART2)) {
  }
  UARTSendDataByte(UART2, static_cast<uint8_t>(c));
}

#if defined(KESTREL_HOST)
// On the board, the firmware's printf formats into a bounded buffer and sends through the same
// character output as on the chip. A longer result is cut at the buffer's end.
int kestrel_console_printf(const char* format, ...) {
  char text[KESTREL_CONSOLE_LINE];
  va_list args;
  va_start(args, format);
  const int length = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (length < 0) return length;
  const int sent = length < static_cast<int>(sizeof text) ? length : static_cast<int>(sizeof text) - 1;
  for (int i = 0; i < sent; ++i) kestrel_console_putc(text[i]);
  return sent;
}
#endif

// ---------------------------------------------------------------------------------------------
// DMA

void DmaChnOpen(DmaChannel chn, DmaChannelPri pri, uint32_t flags) {
  (void)chn;
  DMACONSET = kDmaconOn;
  DCH1CONCLR = kChen;
  while (DCH1CON & kChbusy) {
  }
  DCH1ECON = (flags & DMA_OPEN_MATCH) ? kPaten : 0u;
  DCH1INTCLR = kIntFlags | kIntEnables;
  IFS1CLR = IFS1bits.DMA1IF.mask;
  DCH1CON = (flags & kChconOptions) | (static_cast<uint32_t>(pri) & kChpriMask);
  if (flags & DMA_OPEN_ENABLE) DCH1CONSET = kChen;
}

void DmaChnWriteEventControlFlags(DmaChannel chn, uint32_t flags) {
  (void)chn;
  DCH1ECON = flags;
}

void DmaChnSetTxfer(DmaChannel chn, const volatile void* src, volatile void* dst, int src_size,
                    int dst_size, int cell_size) {
  (void)chn;
  DCH1SSA = kestrel_dma_physical_address(src, static_cast<uint32_t>(src_size));
  DCH1DSA = kestrel_dma_physical_address(dst, static_cast<uint32_t>(dst_size));
  // The size registers are 16 bits wide; 0 stands for 65536.
  DCH1SSIZ = static_cast<uint32_t>(src_size) & 0xFFFFu;
  DCH1DSIZ = static_cast<uint32_t>(dst_size) & 0xFFFFu;
  DCH1CSIZ = static_cast<uint32_t>(cell_size) & 0xFFFFu;
}

void DmaChnSetEvEnableFlags(DmaChannel chn, uint32_t flags) {
  (void)chn;
  DCH1INTSET = (flags & kIntFlags) << kIntEnableShift;
}

void DmaChnSetMatchPattern(DmaChannel chn, uint32_t pattern) {
  (void)chn;
  DCH1DAT = pattern;
}

void DmaChnEnable(DmaChannel chn) {
  (void)chn;
  DCH1CONSET = kChen;
}

void DmaChnDisable(DmaChannel chn) {
  (void)chn;
  DCH1CONCLR = kChen;
}

uint32_t DmaChnGetEvFlags(DmaChannel chn) {
  (void)chn;
  return DCH1INT & kIntFlags;
}

void DmaChnClrEvFlags(DmaChannel chn, uint32_t flags) {
  (void)chn;
  DCH1INTCLR = flags & kIntFlags;
}
}
