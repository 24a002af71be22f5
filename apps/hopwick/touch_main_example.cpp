// hopwick: whack-a-mole on the resistive touch panel, the display on the 8-bit parallel bus.
#include "touch_main_example.h"

#include <stdio.h>

#include "adc_intf.h"
#include "mole.h"
#include "platform.h"
#include "tft_gfx.h"
#include "tft_master.h"
#include "touchscreen.h"

KESTREL_CONFIG_WORDS(0x7FFFFFFB, 0xFF7FCFD9, 0xFFF9FFD9, 0xFFFFFFFF);

// Build switch for the race test only: 0 leaves the main loop's work unguarded against the
// game tick, to show that the guard is what keeps them apart. Always 1 in the image.
#ifndef HOPWICK_TICK_GUARD
#define HOPWICK_TICK_GUARD 1
#endif

#define NUM_SLOTS 16
#define EMPTY_SLOT 1000
#define GAME_SECONDS 60
#define OVERLAP_LIMIT 2305  // squared distance: centres at most 48 pixels apart overlap
#define PLAY_AREA_TOP 12

#define BLACK 0x0000
#define WHITE 0xFFFF
#define YELLOW 0xFFE0

#define T2_INTERRUPT 0x200  // IFS0 / IEC0 bit 9

extern "C" {

// ---- Game model ----
uint16_t mole_x[NUM_SLOTS];
uint16_t mole_y[NUM_SLOTS];
uint16_t mole_time[NUM_SLOTS];
volatile int num_moles;
volatile int max_moles;
volatile int game_speed;
volatile int hits;
volatile int misses;
volatile char game_running;
volatile int sys_time_seconds;
volatile char draw_mole;
volatile char remove_mole;
uint32_t seed = 7;

// ---- Input and threads ----
struct TSPoint p;
int touch_state;
int screen_touched;
int pot1_val;
int pot2_val;
struct pt pt_touch;
struct pt pt_pot;
struct pt pt_timer;
struct pt pt_remove;
const int PR = 666665;

// ---- Screen ----
volatile int sys_time_prev;
int hits_text = 100;
int misses_text = 100;
int max_moles_text;
int game_speed_text;
char buffer[60];

}  // extern "C"

// Holding the game tick off: its interrupt enable is cleared, so a tick that falls due waits
// (its flag stays set) and runs as soon as it is enabled again. The compiler barriers keep the
// game-state accesses between the two register writes.
static uint32_t holdGameTick(void) {
#if HOPWICK_TICK_GUARD
  const uint32_t was_enabled = IEC0 & T2_INTERRUPT;
  IEC0CLR = T2_INTERRUPT;
  __asm__ __volatile__("" ::: "memory");
  return was_enabled;
#else
  return 0;
#endif
}

static void releaseGameTick(uint32_t was_enabled) {
  __asm__ __volatile__("" ::: "memory");
  if (was_enabled) IEC0SET = T2_INTERRUPT;
}

// One status-line number: black erase box, then the value in yellow at size 1.
static void redrawNumber(int16_t x, int16_t box_width, int value) {
  tft_fillRect(x, 0, box_width, 10, BLACK);
  tft_setCursor(x, 0);
  tft_setTextColor(YELLOW);
  tft_setTextSize(1);
  sprintf(buffer, "%d", value);
  tft_writeString(buffer);
}

