// The display driver over the 8-bit parallel bus (hopwick): the processor drives the bus bit by
// bit on port B, for controllers of the ILI932x, HX8347G, ILI9341 and HX8357D families.
//
// Bus: D0-D5 on RB0-RB5, D6 and D7 on RB7 and RB8 (RB6 is skipped), RD on RB9, WR on RB10, CD
// on RB11 (low = command or register index), CS on RB14, RST on RA2; control lines active low
// and high at rest. A byte is put on the data pins by one write of LATB that keeps every other
// port B bit as read from the pins, and taken by the rising edge of WR. Control lines are only
// switched through LATBSET/LATBCLR (LATASET/LATACLR for RST) with their single bit.
//
// Lines are clipped at all four edges; rectangles at the right and bottom, and a rectangle of
// zero or negative width or height draws nothing. Nothing yields and nothing takes a lock: in
// hopwick the game keeps its interrupt-time drawing apart from the main loop's.
#include "platform.h"
#include "tft_master.h"

extern "C" {

uint16_t _width;
uint16_t _height;
uint8_t rotation;
uint8_t driver;

}  // extern "C"

namespace {

// Port B: the data pins and the control lines, for LATBSET / LATBCLR.
constexpr uint32_t kDataPins = 0x01BFu;
constexpr uint32_t kKeepOnByteWrite = 0xFE40u;  // RB6 and RB9..RB15 as read from the pins
constexpr uint32_t kRd = 1u << 9;
constexpr uint32_t kWr = 1u << 10;
constexpr uint32_t kCd = 1u << 11;
constexpr uint32_t kCs = 1u << 14;
constexpr uint32_t kControlAndRb2 = 0x4E04u;
constexpr uint32_t kRst = 1u << 2;  // RA2

constexpr uint32_t kFillCount = 0x12C00u;  // 240 x 320 pixels, whatever the rotation

// Controller families, as `driver` holds them.
constexpr uint8_t kIli932x = 0;
constexpr uint8_t kHx8347g = 1;
constexpr uint8_t kIli9341 = 2;
constexpr uint8_t kHx8357d = 3;
constexpr uint8_t kUnknown = 0xFF;

constexpr uint8_t kMemoryWrite = 0x2C;
constexpr uint8_t kColumnAddressSet = 0x2A;
constexpr uint8_t kPageAddressSet = 0x2B;


// The no-ops RD stays low before the data pins are read.
constexpr int kReadWait = 16;

// ILI932x start-up: (register, value) pairs; register 0x00FF is a wait of value ms.
constexpr uint16_t ILI932x_regValues[] = {
    0x0000, 0x0001, 0x00FF, 50,     0x0001, 0x0100, 0x0002, 0x0700, 0x0003, 0x1030,
    0x0004, 0x0000, 0x0008, 0x0202, 0x0009, 0x0000, 0x000A, 0x0000, 0x000C, 0x0000,
    0x000D, 0x0000, 0x000F, 0x0000, 0x0010, 0x0000, 0x0011, 0x0007, 0x0012, 0x0000,
    0x0013, 0x0000, 0x00FF, 200,    0x0010, 0x1690, 0x0011, 0x0227, 0x00FF, 50,
    0x0012, 0x001A, 0x00FF, 50,     0x0013, 0x1800, 0x0029, 0x002A, 0x00FF, 50,
    0x0030, 0x0000, 0x0031, 0x0000, 0x0032, 0x0000, 0x0035, 0x0206, 0x0036, 0x0808,
    0x0037, 0x0007, 0x0038, 0x0201, 0x0039, 0x0000, 0x003C, 0x0000, 0x003D, 0x0000,
    0x0020, 0x0000, 0x0021, 0x0000, 0x0050, 0x0000, 0x0051, 0x00EF, 0x0052, 0x0000,
    0x0053, 0x013F, 0x0060, 0xA700, 0x0061, 0x0003, 0x006A, 0x0000, 0x0090, 0x0010,
    0x0092, 0x0000, 0x0093, 0x0003, 0x0095, 0x1100, 0x0097, 0x0000, 0x0098, 0x0000,
    0x0007, 0x0133,
};
static_assert(sizeof ILI932x_regValues / sizeof ILI932x_regValues[0] == 102);

// HX8347G start-up: (register, value) pairs; register 0xFF is a wait of value ms.
constexpr uint8_t HX8347G_regValues[] = {
    0x2E, 0x89, 0x29, 0x8F, 0x2B, 0x02, 0xE2, 0x00, 0xE4, 0x01, 0xE5, 0x10, 0xE6, 0x01,
    0xE7, 0x10, 0xE8, 0x70, 0xF2, 0x00, 0xEA, 0x00, 0xEB, 0x20, 0xEC, 0x3C, 0xED, 0xC8,
    0xE9, 0x38, 0xF1, 0x01, 0x1B, 0x1A, 0x1A, 0x02, 0x24, 0x61, 0x25, 0x5C, 0x18, 0x36,
    0x19, 0x01, 0x1F, 0x88, 0xFF, 5,    0x1F, 0x80, 0xFF, 5,    0x1F, 0x90, 0xFF, 5,
    0x1F, 0xD4, 0xFF, 5,    0x17, 0x05, 0x36, 0x09, 0x28, 0x38, 0xFF, 40,   0x28, 0x3C,
    0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0x05, 0xEF, 0x06, 0x00, 0x07, 0x00, 0x08, 0x01,
    0x09, 0x3F,
};
static_assert(sizeof HX8347G_regValues == 86);

// HX8357D start-up: records of command, count n, n parameter bytes; command 0xFF is a wait of
// n ms with no parameters.
constexpr uint8_t HX8357D_regValues[] = {
    0x01, 0,                                            // software reset
    0xB9, 3, 0xFF, 0x83, 0x57,                          // enable extension commands
    0xFF, 250,
    0xB3, 4, 0x00, 0x00, 0x06, 0x06,                    // RGB interface
    0xB6, 1, 0x25,                                      // VCOM
    0xB0, 1, 0x68,                                      // oscillator
    0xCC, 1, 0x05,                                      // panel
    0xB1, 6, 0x00, 0x15, 0x1C, 0x1C, 0x83, 0xAA,        // power
    0xC0, 6, 0x50, 0x50, 0x01, 0x3C, 0x1E, 0x08,        // source timing
    0xB4, 7, 0x02, 0x40, 0x00, 0x2A, 0x2A, 0x0D, 0x78,  // display cycle
    0x3A, 1, 0x55,                                      // 16 bits per pixel
    0x36, 1, 0xC0,                                      // memory access control
    0x35, 1, 0x00,                                      // tearing effect on
    0x44, 2, 0x00, 0x02,                                // tearing scan line
    0x11, 0,                                            // sleep out
    0xFF, 150,
    0x29, 0,                                            // display on
    0xFF, 50,
};
static_assert(sizeof HX8357D_regValues == 70);

// Memory access control or entry mode per rotation 0..3, by family.
constexpr uint16_t kIli932xEntryMode[4] = {0x1030, 0x1028, 0x1000, 0x1018};
constexpr uint8_t kHx8347gRotation[4] = {0x00, 0x60, 0xC0, 0xA0};
constexpr uint8_t kIli9341Rotation[4] = {0x88, 0xE8, 0x48, 0x28};
constexpr uint8_t kHx8357dRotation[4] = {0xC0, 0xA0, 0x00, 0x60};
// ILI932x fill start corner (x, y) per rotation.
constexpr uint16_t kIli932xCorner[4][2] = {{0x0000, 0x0000}, {0x00EF, 0x0000},
                                           {0x00EF, 0x013F}, {0x0000, 0x013F}};

// ---- Bus primitives --------------------------------------------------------------------------

inline void cs_low(void) { LATBCLR = kCs; }
inline void cs_high(void) { LATBSET = kCs; }
inline void cd_command(void) {
  LATBCLR = kCd;
  kestrel_nop();
}
inline void cd_data(void) {
  LATBSET = kCd;
  kestrel_nop();
}
inline void wr_strobe(void) {
  LATBCLR = kWr;
  LATBSET = kWr;
}
inline void write8(uint8_t d) {
  LATB = (PORTB & kKeepOnByteWrite) | (d & 0x3Fu) | ((static_cast<uint32_t>(d) << 1) & 0x180u);
  wr_strobe();
}
inline void read_direction(void) { TRISBSET = kDataPins; }
inline void write_direction(void) { TRISBCLR = kDataPins; }
inline uint8_t read8(void) {
  LATBCLR = kRd;
  for (int i = 0; i < kReadWait; i++) kestrel_nop();
  const uint8_t value =
      static_cast<uint8_t>((PORTB & 0x3Fu) | ((PORTB >> 1) & 0xC0u));
  LATBSET = kRd;
  return value;
}

inline void write_register8(uint8_t a, uint8_t d) {
  cd_command();
  write8(a);
  cd_data();
  write8(d);
}
inline void write_register16(uint16_t a, uint16_t d) {
  cd_command();
  write8(static_cast<uint8_t>(a >> 8));
  write8(static_cast<uint8_t>(a));
  cd_data();
  write8(static_cast<uint8_t>(d >> 8));
  write8(static_cast<uint8_t>(d));
}
inline void write_register_pair(uint8_t aH, uint8_t aL, uint16_t d) {
  write_register8(aH, static_cast<uint8_t>(d >> 8));
  write_register8(aL, static_cast<uint8_t>(d));
}

}  // namespace

