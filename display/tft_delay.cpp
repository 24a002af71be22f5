// The busy waits both display drivers offer: the core timer is set to 0, then read until it
// reaches the target (it counts at half the 40 MHz system clock; the target wraps modulo 2^32).
// Every other user of the core timer sees it reset. kestrel_core_timer_wait_until is that loop of
// reads (runtime/cpu.h).
#include "platform.h"
#include "tft_master.h"

namespace {

constexpr uint32_t kCoreTicksPerMs = 20000u;
constexpr uint32_t kCoreTicksPerUs = 20u;

}  // namespace

extern "C" {

void delay_ms(uint32_t i) {
  const uint32_t target = i * kCoreTicksPerMs;
  WriteCoreTimer(0);
  kestrel_core_timer_wait_until(target);
}

void delay_us(uint32_t i) {
  const uint32_t target = i * kCoreTicksPerUs;
  WriteCoreTimer(0);
  kestrel_core_timer_wait_until(target);
}
}
