// ventaro: runs a fan at a fixed PWM duty, measures its speed from the tachometer and shows
// speed, set point and gains on the panel; a line typed on the serial terminal sets the set
// point. No control law reads the set point or the gains: the drive keeps the duty initOC gives
// it for the life of the image.
//
// The road of one tachometer edge: the falling edge on RPB13 latches Timer 2 into input
// capture 1; IC1Int takes the interval to the previous edge, turns it into rpm and raises
// freq_update; at its next 200 ms refresh protothread_lcd erases the old value and writes the
// new one.
#include <stdio.h>

#include "fan_main.h"
#include "platform.h"
#include "pt_kestrel_1_2.h"
#include "pt_serial.h"
#include "tft_gfx.h"
#include "tft_master.h"

KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFD9, 0xFFF9FFD9, 0xFFFFFFFF);

namespace {

constexpr uint16_t kBlack = 0x0000;
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kYellow = 0xFFE0;

// Values are written at size 2: 12 x 16 pixels a character.
constexpr uint8_t kTextSize = 2;
constexpr int16_t kEraseHeight = 14;
constexpr int16_t kEraseRadius = 1;

struct Label {
  int16_t x;
  int16_t y;
  const char* text;
};
constexpr Label kLabels[] = {
    {0, 0, "RPM Actual"}, {150, 0, "RPM Set Point"}, {0, 45, "Kp"}, {0, 90, "Ki"}, {0, 135, "Kd"},
};

// Erases the value's box and writes value with two decimals at (x, y). The text is formatted
// with the size of buffer: a value too long for it is cut, never written past its end.
void draw_value(int16_t x, int16_t y, int16_t erase_width, float value) {
  tft_fillRoundRect(x, y, erase_width, kEraseHeight, kEraseRadius, kBlack);
  tft_setCursor(x, y);
  tft_setTextColor(kYellow);
  tft_setTextSize(kTextSize);
  snprintf(buffer, sizeof buffer, "%.2f", static_cast<double>(value));
  tft_writeString(buffer);
}

}  // namespace

extern "C" {

int32_t time1;
int32_t time2;
int32_t period;
int32_t prev_period;
volatile float freq;
volatile char freq_update = 1;

float freq_sp = 1000.0f;
float kp = 1.0f;
float ki = 0.5f;
float kd = 1.5f;
char freq_sp_update = 1;
char kp_update = 1;
char ki_update = 1;
char kd_update = 1;

char buffer[30];
char command[33];

struct pt pt_control;
struct pt pt_lcd;
struct pt pt_uart;
struct pt pt_input;

void ic_setup(void) {
  IC1R = 3;  // IC1 from RPB13

  // Timer 2: off, 1:256, peripheral clock, 16-bit; free-running 0..65535; on.
  T2CON = 0x70;
  TMR2 = 0;
  PR2 = 0xFFFF;
  T2CONSET = 0x8000;

  // Module on, time base Timer 2, 16-bit captures, interrupt on every capture, every falling edge.
  IC1CON = 0x8082;

  // IC1 interrupt: flag cleared, priority 2, sub-priority 0, enabled.
  IFS0CLR = 0x40;
  IPC1CLR = 0x1C00;
  IPC1SET = 0x800;
  IPC1CLR = 0x300;
  IPC1SET = 0;
  IEC0CLR = 0x40;
  IEC0SET = 0x40;
}

void initOC(void) {
  OC1RS = 4250;
  OC1R = 4250;
  OC1CON = 0x800E;  // on, time base Timer 3, PWM without fault input
  RPB7R = 5;        // OC1 drives RPB7

  // Timer 3: off, 1:1, peripheral clock, 16-bit; period PR3 + 1 = 5001 cycles; on.
  T3CON = 0;
  TMR3 = 0;
  PR3 = 5000;
  T3CONSET = 0x8000;
}

char protothread_control(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 10);
  }
  PT_END(pt);
}

char protothread_lcd(struct pt* pt) {
  PT_BEGIN(pt);
  for (const Label& label : kLabels) {
    tft_setCursor(label.x, label.y);
    tft_setTextColor(kWhite);
    tft_setTextSize(kTextSize);
    tft_writeString(label.text);
  }
  while (1) {
    PT_YIELD_MSEC(pt, 200);
    if (freq_update) {
      draw_value(0, 20, 100, freq);
      freq_update = 0;
    }
    draw_value(150, 20, 100, freq_sp);  // whatever freq_sp_update holds
    freq_sp_update = 0;
    if (kp_update) {
      draw_value(0, 65, 50, kp);
      kp_update = 0;
    }
    if (ki_update) {
      draw_value(0, 110, 50, ki);
      ki_update = 0;
    }
    if (kd_update) {
      draw_value(0, 160, 50, kd);
      kd_update = 0;
    }
  }
  PT_END(pt);
}

char protothread_uart(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_SPAWN(pt, &pt_input, PT_GetSerialBuffer(&pt_input));
    {
      float float_in;
      // The first word is ignored; a line whose second field is missing or no number assigns
      // nothing to float_in and leaves the set point as it is.
      const int fields = sscanf(PT_term_buffer, "%s %f", command, &float_in);
      tft_fillRoundRect(200, 200, 50, 50, 1, kYellow);  // the line marker, for every line
      if (fields == 2 && freq_sp != float_in) {          // a NaN always differs
        tft_fillRoundRect(150, 150, 50, 50, 1, kYellow);  // the set-point marker
        freq_sp = float_in;
        freq_sp_update = 1;
      }
    }
    PT_YIELD_MSEC(pt, 50);
  }
  PT_END(pt);
}

}  // extern "C"

KESTREL_ISR(IC1Int, 5, 2) {
  int32_t captures[32];
  captures[0] = time2;  // never used: the interrupt follows a capture, so one is waiting
  prev_period = period;
  ReadCapture1(captures);
  time1 = captures[0];  // the oldest capture; any later ones are dropped
  period = time1 - time2;
  time2 = time1;
  if (period > 0) {
    float f = 40000000.0f / (static_cast<float>(period) * 256.0f);
    f = f * 60.0f;
    if (f < 400.0f) f = 0.0f;
    freq = f;
  }
  if (prev_period != period) freq_update = 1;
  IFS0CLR = 0x40;  // acknowledge IC1IF last
}

int main(void) {
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  initOC();
  ic_setup();
  PT_INIT(&pt_control);
  PT_INIT(&pt_lcd);
  PT_INIT(&pt_uart);
  tft_init_hw();
  tft_begin();
  tft_setRotation(3);
  tft_fillScreen(0);
  while (1) {
    protothread_control(&pt_control);
    protothread_lcd(&pt_lcd);
    protothread_uart(&pt_uart);
  }
}