extern "C" {


uint16_t tft_color565(uint8_t r, uint8_t g, uint8_t b) {
  return static_cast<uint16_t>(((r & 0xF8) << 8) | ((g & 0xFC) << 3) | (b >> 3));
}

void tft_init_hw(void) {
  LATBSET = kCs;
  LATBSET = kWr;
  LATBSET = kRd;
  LATBSET = kCd;
  LATASET = kRst;
  TRISBCLR = kControlAndRb2;
  ANSELBCLR = kControlAndRb2;
  TRISACLR = kRst;
  TRISBCLR = kDataPins;
  rotation = 0;
  _width = 240;
  _height = 320;
}

void tft_reset(void) {
  LATBSET = kCs;
  LATBSET = kWr;
  LATBSET = kRd;
  LATACLR = kRst;
  delay_ms(2);
  LATASET = kRst;
  // Four zero bytes in command mode bring the bus in step.
  cs_low();
  cd_command();
  write8(0x00);
  for (int i = 0; i < 3; i++) wr_strobe();
  cs_high();
}

void tft_writeRegister32(uint8_t r, uint32_t d) {
  cs_low();
  cd_command();
  write8(r);
  cd_data();
  write8(static_cast<uint8_t>(d >> 24));
  write8(static_cast<uint8_t>(d >> 16));
  write8(static_cast<uint8_t>(d >> 8));
  write8(static_cast<uint8_t>(d));
  cs_high();
}

void tft_writeRegister24(uint8_t r, uint32_t d) {
  cs_low();
  cd_command();
  write8(r);
  cd_data();
  delay_us(10);
  write8(static_cast<uint8_t>(d >> 16));
  delay_us(10);
  write8(static_cast<uint8_t>(d >> 8));
  delay_us(10);
  write8(static_cast<uint8_t>(d));
  cs_high();
}

void tft_setAddrWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  cs_low();
  tft_writeRegister32(kColumnAddressSet, static_cast<uint32_t>((x1 << 16) | x2));
  tft_writeRegister32(kPageAddressSet, static_cast<uint32_t>((y1 << 16) | y2));
  cs_high();
}

