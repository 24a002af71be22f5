// The CPU primitives: the only firmware-facing code that differs between the chip and the
// virtual board.
//
//   kestrel_nop                    one no-operation instruction
//   kestrel_wait                   the wait instruction (sleep when OSCCON.SLPEN is set)
//   kestrel_interrupts_disable     di; returns the previous status for kestrel_interrupts_restore
//   kestrel_interrupts_restore     restores the interrupt enable saved by disable
//   kestrel_interrupts_enable      ei
//   kestrel_multivector_mode       the core's side of multi-vector interrupt mode
//   kestrel_core_timer_read/write  the CP0 Count register, counting at half the system clock
//   kestrel_core_timer_wait_until  reads Count until it is at least a target; returns the last
//                                  value read. On the chip it is that loop; the board moves the
//                                  clock over the polls that change nothing in one step
//                                  (board/core/host_primitives.cpp)
//   kestrel_thread_yield           called by every yield of a cooperative thread with its control
//                                  block and resume point; empty on the chip
//   KESTREL_ISR(name, vector, ipl) defines an interrupt handler bound to a vector
//   KESTREL_CONFIG_WORDS(...)      the image's configuration words DEVCFG0..DEVCFG3
#pragma once

#include <stdint.h>

#if defined(KESTREL_HOST)

extern "C" {
void kestrel_nop(void);
void kestrel_wait(void);
uint32_t kestrel_interrupts_disable(void);
void kestrel_interrupts_restore(uint32_t status);
void kestrel_interrupts_enable(void);
void kestrel_multivector_mode(void);
uint32_t kestrel_core_timer_read(void);
void kestrel_core_timer_write(uint32_t count);
uint32_t kestrel_core_timer_wait_until(uint32_t target);
void kestrel_thread_yield(const void* thread, const void* resume_point);
void kestrel_bind_vector(int vector, int ipl, void (*handler)(void));
}

// Binds a handler when the image starts, before main runs (constant-initialised table).
struct kestrel_vector_binding {
  kestrel_vector_binding(int vector, int ipl, void (*handler)(void)) {
    kestrel_bind_vector(vector, ipl, handler);
  }
};

#define KESTREL_ISR(NAME, VECTOR, IPL)                                                 \
  extern "C" void NAME(void);                                                          \
  [[maybe_unused]] static kestrel_vector_binding NAME##_vector_binding_(VECTOR, IPL, NAME); \
  extern "C" void NAME(void)

#define KESTREL_CONFIG_WORDS(DEVCFG0, DEVCFG1, DEVCFG2, DEVCFG3) \
  extern "C" const uint32_t kestrel_devcfg[4] = {DEVCFG0, DEVCFG1, DEVCFG2, DEVCFG3}

#else  // the chip

static inline void kestrel_nop(void) { __asm__ volatile("nop"); }
static inline void kestrel_wait(void) { __asm__ volatile("wait"); }
static inline uint32_t kestrel_interrupts_disable(void) {
  uint32_t status;
  __asm__ volatile("di %0\n\tehb" : "=r"(status)::"memory");
  return status;
}
static inline void kestrel_interrupts_enable(void) { __asm__ volatile("ei\n\tehb" ::: "memory"); }
static inline void kestrel_interrupts_restore(uint32_t status) {
  if (status & 1u) {
    kestrel_interrupts_enable();
  } else {
    __asm__ volatile("di\n\tehb" ::: "memory");
  }
}
// Cause.IV (bit 23) routes interrupts to the vector table; EBASE and the vector spacing are set
// by the start-up code.
static inline void kestrel_multivector_mode(void) {
  uint32_t cause;
  __asm__ volatile("mfc0 %0, $13" : "=r"(cause));
  cause |= 1u << 23;
  __asm__ volatile("mtc0 %0, $13\n\tehb" ::"r"(cause));
}
static inline uint32_t kestrel_core_timer_read(void) {
  uint32_t count;
  __asm__ volatile("mfc0 %0, $9" : "=r"(count));
  return count;
}
static inline void kestrel_core_timer_write(uint32_t count) {
  __asm__ volatile("mtc0 %0, $9\n\tehb" ::"r"(count));
}
static inline uint32_t kestrel_core_timer_wait_until(uint32_t target) {
  uint32_t count;
  do {
    count = kestrel_core_timer_read();
  } while (count < target);
  return count;
}
static inline void kestrel_thread_yield(const void*, const void*) {}

// The vector entry for VECTOR is a jump to the handler, emitted into section .vector_VECTOR,
// which the linker script places at EBASE + 0x200 + VECTOR x spacing. The handler saves and
// restores its own context and runs at the level the controller requests (EIC mode).
#define KESTREL_ISR(NAME, VECTOR, IPL)                                                  \
  __asm__(".section .vector_" #VECTOR ",\"ax\",@progbits\n\t.set push\n\t.set noreorder\n\t" \
          "j " #NAME "\n\tnop\n\t.set pop\n\t.previous");                               \
  extern "C" void __attribute__((interrupt("eic"), used)) NAME(void);                   \
  extern "C" void NAME(void)

#define KESTREL_CONFIG_WORDS(DEVCFG0, DEVCFG1, DEVCFG2, DEVCFG3)                                  \
  extern "C" const uint32_t kestrel_devcfg3 __attribute__((section(".devcfg3"), used)) = DEVCFG3; \
  extern "C" const uint32_t kestrel_devcfg2 __attribute__((section(".devcfg2"), used)) = DEVCFG2; \
  extern "C" const uint32_t kestrel_devcfg1 __attribute__((section(".devcfg1"), used)) = DEVCFG1; \
  extern "C" const uint32_t kestrel_devcfg0 __attribute__((section(".devcfg0"), used)) = DEVCFG0

#endif
