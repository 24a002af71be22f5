// The display driver interface for the ILI9341 panel, offered by both drivers:
//   tft_master_spi.cpp       SPI channel 1 (ventaro, corvale)
//   tft_master_parallel.cpp  8-bit parallel bus (hopwick), built with TFT_PARALLEL=1
//
// Coordinates and lengths are signed 16-bit pixels, origin at the top-left corner of the panel
// in its current rotation; colours are RGB565, sent to the controller unchanged. The driver
// keeps no picture: every call streams straight into the controller's memory.
#pragma once

#include <stdint.h>

#ifndef TFT_PARALLEL
#define TFT_PARALLEL 0
#endif

extern "C" {

// ---- Shared by both drivers ----------------------------------------------------------------

// Panel size in the current rotation (240 x 320 after tft_init_hw).
extern uint16_t _width;
extern uint16_t _height;

// Prepares the pins and sets the panel size; sends nothing to the panel.
void tft_init_hw(void);
// Sets up the bus, resets the controller and sends its start-up sequence.
void tft_begin(void);
// Turns the panel to orientation m mod 4 and sets _width and _height.
void tft_setRotation(uint8_t m);

// One pixel; nothing when (x, y) is off the panel.
void tft_drawPixel(int16_t x, int16_t y, uint16_t color);
// w pixels from (x, y) to the right; a negative w draws nothing.
void tft_drawFastHLine(int16_t x, int16_t y, int16_t w, uint16_t color);
// h pixels from (x, y) downwards; a negative h draws nothing.
void tft_drawFastVLine(int16_t x, int16_t y, int16_t h, uint16_t color);
// The w x h box whose top-left pixel is (x, y).
void tft_fillRect(int16_t x, int16_t y, int16_t w, int16_t h, uint16_t color);
void tft_fillScreen(uint16_t color);

// RGB565 from 8-bit channels: the top 5, 6 and 5 bits of r, g and b.
uint16_t tft_color565(uint8_t r, uint8_t g, uint8_t b);

// Busy waits on the core timer, which they reset to 0.
void delay_ms(uint32_t i);
void delay_us(uint32_t i);

#if !TFT_PARALLEL
// ---- SPI driver only -------------------------------------------------------------------------
//
// Wiring: D/C on RB0 (low = command), CS on RB1 (active low), RESET on RB2 (active low),
// SDO1 on RB11, SCK1 on its fixed pin; SDI1 is not used.

// SPI1 frame width: 16-bit (the resting width after tft_begin) or 8-bit.
void Mode16(void);
void Mode8(void);

// One frame on SPI1, returning once it has left the channel. tft_spiwrite8 sends a byte in an
// 8-bit frame and returns to 16-bit frames; the other two use the current width.
void tft_spiwrite8(uint8_t c);
void tft_spiwrite16(uint16_t c);
void tft_spiwrite(uint8_t c);

// One transfer in its own chip-select frame: a command (D/C low) or data (D/C high).
void tft_writecommand(uint8_t c);
void tft_writecommand16(uint16_t c);
void tft_writedata(uint8_t c);
void tft_writedata16(uint16_t c);

// Opens the controller's write window (x0, y0)-(x1, y1); pixel words then fill it row by row.
void tft_setAddrWindow(uint16_t x0, uint16_t y0, uint16_t x1, uint16_t y1);
// One pixel word into the open window.
void tft_pushColor(uint16_t color);
#else
// ---- Parallel driver only --------------------------------------------------------------------
//
// Wiring: D0-D5 on RB0-RB5, D6/D7 on RB7/RB8, RD on RB9, WR on RB10, CD on RB11 (low =
// command), CS on RB14, RST on RA2; control lines active low.

// Current rotation number 0-3 (0 after tft_init_hw).
extern uint8_t rotation;
// Controller family chosen by tft_begin_id: 0 ILI932x, 1 HX8347G, 2 ILI9341, 3 HX8357D,
// 0xFF an ID outside these.
extern uint8_t driver;

// Reset and start-up of the family with controller ID id (tft_begin is tft_begin_id(0x9341)).
void tft_begin_id(uint16_t id);
// Hardware reset pulse, then four zero bytes in command mode.
void tft_reset(void);
// Write window (x1, y1)-(x2, y2); sends no memory write.
void tft_setAddrWindow(int32_t x1, int32_t y1, int32_t x2, int32_t y2);
// Window end registers from _width and _height (sent after every line and rectangle).
void tft_setLR(void);
// Memory write of len pixels of one colour.
void tft_flood(uint16_t color, uint32_t len);
// Memory write of len colours from data; first != 0 sends the memory-write command first.
void tft_pushColors(uint16_t* data, uint8_t len, int first);
// Controller ID, read from the panel.
uint16_t tft_readID(void);
// Four data bytes read after register index r, the first in bits 31..24.
uint32_t tft_readReg(uint8_t r);
// Register r, then the low three bytes of d (10 us before each) or the four bytes of d.
void tft_writeRegister24(uint8_t r, uint32_t d);
void tft_writeRegister32(uint8_t r, uint32_t d);
#endif
}