void tft_setLR(void) {
  cs_low();
  write_register_pair(0x04, 0x05, static_cast<uint16_t>(_width - 1));
  write_register_pair(0x08, 0x09, static_cast<uint16_t>(_height - 1));
  cs_high();
}

void tft_flood(uint16_t color, uint32_t len) {
  const uint8_t hi = static_cast<uint8_t>(color >> 8);
  const uint8_t lo = static_cast<uint8_t>(color);
  cs_low();
  cd_command();
  write8(kMemoryWrite);
  cd_data();
  write8(hi);
  write8(lo);
  uint16_t blocks = static_cast<uint16_t>((len - 1) / 64);
  uint8_t rest = static_cast<uint8_t>((len - 1) & 63);
  if (hi == lo) {
    // The data pins already hold the byte: two bare strobes per pixel.
    while (blocks--) {
      for (int pass = 0; pass < 16; pass++) {
        wr_strobe();
        wr_strobe();
        wr_strobe();
        wr_strobe();
        wr_strobe();
        wr_strobe();
        wr_strobe();
        wr_strobe();
      }
    }
    while (rest--) {
      wr_strobe();
      wr_strobe();
    }
  } else {
    while (blocks--) {
      for (int pass = 0; pass < 16; pass++) {
        write8(hi);
        write8(lo);
        write8(hi);
        write8(lo);
        write8(hi);
        write8(lo);
        write8(hi);
        write8(lo);
      }
    }
    while (rest--) {
      write8(hi);
      write8(lo);
    }
  }
  cs_high();
}

