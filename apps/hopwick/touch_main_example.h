// hopwick, the whack-a-mole game: its state, the game tick, the threads, the calibration and the
// screen, as the image's tests and the board see them.
//
// Game model: up to sixteen moles in a table of slots (mole_time 1000 marks an empty slot),
// placed by a xorshift generator from seed 7; a touch within 48 pixels of a mole hits it, a mole
// that expires is a miss. Game tick (T2Int, every 4.5224 ms): draws the settings, and while a
// game runs the status line, adds a mole once a second, expires the oldest every game_speed ms
// and ends the game at 60 s. Threads: touch (10 ms, debounced, calibrated to pixels),
// potentiometers (10 ms: AN9 sets max_moles, AN11 game_speed), the one-second clock and the
// expiry clock.
//
// The main loop and the tick never interleave their work: the main loop holds the Timer 2
// interrupt off around each checkCollision (a hit or a game start, with its drawing) and
// around its own drawing at start-up, so every checkCollision and every tick runs as a whole.
#pragma once

#include <stdint.h>

#include "pt_kestrel_1_2.h"
#include "touchscreen.h"

extern "C" {

// ---- Game model ----
extern uint16_t mole_x[16];
extern uint16_t mole_y[16];
extern uint16_t mole_time[16];  // sys_time_seconds when added; 1000 = empty slot
extern volatile int num_moles;
extern volatile int max_moles;   // 1..16 once potentiometer 1 has set it
extern volatile int game_speed;  // ms between expiries, 350..5000 once potentiometer 2 has set it
extern volatile int hits;
extern volatile int misses;
extern volatile char game_running;
extern volatile int sys_time_seconds;
extern volatile char draw_mole;    // request: try to add a mole
extern volatile char remove_mole;  // request: expire the oldest mole
extern uint32_t seed;

uint32_t randomInt(void);
uint16_t overlap(int x1, int y1, int x2, int y2);
char addMole(int shift);
void removeMole(int index);
void startGame(void);

// ---- Input and threads ----
extern struct TSPoint p;
extern int touch_state;     // debouncer: 0 released, 1 seen once, 2 held, 3 release seen once
extern int screen_touched;  // the latest reading counts as a touch
extern int pot1_val;
extern int pot2_val;
extern struct pt pt_touch;
extern struct pt pt_pot;
extern struct pt pt_timer;
extern struct pt pt_remove;
extern const int PR;

void initTimers(void);
void T2Int(void);
char protothread_touch(struct pt* pt);
char protothread_pot(struct pt* pt);
char protothread_timer(struct pt* pt);
char protothread_remove(struct pt* pt);
int getXPixel(int yin);
int getYPixel(int xin);
void checkCollision(int x_touch, int y_touch);
int getPotVal(int pot_num);
void setMaxMoles(int pot_val);
void setGameSpeed(int pot_val);

// ---- Screen ----
extern volatile int sys_time_prev;
extern int hits_text;
extern int misses_text;
extern int max_moles_text;
extern int game_speed_text;
extern char buffer[60];

void drawMenuText(void);
void resetGame(void);
void updateStats(void);
void updateSettings(void);
}
