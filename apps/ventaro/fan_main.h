// ventaro, the fan speed monitor: its globals, interrupt handler and threads, as the image's
// tests and the board see them.
//
// Speed measurement (IC1Int): falling edges of the fan's tachometer on RPB13 latch Timer 2
// (1:256, 156250 ticks a second) into input capture 1; the interval between two edges gives
// the speed 9375000 / period in revolutions per minute. Fan drive (initOC): output compare 1 in
// PWM mode on Timer 3, high for 4250 of every 5001 bus cycles on RPB7, set once. Operator
// display (protothread_lcd) and serial tuning (protothread_uart): the speed, a set point and
// three gains, the set point taken from a line typed on the terminal.
#pragma once

#include <stdint.h>

#include "pt_kestrel_1_2.h"

extern "C" {

// Written by the capture handler only.
extern int32_t time1;        // latest capture (Timer 2 count)
extern int32_t time2;        // capture of the previous edge
extern int32_t period;       // time1 - time2 in Timer 2 ticks; 0 or negative across a wrap
extern int32_t prev_period;  // period before the latest edge

// Shared between the capture handler and the display thread.
extern volatile float freq;        // measured speed, rpm; 0.0 until a positive period
extern volatile char freq_update;  // 1 = freq must be redrawn

// Tuning values and their redraw flags (all flags start at 1).
extern float freq_sp;  // set point, rpm (1000.0)
extern float kp;       // 1.0
extern float ki;       // 0.5
extern float kd;       // 1.5
extern char freq_sp_update;
extern char kp_update;
extern char ki_update;
extern char kd_update;

// The formatted text of one value (display thread only) and the first word of a line.
extern char buffer[30];
extern char command[33];

extern struct pt pt_control;
extern struct pt pt_lcd;
extern struct pt pt_uart;
extern struct pt pt_input;

// Timer 2 free-running at 1:256, input capture 1 on RPB13 at every falling edge, its interrupt.
void ic_setup(void);
// Input capture 1 handler: vector 5, priority level 2, sub-priority 0.
void IC1Int(void);
// Timer 3 and output compare 1: the fixed PWM drive on RPB7.
void initOC(void);

// Wakes every 10 ms and does nothing else.
char protothread_control(struct pt* pt);
// Labels once, then every 200 ms the values whose flags are set (the set point always).
char protothread_lcd(struct pt* pt);
// Reads a line from the terminal; a word and a number set the set point.
char protothread_uart(struct pt* pt);
}
