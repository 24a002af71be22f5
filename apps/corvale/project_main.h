// corvale, the battery-powered two-sensor tracker with a clock: its globals, handler and
// threads, as the image's tests and the board see them.
//
// Tracker and status (protothread_timer, every 100 ms): the two light sensors on AN11 and AN5
// step the servo pulse on RB7 (output compare 1 on Timer 3 at 1:16, 20 ms period, 0.6 to
// 2.4 ms); pulse width, readings and the RTCC time are redrawn when they change, the date once.
// Battery gauge (protothread_battery_status, every 200 ms): AN9 shows on the LEDs RB8, RB9,
// RB10, RB5, the top one blinking; below 700 counts, or in the night window (11:01 of every
// day), the outputs go dark and the core sleeps; otherwise RA0 is driven high. Sleep
// (protothread_sleep, every 5 s of awake time): LEDs and RA0 off, then sleep. The RTCC alarm,
// every ten seconds for ever, is the only thing that wakes the core; RTCCInt acknowledges it.
#pragma once

#include <stdint.h>

#include "pt_kestrel_1_2.h"

extern "C" {

// The built-in start: 11:00:00 on day 08 of month 12 of year 17, weekday 5.
extern int32_t initial_time_num;  // 0x11000000
extern int32_t initial_date_num;  // 0x17120805
extern rtccTime initial_time;     // set from initial_time_num in main
extern rtccDate initial_date;     // set from initial_date_num in main

extern rtccTime current_time;  // read in the latest status cycle (also read by the battery thread)
extern rtccTime prev_time;     // read in the cycle before
extern rtccDate current_date;  // read once, when the status thread starts

extern int pwm_period;  // tracker position 0..4500 (starts at 2250)
extern int pwm;         // pulse width in Timer 3 counts, 1500..6000 once set
extern int pwm_prev;
extern int adc0;        // readADC(11) + 20
extern int adc1;        // readADC(5)
extern int adc0_prev;
extern int adc1_prev;
extern int diff;        // adc0 - adc1
extern char buffer[30];

extern int battery_level;  // latest reading of AN9, 0..1023; 0 until the first pass

// The night window, in minutes from the start time's minute: its first and its last minute.
extern int time_till_night_mode;  // 1
extern int night_mode_duration;   // 1

extern struct pt pt_timer;
extern struct pt pt_battery_status;
extern struct pt pt_sleep;

// Timer 3 (1:16, period 50000 counts) and output compare 1 in PWM mode on RB7, 1.0 ms at first.
void initOC(void);
// readADC(9).
int getBatteryLevel(void);
// All four gauge LEDs off: RB8, RB9, RB10, RB5 in that order.
void clearLEDs(void);
// The gauge for battery_level (see protothread_battery_status).
void updateLEDs(void);
// Whether current_time lies in the night window: the start time's hour, and a minute from
// initial_time.min + time_till_night_mode to initial_time.min + night_mode_duration, the BCD
// bytes compared as plain byte values.
int inNightWindow(void);

char protothread_timer(struct pt* pt);
char protothread_battery_status(struct pt* pt);
char protothread_sleep(struct pt* pt);

// The RTCC alarm's handler: vector 25, priority level 2; acknowledges RTCCIF, nothing else.
void RTCCInt(void);
}