extern "C" {

// ---- Game model ----

uint32_t randomInt(void) {
  seed ^= seed << 13;
  seed ^= seed >> 17;
  seed ^= seed << 5;
  return seed;
}

uint16_t overlap(int x1, int y1, int x2, int y2) {
  const int dx = x1 - x2;
  const int dy = y1 - y2;
  return (dx * dx + dy * dy < OVERLAP_LIMIT) ? 1 : 0;
}

char addMole(int shift) {
  if (num_moles >= max_moles) return 0;
  const int x = 28 + static_cast<int>((randomInt() & 0x1FF) >> shift);
  const int y = 36 + static_cast<int>(randomInt() & 0xFF);
  if (x > 314 || y > 214) return 0;

  // One slot whose stored position is clear of the candidate is enough.
  int i;
  for (i = 0; i < NUM_SLOTS; i++) {
    if (!overlap(x, y, mole_x[i], mole_y[i])) break;
  }
  if (i == NUM_SLOTS) return 0;

  int slot;
  for (slot = 0; slot < NUM_SLOTS; slot++) {
    if (mole_time[slot] == EMPTY_SLOT) break;
  }
  if (slot == NUM_SLOTS) return 0;

  drawMole(x, y);
  mole_x[slot] = static_cast<uint16_t>(x);
  mole_y[slot] = static_cast<uint16_t>(y);
  mole_time[slot] = static_cast<uint16_t>(sys_time_seconds);
  num_moles = num_moles + 1;
  return 1;
}

void removeMole(int index) {
  tft_fillCircle(static_cast<int16_t>(mole_x[index]), static_cast<int16_t>(mole_y[index]),
                 MOLE_RADIUS, BLACK);
  mole_x[index] = 0;
  mole_y[index] = 0;
  mole_time[index] = EMPTY_SLOT;
  num_moles = num_moles - 1;
}

void startGame(void) {
  for (int i = 0; i < NUM_SLOTS; i++) {
    mole_x[i] = 0;
    mole_y[i] = 0;
    mole_time[i] = EMPTY_SLOT;
  }
  num_moles = 0;
  hits = 0;
  misses = 0;
  tft_fillRect(0, PLAY_AREA_TOP, 320, 240, BLACK);  // past the bottom edge: clipped
  sys_time_seconds = 0;
  game_running = 1;  // last: the tick never sees a half-prepared game
}

// ---- Screen ----

void drawMenuText(void) {
  tft_setCursor(0, 0);
  tft_setTextColor(WHITE);
  tft_setTextSize(1);
  tft_writeString("Time:    Hits:     Misses:     Moles:    Speed:");
  tft_setCursor(40, 90);
  tft_setTextColor(YELLOW);
  tft_setTextSize(3);
  tft_writeString("PRESS TO PLAY");
}

void resetGame(void) {
  tft_fillRect(0, PLAY_AREA_TOP, 320, 240, BLACK);
  tft_setCursor(90, 80);
  tft_setTextColor(YELLOW);
  tft_setTextSize(3);
  tft_writeString("GAME OVER");
  tft_setCursor(40, 110);
  tft_setTextColor(YELLOW);
  tft_setTextSize(2);
  tft_writeString("PRESS TO PLAY AGAIN");
}

void updateStats(void) {
  if (sys_time_seconds != sys_time_prev) redrawNumber(36, 12, sys_time_seconds);
  sys_time_prev = sys_time_seconds;
  if (hits != hits_text) {
    redrawNumber(90, 12, hits);
    hits_text = hits;
  }
  if (misses != misses_text) {
    redrawNumber(165, 12, misses);
    misses_text = misses;
  }
}

void updateSettings(void) {
  if (max_moles != max_moles_text) {
    redrawNumber(230, 12, max_moles);
    max_moles_text = max_moles;
  }
  if (game_speed != game_speed_text) {
    redrawNumber(290, 40, game_speed);
    game_speed_text = game_speed;
  }
}

// ---- Input ----

int getXPixel(int yin) {
  int v = yin - 120;
  v = 810 - v;
  v = v - 70;
  v = v * 72;
  return v >> 7;
}

int getYPixel(int xin) {
  int v = xin - 180;
  v = v + 15;
  v = v * 43;
  return v >> 7;
}

void checkCollision(int x_touch, int y_touch) {
  const uint32_t tick = holdGameTick();
  if (game_running == 0) {
    startGame();  // the touch that starts a game scores nothing
  } else {
    for (int i = 0; i < NUM_SLOTS; i++) {
      if (mole_x[i] == 0 && mole_y[i] == 0) continue;
      if (overlap(x_touch, y_touch, mole_x[i], mole_y[i])) {
        removeMole(i);
        hits = hits + 1;
        break;
      }
    }
  }
  releaseGameTick(tick);
}

int getPotVal(int pot_num) { return pot_num == 1 ? readADC(9) : readADC(11); }

void setMaxMoles(int pot_val) {
  if (pot_val == pot1_val) return;
  pot1_val = pot_val;
  // Bands of 63 or 64 counts from 1 to 1020: 16 moles at the bottom, 1 at the top.
  static const int kLow[16] = {957, 894, 830, 766, 702, 638, 574, 510,
                               446, 382, 318, 254, 190, 127, 64, 1};
  if (pot_val < 1 || pot_val > 1020) return;
  for (int band = 0; band < 16; band++) {
    if (pot_val >= kLow[band]) {
      max_moles = band + 1;
      return;
    }
  }
}

void setGameSpeed(int pot_val) {
  if (pot_val == pot2_val) return;
  pot2_val = pot_val;
  static const int kLow[33] = {990, 960, 929, 898, 867, 836, 805, 774, 743, 712, 681,
                               650, 619, 588, 557, 526, 495, 464, 433, 402, 371, 340,
                               309, 278, 247, 216, 185, 154, 123, 92,  61,  31,  1};
  static const int kSpeed[33] = {350,  495,  640,  785,  930,  1075, 1220, 1365, 1510,
                                 1655, 1800, 1945, 2090, 2235, 2380, 2525, 2670, 2815,
                                 2960, 3105, 3250, 3395, 3540, 3685, 3830, 3975, 4120,
                                 4265, 4410, 4575, 4720, 4865, 5000};
  if (pot_val < 1 || pot_val > 1020) return;
  for (int band = 0; band < 33; band++) {
    if (pot_val >= kLow[band]) {
      game_speed = kSpeed[band];
      return;
    }
  }
}

// ---- Threads ----

char protothread_touch(struct pt* pt) {
  PT_BEGIN(pt);
  screen_touched = 0;
  touch_state = 0;
  while (1) {
    p.x = 0;
    p.y = 0;
    p.z = 0;
    getPoint(&p);
    PT_YIELD_MSEC(pt, 10);
    screen_touched = (p.z > 50 && p.z < 1400) ? 1 : 0;
    switch (touch_state) {
      case 0:
        if (screen_touched) touch_state = 1;
        break;
      case 1:
        if (screen_touched) {
          touch_state = 2;
          checkCollision(getXPixel(p.x), getYPixel(p.y));
        } else {
          touch_state = 0;
        }
        break;
      case 2:
        if (!screen_touched) touch_state = 3;
        break;
      default:
        touch_state = screen_touched ? 2 : 0;
        break;
    }
  }
  PT_END(pt);
}

char protothread_pot(struct pt* pt) {
  PT_BEGIN(pt);
  pot1_val = 0;
  pot2_val = 0;
  while (1) {
    PT_YIELD_MSEC(pt, 10);
    setMaxMoles(getPotVal(1));
    setGameSpeed(getPotVal(2));
  }
  PT_END(pt);
}

char protothread_timer(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, 1000);
    draw_mole = 1;
    sys_time_seconds = sys_time_seconds + 1;
  }
  PT_END(pt);
}

