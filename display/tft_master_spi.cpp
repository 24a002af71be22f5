// The display driver over SPI channel 1: an ILI9341 panel at 20 MHz, 16 bits per pixel.
//
// Commands and parameter bytes go as 8-bit frames, coordinates and pixel colours as 16-bit
// frames, most significant bit first. The channel rests in 16-bit frames; each 8-bit transfer
// switches to 8-bit frames for its one byte and back. Lines and rectangles are clipped at the
// right and bottom edges only: a start left of or above the panel is sent as its 16-bit two's
// complement.
#include "tft_master.h"

#include "platform.h"

extern "C" {

uint16_t _width;
uint16_t _height;

}  // extern "C"

namespace {

// Port B lines of the panel, for LATBSET / LATBCLR.
constexpr uint32_t kDcBit = 1u << 0;     // RB0: D/C, low = command
constexpr uint32_t kCsBit = 1u << 1;     // RB1: CS, active low
constexpr uint32_t kResetBit = 1u << 2;  // RB2: RESET, active low

constexpr uint32_t kMode16Bit = 0x400u;  // SPI1CON.MODE16

// SDO1 onto RB11 (RPB11R output function code).
constexpr uint32_t kRpb11Sdo1 = 3;

// Controller commands.
constexpr uint8_t kColumnAddressSet = 0x2A;
constexpr uint8_t kPageAddressSet = 0x2B;
constexpr uint8_t kMemoryWrite = 0x2C;
constexpr uint8_t kMemoryAccessControl = 0x36;
constexpr uint8_t kSleepOut = 0x11;
constexpr uint8_t kDisplayOn = 0x29;

// The fixed waits of tft_drawPixel, in no-op instructions, after which a frame has left the
// channel: an 8-bit frame takes 0.4 us and a 16-bit frame 0.8 us at 20 MHz, a no-op at least
// one 25 ns cycle.
constexpr int kWaitAfterFirstCommand = 15;
constexpr int kWaitAfterCommand = 23;
constexpr int kWaitAfterWord = 40;


// The start-up sequence: each entry is the command, the number of parameter bytes, and the
// bytes, in the order the controller receives them.
constexpr uint8_t kStartup[] = {
    0xEF, 3, 0x03, 0x80, 0x02,
    0xCF, 3, 0x00, 0xC1, 0x30,                    // power control B
    0xED, 4, 0x64, 0x03, 0x12, 0x81,              // power-on sequence control
    0xE8, 3, 0x85, 0x00, 0x78,                    // driver timing control A
    0xCB, 5, 0x39, 0x2C, 0x00, 0x34, 0x02,        // power control A
    0xF7, 1, 0x20,                                // pump ratio control
    0xEA, 2, 0x00, 0x00,                          // driver timing control B
    0xC0, 1, 0x23,                                // power control 1
    0xC1, 1, 0x10,                                // power control 2
    0xC5, 2, 0x3E, 0x28,                          // VCOM control 1
    0xC7, 1, 0x86,                                // VCOM control 2
    0x36, 1, 0x48,                                // memory access control (rotation 0)
    0x3A, 1, 0x55,                                // pixel format: 16 bits per pixel
    0xB1, 2, 0x00, 0x18,                          // frame rate control
    0xB6, 3, 0x08, 0x82, 0x27,                    // display function control
    0xF2, 1, 0x00,                                // 3-gamma function off
    0x26, 1, 0x01,                                // gamma curve 1
    0xE0, 15, 0x0F, 0x31, 0x2B, 0x0C, 0x0E, 0x08, 0x4E, 0xF1, 0x37, 0x07, 0x10, 0x03, 0x0E,
    0x09, 0x00,                                   // positive gamma correction
    0xE1, 15, 0x00, 0x0E, 0x14, 0x03, 0x11, 0x07, 0x31, 0xC1, 0x48, 0x08, 0x0F, 0x0C, 0x31,
    0x36, 0x0F,                                   // negative gamma correction
};

inline void dc_command(void) { LATBCLR = kDcBit; }
inline void dc_data(void) { LATBSET = kDcBit; }
inline void cs_low(void) { LATBCLR = kCsBit; }
inline void cs_high(void) { LATBSET = kCsBit; }

inline void wait_nops(int count) {
  for (int i = 0; i < count; i++) {
    kestrel_nop();
  }
}

inline void wait_transmit_buffer_empty(void) {
  while (!SPI1STATbits.SPITBE) {
  }
}

inline void wait_not_busy(void) {
  while (SPI1STATbits.SPIBUSY) {
  }
}

// The pixels of a window already opened, in one chip-select frame.
void stream_pixels(int16_t count, uint16_t color) {
  dc_data();
  cs_low();
  while (count > 0) {
    tft_spiwrite16(color);
    count = static_cast<int16_t>(count - 1);
  }
  cs_high();
}

}  // namespace

