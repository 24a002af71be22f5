// A firmware unit for the coverage test: two threads on the millisecond tick. One reaches
// reached_every_tick() at every tick and reached_once() after 20 ms; the other would call
// never_reached() only after a day, which no test runs.
#include "probe.h"

#include "pt_kestrel_1_2.h"

volatile uint32_t probe_ticks = 0;
volatile uint32_t probe_once = 0;

void reached_every_tick(void) { probe_ticks = probe_ticks + 1; }

void reached_once(void) { probe_once = 1; }

void never_reached(void) { probe_once = 2; }

static struct pt pt_ticks, pt_later;

static char protothread_ticks(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 20);
  reached_once();
  while (1) {
    PT_YIELD_MSEC(pt, 1);
    reached_every_tick();
  }
  PT_END(pt);
}

static char protothread_later(struct pt* pt) {
  PT_BEGIN(pt);
  PT_YIELD_MSEC(pt, 86400000u);
  never_reached();
  PT_END(pt);
}

int probe_main(void) {
  PT_setup();
  INTEnableSystemMultiVectoredInt();
  PT_INIT(&pt_ticks);
  PT_INIT(&pt_later);
  while (1) {
    PT_SCHEDULE(protothread_ticks(&pt_ticks));
    PT_SCHEDULE(protothread_later(&pt_later));
  }
}
