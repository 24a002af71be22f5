// corvale: a two-sensor servo tracker with a real-time clock, a battery gauge and sleep.
//
// The road of one cycle: every 100 ms protothread_timer reads the sensors on AN11 and AN5 and
// steps the tracker position by 20 when the first reading (plus 20) differs from the second by
// more than 10; the new pulse width goes to OC1RS and takes effect at the next 20 ms period of
// the servo output. It then reads the RTCC and redraws the fields whose values changed.
//
// The road of one sleep: a thread switches the gauge LEDs and RA0 off and calls
// PowerSaveSleep; the core sleeps with the peripheral clock stopped (the millisecond counter
// and the servo output stand still) until the RTCC alarm at the next ten-second boundary wakes
// it; RTCCInt acknowledges the alarm and the thread carries on with its next timed wait.
#include <stdio.h>

#include "adc_intf.h"
#include "platform.h"
#include "project_main.h"
#include "pt_kestrel_1_2.h"
#include "tft_gfx.h"
#include "tft_master.h"

// The secondary oscillator is on (FSOSCEN): the RTCC runs from it.
KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFF9, 0xFFF9FFD9, 0xFFFFFFFF);

namespace {

constexpr uint16_t kBlack = 0x0000;
constexpr uint16_t kWhite = 0xFFFF;
constexpr uint16_t kYellow = 0xFFE0;

constexpr uint32_t kLedRb8 = 0x0100;   // gauge position 1 (lowest)
constexpr uint32_t kLedRb9 = 0x0200;   // 2
constexpr uint32_t kLedRb10 = 0x0400;  // 3
constexpr uint32_t kLedRb5 = 0x0020;   // 4 (highest)
constexpr uint32_t kAwakeRa0 = 0x0001;

constexpr int kLowBattery = 700;

struct Label {
  int16_t x;
  int16_t y;
  const char* text;
};
constexpr Label kLabels[] = {
    {0, 30, "PWM period\n"},    {0, 60, "ADC value\n"},     {70, 60, "ADC value\n"},
    {0, 90, "Current Time\n"}, {0, 120, "Current Date\n"},
};

// A field: erased with a black box 14 pixels high, then the text of buffer at size 2 in yellow.
void draw_field(int16_t x, int16_t y, int16_t w) {
  tft_fillRoundRect(x, y, w, 14, 1, kBlack);
  tft_setCursor(x, y);
  tft_setTextColor(kYellow);
  tft_setTextSize(2);
  tft_writeString(buffer);
}

}  // namespace