void tft_setRotation(uint8_t x) {
  rotation = x & 3;
  cs_low();
  switch (driver) {
    case kIli932x:
      write_register16(0x0003, kIli932xEntryMode[rotation]);
      tft_setAddrWindow(0, 0, _width - 1, _height - 1);
      break;
    case kHx8347g:
      write_register8(0x16, kHx8347gRotation[rotation]);
      tft_setLR();
      break;
    case kIli9341:
      write_register8(0x36, kIli9341Rotation[rotation]);
      if (rotation == 0 || rotation == 2) {
        _width = 240;
        _height = 320;
      } else {
        _width = 320;
        _height = 240;
      }
      tft_setAddrWindow(0, 0, _width - 1, _height - 1);
      break;
    case kHx8357d:
      write_register8(0x36, kHx8357dRotation[rotation]);
      tft_setAddrWindow(0, 0, _width - 1, _height - 1);
      break;
    default:
      break;  // an unknown controller: the rotation is only stored, CS stays low
  }
}

void tft_begin_id(uint16_t id) {
  tft_reset();
  delay_ms(200);
  if (id == 0x9341) {
    driver = kIli9341;
    cs_low();
    write_register8(0x01, 0x00);  // software reset
    delay_ms(50);
    write_register8(0x28, 0x00);  // display off
    write_register8(0xC0, 0x23);  // power control 1
    write_register8(0xC1, 0x10);  // power control 2
    write_register16(0x00C5, 0x2B2B);  // VCOM control 1
    write_register8(0xC7, 0xC0);  // VCOM control 2
    write_register8(0x36, 0x48);  // memory access control
    write_register8(0x3A, 0x55);  // 16 bits per pixel
    write_register16(0x00B1, 0x001B);  // frame rate control
    write_register8(0xB7, 0x07);  // entry mode set
    write_register8(0x11, 0x00);  // sleep out
    delay_ms(150);
    write_register8(0x29, 0x00);  // display on
    delay_ms(500);
    tft_setAddrWindow(0, 0, 239, 319);
  } else if (id == 0x9325 || id == 0x9328) {
    driver = kIli932x;
    cs_low();
    for (unsigned i = 0; i < sizeof ILI932x_regValues / sizeof ILI932x_regValues[0]; i += 2) {
      const uint16_t a = ILI932x_regValues[i];
      const uint16_t d = ILI932x_regValues[i + 1];
      if (a == 0x00FF) {
        delay_ms(d);
      } else {
        write_register16(a, d);
      }
    }
    tft_setRotation(rotation);
    tft_setAddrWindow(0, 0, 239, 319);
  } else if (id == 0x8357) {
    driver = kHx8357d;
    cs_low();
    for (unsigned i = 0; i < sizeof HX8357D_regValues;) {
      const uint8_t command = HX8357D_regValues[i++];
      const uint8_t count = HX8357D_regValues[i++];
      if (command == 0xFF) {
        delay_ms(count);
        continue;
      }
      cs_low();
      cd_command();
      write8(command);
      cd_data();
      for (uint8_t k = 0; k < count; k++) write8(HX8357D_regValues[i++]);
      cs_high();
    }
  } else if (id == 0x7575) {
    driver = kHx8347g;
    cs_low();
    for (unsigned i = 0; i < sizeof HX8347G_regValues; i += 2) {
      const uint8_t a = HX8347G_regValues[i];
      const uint8_t d = HX8347G_regValues[i + 1];
      if (a == 0xFF) {
        delay_ms(d);
      } else {
        write_register8(a, d);
      }
    }
    tft_setRotation(rotation);
    tft_setLR();
  } else {
    driver = kUnknown;
  }
}

void tft_begin(void) { tft_begin_id(0x9341); }

