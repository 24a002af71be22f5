// Stackless cooperative threads and the runtime's board set-up.
//
// A thread is a function of one control block that returns whenever it has to wait and carries
// on at the same place when it is called again. Resume points are label addresses; each yield
// site gets its own label, LC_LABEL followed by the line number of its statement, so a
// statement holds at most one yield point.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform.h"

typedef void* lc_t;

struct pt {
  lc_t lc;      // resume point; 0 = start from the top
  int32_t pri;  // priority slot, unused: stays 0
};

#define PT_WAITING 0  // blocked in PT_SPAWN: the child has not exited yet
#define PT_YIELDED 1  // stopped at a yield point
#define PT_EXITED 2   // left through PT_EXIT; the control block is reset
#define PT_ENDED 3    // reached PT_END (no thread of the system does)

#define LC_CONCAT2(a, b) a##b
#define LC_CONCAT(a, b) LC_CONCAT2(a, b)
#define LC_LABEL_HERE LC_CONCAT(LC_LABEL, __LINE__)
// A label's address outlives the call by design (it is the resume point), which GCC 12's
// dangling-pointer check mistakes for the address of a local once the yield hook is empty.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ >= 12
#define LC_STORE_LABEL(lc, label)                                   \
  _Pragma("GCC diagnostic push")                                    \
  _Pragma("GCC diagnostic ignored \"-Wdangling-pointer\"")          \
  (lc) = &&label;                                                   \
  _Pragma("GCC diagnostic pop")
#else
#define LC_STORE_LABEL(lc, label) (lc) = &&label;
#endif
#define LC_SET(lc)     \
  LC_LABEL_HERE:       \
  LC_STORE_LABEL(lc, LC_LABEL_HERE)
#define LC_RESUME(lc)   \
  do {                  \
    if ((lc) != NULL) { \
      goto *(lc);       \
    }                   \
  } while (0)

#define PT_INIT(p) ((p)->lc = NULL)

#define PT_BEGIN(p)           \
  {                           \
    char PT_YIELD_FLAG = 1;   \
    (void)PT_YIELD_FLAG;      \
    LC_RESUME((p)->lc)

#define PT_END(p)  \
  PT_INIT(p);      \
  return PT_ENDED; \
  }

// Gives up the processor at least once, then goes on as soon as cond holds when called.
#define PT_YIELD_UNTIL(p, cond)                \
  do {                                         \
    PT_YIELD_FLAG = 0;                         \
    LC_SET((p)->lc);                           \
    if (PT_YIELD_FLAG == 0 || !(cond)) {       \
      kestrel_thread_yield((p), (p)->lc);      \
      return PT_YIELDED;                       \
    }                                          \
  } while (0)

// Timed yield: goes on no earlier than ms ticks after the statement is reached. The deadline
// belongs to this site (a static of its own), taken once on arrival, compared unsigned.
#define PT_YIELD_MSEC(p, ms)                                             \
  do {                                                                   \
    static uint32_t time_thread;                                         \
    time_thread = time_tick_millsec + (uint32_t)(ms);                    \
    PT_YIELD_UNTIL(p, time_tick_millsec >= time_thread);                 \
  } while (0)

// Resets the child's control block once, then runs the child until it exits.
#define PT_SPAWN(p, child, call)           \
  do {                                     \
    PT_INIT(child);                        \
    LC_SET((p)->lc);                       \
    if ((call) < PT_EXITED) {              \
      return PT_WAITING;                   \
    }                                      \
  } while (0)

#define PT_EXIT(p)           \
  do {                       \
    PT_INIT(p);              \
    kestrel_thread_yield((p), NULL); \
    return PT_EXITED;        \
  } while (0)

// True while the called thread has not exited. A function, so a scheduling loop may ignore it.
static inline int pt_schedule_result(int result) { return result < PT_EXITED; }
#define PT_SCHEDULE(call) pt_schedule_result(call)

extern "C" {

// Milliseconds since interrupts were enabled after PT_setup: Timer 5 periods of 40001 cycles.
extern volatile uint32_t time_tick_millsec;

// Board set-up of every image: wait states, digital pins, the serial terminal where built with
// PT_SERIAL_ENABLED, and the Timer 5 tick at priority 2. Call with interrupts off.
void PT_setup(void);

// The Timer 5 handler (vector 20, level 2): acknowledges the tick and counts it.
void Timer5Handler(void);
}