extern "C" {

int32_t initial_time_num = 0x11000000;
int32_t initial_date_num = 0x17120805;
rtccTime initial_time;
rtccDate initial_date;

rtccTime current_time;
rtccTime prev_time;
rtccDate current_date;

int pwm_period = 2250;
int pwm = 0;
int pwm_prev = 0;
int adc0 = 0;
int adc1 = 0;
int adc0_prev = 0;
int adc1_prev = 0;
int diff = 0;
char buffer[30];

int battery_level = 0;

int time_till_night_mode = 1;
int night_mode_duration = 1;

struct pt pt_timer;
struct pt pt_battery_status;
struct pt pt_sleep;

void initOC(void) {
  OC1RS = 2500;
  OC1R = 2500;
  OC1CON = 0x800E;  // on, time base Timer 3, PWM without fault input
  RPB7R = 5;        // OC1 drives RB7

  // Timer 3: off, 1:16, peripheral clock; period PR3 + 1 = 50000 counts = 20 ms; on.
  T3CON = 0x0040;
  TMR3 = 0;
  PR3 = 49999;
  T3CONSET = 0x8000;
}

int getBatteryLevel(void) { return readADC(9); }

void clearLEDs(void) {
  LATBCLR = kLedRb8;
  LATBCLR = kLedRb9;
  LATBCLR = kLedRb10;
  LATBCLR = kLedRb5;
}

void updateLEDs(void) {
  if (battery_level < kLowBattery) {
    clearLEDs();
  } else if (battery_level < 760) {
    LATBINV = kLedRb8;
    LATBCLR = kLedRb9;
    LATBCLR = kLedRb10;
    LATBCLR = kLedRb5;
  } else if (battery_level < 800) {
    LATBSET = kLedRb8;
    LATBINV = kLedRb9;
    LATBCLR = kLedRb10;
    LATBCLR = kLedRb5;
  } else if (battery_level < 850) {
    LATBSET = kLedRb8;
    LATBSET = kLedRb9;
    LATBINV = kLedRb10;
    LATBCLR = kLedRb5;
  } else if (battery_level < 900) {
    LATBSET = kLedRb8;
    LATBSET = kLedRb9;
    LATBSET = kLedRb10;
    LATBINV = kLedRb5;
  } else {
    LATBSET = kLedRb8;
    LATBSET = kLedRb9;
    LATBSET = kLedRb10;
    LATBSET = kLedRb5;
  }
}

int inNightWindow(void) {
  return current_time.hour == initial_time.hour &&
         current_time.min >= initial_time.min + time_till_night_mode &&
         current_time.min <= initial_time.min + night_mode_duration;
}

char protothread_timer(struct pt* pt) {
  PT_BEGIN(pt);
  for (const Label& label : kLabels) {
    tft_setCursor(label.x, label.y);
    tft_setTextColor(kWhite);
    tft_setTextSize(1);
    tft_writeString(label.text);
  }
  current_date = RtccGetDate();
  tft_setCursor(0, 130);
  tft_setTextColor(kYellow);
  tft_setTextSize(2);
  snprintf(buffer, sizeof buffer, "Date: %x/%x/%x", current_date.mon, current_date.mday,
           current_date.year);
  tft_writeString(buffer);

  while (1) {
    PT_YIELD_MSEC(pt, 100);

    // One step of the tracker.
    adc0_prev = adc0;
    adc0 = readADC(11) + 20;
    adc1_prev = adc1;
    adc1 = readADC(5);
    diff = adc0 - adc1;
    if (diff > 10) {
      pwm_period = pwm_period + 20;
    } else if (diff < -10) {
      pwm_period = pwm_period - 20;
    }
    if (pwm_period > 4500) {
      pwm_period = 4500;
    } else if (pwm_period < 0) {
      pwm_period = 0;
    }
    pwm_prev = pwm;
    pwm = pwm_period + 1500;
    if (pwm > 6000) {
      pwm = 6000;
    }
    OC1RS = static_cast<uint32_t>(pwm);

    prev_time = current_time;
    current_time = RtccGetTime();

    if (pwm != pwm_prev) {
      snprintf(buffer, sizeof buffer, "%d", pwm);
      draw_field(0, 40, 100);
    }
    if (adc0 != adc0_prev) {
      snprintf(buffer, sizeof buffer, "%d", adc0);
      draw_field(0, 70, 50);
    }
    if (adc1 != adc1_prev) {
      snprintf(buffer, sizeof buffer, "%d", adc1);
      draw_field(70, 70, 50);
    }
    if (current_time.l != prev_time.l) {
      snprintf(buffer, sizeof buffer, "Time: %x:%x:%x", current_time.hour, current_time.min,
               current_time.sec);
      draw_field(0, 100, 175);
    }
  }
  PT_END(pt);
}

char protothread_battery_status(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 200);
    battery_level = getBatteryLevel();
    updateLEDs();
    if (battery_level < kLowBattery) {
      LATACLR = kAwakeRa0;  // the gauge is already dark
      PowerSaveSleep();
    } else if (inNightWindow()) {
      clearLEDs();
      LATACLR = kAwakeRa0;
      PowerSaveSleep();
    } else {
      LATASET = kAwakeRa0;
    }
  }
  PT_END(pt);
}

char protothread_sleep(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 5000);
    clearLEDs();
    LATACLR = kAwakeRa0;
    PowerSaveSleep();
  }
  PT_END(pt);
}

}  // extern "C"

KESTREL_ISR(RTCCInt, 25, 2) { IFS0CLR = 0x40000000; }

int main(void) {
  SYSTEMConfigPerformance(40000000);
  initial_time.l = static_cast<uint32_t>(initial_time_num);
  initial_date.l = static_cast<uint32_t>(initial_date_num);

  // The clock, set to the built-in start, and its alarm every ten seconds for ever.
  RtccInit();
  RtccSetTimeDate(initial_time.l, initial_date.l);
  RtccAlarmEnable();
  RtccChimeEnable();
  RtccSetAlarmTime(initial_time.l);
  RtccSetAlarmRpt(RTCC_RPT_TEN_SEC);

  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  TRISBCLR = 0x0720;  // RB5, RB8, RB9, RB10: the gauge LEDs
  ANSELBCLR = 0x0720;
  TRISACLR = 0x0001;  // RA0
  ANSELACLR = 0x0001;
  CNPDB = 0x8000;  // the weak pull-down of RB15, every other port B pull-down off

  PT_setup();

  INTEnable(INT_RTCC, INT_ENABLED);
  INTSetVectorPriority(INT_RTCC_VECTOR, INT_PRIORITY_LEVEL_2);
  INTSetVectorSubPriority(INT_RTCC_VECTOR, INT_SUB_PRIORITY_LEVEL_0);
  INTEnableSystemMultiVectoredInt();
  RtccEnable();

  PT_INIT(&pt_battery_status);
  PT_INIT(&pt_sleep);
  PT_INIT(&pt_timer);
  initOC();
  configureADC();
  tft_init_hw();
  tft_begin();
  tft_setRotation(3);
  tft_fillScreen(0);

  while (1) {
    protothread_timer(&pt_timer);
    protothread_battery_status(&pt_battery_status);
    protothread_sleep(&pt_sleep);
  }
}