char protothread_remove(struct pt* pt) {
  PT_BEGIN(pt);
  while (1) {
    PT_YIELD_MSEC(pt, game_speed);
    remove_mole = 1;
  }
  PT_END(pt);
}

// ---- Timer 2, the game tick ----

void initTimers(void) {
  T2CON = 0x0040;  // off, peripheral clock, 1:16, 16-bit
  TMR2 = 0;
  PR2 = PR;  // only the low 16 bits, 11305, take effect: 11306 ticks of 2.5 MHz = 4.5224 ms
  T2CONSET = 0x8000;
  IFS0CLR = T2_INTERRUPT;
  IPC2CLR = 0x1C;  // priority 2
  IPC2SET = 0x08;
  IPC2CLR = 0x03;  // sub-priority 0
  IPC2SET = 0;
  IEC0CLR = T2_INTERRUPT;
  IEC0SET = T2_INTERRUPT;
}

}  // extern "C"

KESTREL_ISR(T2Int, 8, 2) {
  updateSettings();
  if (game_running == 0) {
    IFS0CLR = T2_INTERRUPT;
    return;
  }
  updateStats();
  if (sys_time_seconds == GAME_SECONDS) {
    game_running = 0;
    resetGame();
    IFS0CLR = T2_INTERRUPT;
    return;
  }
  if (draw_mole != 0) {
    int shift = 1;
    for (int attempt = 0; attempt < 10; attempt++) {
      shift = shift ? 0 : 1;
      if (addMole(shift)) break;
    }
    draw_mole = 0;
  }
  if (remove_mole != 0) {
    int oldest = EMPTY_SLOT;
    int index = 0;
    for (int i = 0; i < NUM_SLOTS; i++) {
      if (mole_time[i] < oldest) {
        oldest = mole_time[i];
        index = i;
      }
    }
    if (oldest != EMPTY_SLOT) {
      removeMole(index);
      misses = misses + 1;
    }
    remove_mole = 0;
  }
  IFS0CLR = T2_INTERRUPT;
}

int main(int argc, char** argv) {
  (void)argc;
  (void)argv;
  SYSTEMConfigPerformance(40000000);
  ANSELA = 0;
  ANSELB = 0;
  CM1CON = 0;
  CM2CON = 0;
  PT_setup();
  initTimers();
  INTEnableSystemMultiVectoredInt();
  PT_INIT(&pt_touch);
  PT_INIT(&pt_pot);
  PT_INIT(&pt_timer);
  PT_INIT(&pt_remove);
  configureADC();

  // The panel start and the menu are the main loop's drawing: the tick is held off meanwhile.
  const uint32_t tick = holdGameTick();
  tft_init_hw();
  tft_begin();
  tft_setRotation(1);
  tft_fillScreen(BLACK);
  drawMenuText();
  releaseGameTick(tick);

  while (1) {
    PT_SCHEDULE(protothread_touch(&pt_touch));
    PT_SCHEDULE(protothread_pot(&pt_pot));
    PT_SCHEDULE(protothread_timer(&pt_timer));
    PT_SCHEDULE(protothread_remove(&pt_remove));
  }
}
