// Peripheral library: system performance set-up and the interrupt controller.
#pragma once

#include <stdint.h>

extern "C" {

// SYSTEMConfig flags.
#define SYS_CFG_WAIT_STATES 0x00000001u
#define SYS_CFG_PB_BUS 0x00000002u
#define SYS_CFG_PCACHE 0x00000004u
#define SYS_CFG_ALL 0xFFFFFFFFu

// Sets flash wait states, prefetch cache, the peripheral bus divisor (kept at 1:1 for 40 MHz)
// and RAM without wait states. Returns the peripheral bus frequency.
uint32_t SYSTEMConfigPerformance(uint32_t sys_clock);
// As above, for the parts named by flags only. Returns the peripheral bus frequency.
uint32_t SYSTEMConfig(uint32_t sys_clock, uint32_t flags);

uint32_t INTDisableInterrupts(void);
void INTRestoreInterrupts(uint32_t status);
void INTEnableInterrupts(void);
void INTEnableSystemMultiVectoredInt(void);

// Interrupt sources, by request number (the bit across IFS0/IFS1 and IEC0/IEC1).
typedef enum {
  INT_CT = 0,
  INT_T2 = 9,
  INT_T5 = 24,
  INT_AD1 = 28,
  INT_RTCC = 30,
  INT_U2TX = 55,
} INT_SOURCE;
typedef enum { INT_DISABLED = 0, INT_ENABLED = 1 } INT_EN_DIS;
typedef enum {
  INT_CORE_TIMER_VECTOR = 0,
  INT_TIMER_2_VECTOR = 8,
  INT_TIMER_5_VECTOR = 20,
  INT_RTCC_VECTOR = 25,
} INT_VECTOR;
typedef enum {
  INT_PRIORITY_DISABLED = 0,
  INT_PRIORITY_LEVEL_1 = 1,
  INT_PRIORITY_LEVEL_2 = 2,
  INT_PRIORITY_LEVEL_3 = 3,
  INT_PRIORITY_LEVEL_4 = 4,
  INT_PRIORITY_LEVEL_5 = 5,
  INT_PRIORITY_LEVEL_6 = 6,
  INT_PRIORITY_LEVEL_7 = 7,
} INT_PRIORITY;
typedef enum {
  INT_SUB_PRIORITY_LEVEL_0 = 0,
  INT_SUB_PRIORITY_LEVEL_1 = 1,
  INT_SUB_PRIORITY_LEVEL_2 = 2,
  INT_SUB_PRIORITY_LEVEL_3 = 3,
} INT_SUB_PRIORITY;

void INTEnable(INT_SOURCE source, INT_EN_DIS enable);
void INTSetVectorPriority(INT_VECTOR vector, INT_PRIORITY priority);
void INTSetVectorSubPriority(INT_VECTOR vector, INT_SUB_PRIORITY sub_priority);
void INTClearFlag(INT_SOURCE source);
uint32_t INTGetFlag(INT_SOURCE source);
}