extern "C" {

void Mode16(void) { SPI1CONSET = kMode16Bit; }
void Mode8(void) { SPI1CONCLR = kMode16Bit; }

void tft_spiwrite8(uint8_t c) {
  Mode8();
  wait_transmit_buffer_empty();
  SPI1BUF = c;
  wait_not_busy();
  Mode16();
}

void tft_spiwrite16(uint16_t c) {
  wait_transmit_buffer_empty();
  SPI1BUF = c;
  wait_not_busy();
}

void tft_spiwrite(uint8_t c) {
  wait_transmit_buffer_empty();
  SPI1BUF = c;
  wait_not_busy();
}

void tft_writecommand(uint8_t c) {
  dc_command();
  cs_low();
  tft_spiwrite8(c);
  cs_high();
}

void tft_writecommand16(uint16_t c) {
  dc_command();
  cs_low();
  tft_spiwrite16(c);
  cs_high();
}

void tft_writedata(uint8_t c) {
  dc_data();
  cs_low();
  tft_spiwrite8(c);
  cs_high();
}

void tft_writedata16(uint16_t c) {
  dc_data();
  cs_low();
  tft_spiwrite16(c);
  cs_high();
}

void tft_pushColor(uint16_t color) {
  dc_data();
  cs_low();
  tft_spiwrite16(color);
  cs_high();
}

void tft_init_hw(void) {
  _width = 240;
  _height = 320;
  RPB11R = kRpb11Sdo1;
}

void tft_begin(void) {
  TRISBbits.TRISB2 = 0;
  LATBCLR = kResetBit;

  TRISBbits.TRISB0 = 0;
  TRISBbits.TRISB1 = 0;
  dc_command();
  cs_high();

  SpiChnOpen(SPI_CHANNEL1, SPI_OPEN_ON | SPI_OPEN_MSTEN | SPI_OPEN_CKE_REV | SPI_OPEN_DISSDI, 2);

  LATBSET = kResetBit;
  delay_ms(5);
  LATBCLR = kResetBit;
  delay_ms(20);
  LATBSET = kResetBit;
  delay_ms(150);

  for (unsigned i = 0; i < sizeof kStartup;) {
    tft_writecommand(kStartup[i]);
    const unsigned count = kStartup[i + 1];
    for (unsigned k = 0; k < count; k++) {
      tft_writedata(kStartup[i + 2 + k]);
    }
    i += 2 + count;
  }
  tft_writecommand(kSleepOut);
  delay_ms(120);
  tft_writecommand(kDisplayOn);

  Mode16();
}

void tft_setAddrWindow(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1) {
  tft_writecommand(kColumnAddressSet);
  tft_writedata16(x0);
  tft_writedata16(x1);
  tft_writecommand(kPageAddressSet);
  tft_writedata16(y0);
  tft_writedata16(y1);
  tft_writecommand(kMemoryWrite);
}

void tft_drawPixel(int16_t x, int16_t y, uint16_t color) {
  if (x < 0 || x >= _width || y < 0 || y >= _height) {
    return;
  }
  dc_command();
  cs_low();
  Mode8();
  wait_transmit_buffer_empty();
  SPI1BUF = kColumnAddressSet;
  wait_nops(kWaitAfterFirstCommand);
  Mode16();
  cs_high();

  dc_data();
  cs_low();
  SPI1BUF = static_cast<uint16_t>(x);
  wait_nops(kWaitAfterWord);
  cs_high();
  cs_low();
  SPI1BUF = static_cast<uint16_t>(x + 1);
  wait_nops(kWaitAfterWord);
  cs_high();

  dc_command();
  cs_low();
  Mode8();
  SPI1BUF = kPageAddressSet;
  wait_nops(kWaitAfterCommand);
  Mode16();
  cs_high();

  dc_data();
  cs_low();
  SPI1BUF = static_cast<uint16_t>(y);
  wait_nops(kWaitAfterWord);
  cs_high();
  cs_low();
  SPI1BUF = static_cast<uint16_t>(y + 1);
  wait_nops(kWaitAfterWord);
  cs_high();

  dc_command();
  cs_low();
  Mode8();
  SPI1BUF = kMemoryWrite;
  wait_nops(kWaitAfterCommand);
  Mode16();
  cs_high();

  dc_data();
  cs_low();
  SPI1BUF = color;
  wait_nops(kWaitAfterWord);
  cs_high();
}

void tft_drawFastVLine(int16_t x, int16_t y, int16_t h, uint16_t color) {
  // Negative lengths draw nothing (the count below would otherwise run down through the wrap).
  if (h < 0) {
    return;
  }
  if (x >= _width || y >= _height) {
    return;
  }
  if (y + h - 1 >= _height) {
    h = static_cast<int16_t>(_height - y);
  }
  tft_setAddrWindow(static_cast<uint16_t>(x), static_cast<uint16_t>(y), static_cast<uint16_t>(x),
                    static_cast<uint16_t>(y + h - 1));
  stream_pixels(h, color);
}

void tft_drawFastHLine(int16_t x, int16_t y, int16_t w, uint16_t color) {
  if (w < 0) {
    return;
  }
  if (x >= _width || y >= _height) {
    return;
  }
  if (x + w - 1 >= _width) {
    w = static_cast<int16_t>(_width - x);
  }
  tft_setAddrWindow(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                    static_cast<uint16_t>(x + w - 1), static_cast<uint16_t>(y));
  stream_pixels(w, color);
}

void tft_fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t color) {
  if (x >= _width || y >= _height) {
    return;
  }
  if (x + w - 1 >= _width) {
    w = static_cast<int16_t>(_width - x);
  }
  if (y + h - 1 >= _height) {
    h = static_cast<int16_t>(_height - y);
  }
  tft_setAddrWindow(static_cast<uint16_t>(x), static_cast<uint16_t>(y),
                    static_cast<uint16_t>(x + w - 1), static_cast<uint16_t>(y + h - 1));
  dc_data();
  cs_low();
  for (int16_t row = h; row > 0; row = static_cast<int16_t>(row - 1)) {
    for (int16_t col = w; col > 0; col = static_cast<int16_t>(col - 1)) {
      tft_spiwrite16(color);
    }
  }
  cs_high();
}

void tft_fillScreen(uint16_t color) {
  tft_fillRect(0, 0, static_cast<int16_t>(_width), static_cast<int16_t>(_height), color);
}

void tft_setRotation(uint8_t m) {
  tft_writecommand(kMemoryAccessControl);
  const uint8_t r = static_cast<uint8_t>(m % 4);
  switch (r) {
    case 0:
      tft_writedata(0x48);  // column order reversed, BGR
      _width = 240;
      _height = 320;
      break;
    case 1:
      tft_writedata(0x28);  // rows and columns exchanged, BGR
      _width = 320;
      _height = 240;
      break;
    case 2:
      tft_writedata(0x88);  // row order reversed, BGR
      _width = 240;
      _height = 320;
      break;
    default:
      tft_writedata(0xE8);  // both orders reversed, exchanged, BGR
      _width = 320;
      _height = 240;
      break;
  }
}

uint16_t tft_color565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}


}  // extern "C"
