// The coverage test's firmware unit (probe.cpp).
#pragma once

#include <stdint.h>

extern volatile uint32_t probe_ticks;
extern volatile uint32_t probe_once;

void reached_every_tick(void);
void reached_once(void);
void never_reached(void);
int probe_main(void);