void tft_drawFastHLine(int16_t x, int16_t y, int16_t length, uint16_t color) {
  int16_t x2;
  if (length <= 0 || y < 0 || y >= _height || x >= _width ||
      (x2 = static_cast<int16_t>(x + length - 1)) < 0) {
    return;
  }
  if (x < 0) {
    length = static_cast<int16_t>(length + x);
    x = 0;
  }
  if (x2 >= _width) {
    x2 = static_cast<int16_t>(_width - 1);
    length = static_cast<int16_t>(x2 - x + 1);
  }
  tft_setAddrWindow(x, y, x2, y);
  tft_flood(color, static_cast<uint32_t>(length));
  tft_setLR();
}

void tft_drawFastVLine(int16_t x, int16_t y, int16_t length, uint16_t color) {
  int16_t y2;
  if (length <= 0 || x < 0 || x >= _width || y >= _height ||
      (y2 = static_cast<int16_t>(y + length - 1)) < 0) {
    return;
  }
  if (y < 0) {
    length = static_cast<int16_t>(length + y);
    y = 0;
  }
  if (y2 >= _height) {
    y2 = static_cast<int16_t>(_height - 1);
    length = static_cast<int16_t>(y2 - y + 1);
  }
  tft_setAddrWindow(x, y, x, y2);
  tft_flood(color, static_cast<uint32_t>(length));
  tft_setLR();
}

void tft_fillRect(int16_t x1, int16_t y1, int16_t w, int16_t h, uint16_t fillcolor) {
  // An empty or inverted rectangle draws nothing (its pixel count would wrap in tft_flood).
  if (w <= 0 || h <= 0) return;
  if (x1 >= _width || y1 >= _height) return;
  if (x1 + w - 1 >= _width) w = static_cast<int16_t>(_width - x1);
  if (y1 + h - 1 >= _height) h = static_cast<int16_t>(_height - y1);
  tft_setAddrWindow(x1, y1, x1 + w - 1, y1 + h - 1);
  tft_flood(fillcolor, static_cast<uint32_t>(static_cast<int32_t>(w) * h));
  tft_setLR();
}

void tft_fillScreen(uint16_t color) {
  if (driver == kIli932x) {
    cs_low();
    write_register16(0x0020, kIli932xCorner[rotation & 3][0]);
    write_register16(0x0021, kIli932xCorner[rotation & 3][1]);
  } else if (driver == kHx8347g || driver == kIli9341 || driver == kHx8357d) {
    tft_setAddrWindow(0, 0, _width - 1, _height - 1);
  }
  tft_flood(color, kFillCount);
}

void tft_drawPixel(int16_t x, int16_t y, uint16_t color) {
  if (x < 0 || y < 0 || x >= _width || y >= _height) return;
  tft_setAddrWindow(x, y, _width - 1, _height - 1);
  cs_low();
  cd_command();
  write8(kMemoryWrite);
  cd_data();
  write8(static_cast<uint8_t>(color >> 8));
  write8(static_cast<uint8_t>(color));
  cs_high();
}

void tft_pushColors(uint16_t* data, uint8_t len, int first) {
  cs_low();
  if (first != 0) {
    cd_command();
    if (driver == kIli932x) write8(0x00);
    write8((driver == kIli9341 || driver == kHx8357d) ? kMemoryWrite : 0x22);
  }
  cd_data();
  for (uint8_t i = 0; i < len; i++) {
    write8(static_cast<uint8_t>(data[i] >> 8));
    write8(static_cast<uint8_t>(data[i]));
  }
  cs_high();
}

uint32_t tft_readReg(uint8_t r) {
  uint32_t id = 0;
  cs_low();
  cd_command();
  write8(r);
  read_direction();
  cd_data();
  delay_us(50);
  for (int i = 0; i < 4; i++) id = (id << 8) | read8();
  cs_high();
  write_direction();
  return id;
}

uint16_t tft_readID(void) {
  if (tft_readReg(0x04) == 0x8000) {
    tft_writeRegister24(0xB9, 0xFF8357);
    delay_ms(300);
    if (tft_readReg(0xD0) == 0x990000) return 0x8357;
  }
  const uint16_t id = static_cast<uint16_t>(tft_readReg(0xD3));
  if (id == 0x9341) return 0x9341;
  cs_low();
  cd_command();
  write8(0x00);
  write8(0x00);
  read_direction();
  cd_data();
  const uint8_t hi = read8();
  const uint8_t lo = read8();
  write_direction();
  cs_high();
  return static_cast<uint16_t>((hi << 8) | lo);
}

}  // extern "C"
