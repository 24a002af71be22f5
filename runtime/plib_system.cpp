// Peripheral library: system performance set-up and the interrupt controller, over registers.
#include "platform.h"

namespace {

constexpr uint32_t kSysKeyLock = 0x00000000u;
constexpr uint32_t kSysKeyUnlock1 = 0xAA996655u;
constexpr uint32_t kSysKeyUnlock2 = 0x556699AAu;
constexpr uint32_t kDmaSuspend = DMACONbits.SUSPEND.mask;
constexpr uint32_t kDmaBusy = DMACONbits.DMABUSY.mask;
constexpr uint32_t kBmxWsdrm = BMXCONbits.BMXWSDRM.mask;  // RAM wait state
constexpr uint32_t kOscPbdivMask = OSCCONbits.PBDIV.mask;
constexpr uint32_t kChePfmwsMask = CHECONbits.PFMWS.mask;
constexpr uint32_t kChePrefen = CHECONbits.PREFEN.mask;  // prefetch for all regions
constexpr uint32_t kMaxFlashHzPerWaitState = 30000000u;  // flash access time of this family

kestrel_sfr_t* const kIfsClr[] = {&IFS0CLR, &IFS1CLR};
kestrel_sfr_t* const kIfs[] = {&IFS0, &IFS1};
kestrel_sfr_t* const kIecClr[] = {&IEC0CLR, &IEC1CLR};
kestrel_sfr_t* const kIecSet[] = {&IEC0SET, &IEC1SET};
kestrel_sfr_t* const kIpcClr[] = {&IPC0CLR, &IPC1CLR, &IPC2CLR, &IPC3CLR, &IPC4CLR, &IPC5CLR,
                                  &IPC6CLR, &IPC7CLR, &IPC8CLR, &IPC9CLR, &IPC10CLR};
kestrel_sfr_t* const kIpcSet[] = {&IPC0SET, &IPC1SET, &IPC2SET, &IPC3SET, &IPC4SET, &IPC5SET,
                                  &IPC6SET, &IPC7SET, &IPC8SET, &IPC9SET, &IPC10SET};

void unlock(void) {
  SYSKEY = kSysKeyLock;
  SYSKEY = kSysKeyUnlock1;
  SYSKEY = kSysKeyUnlock2;
}
void lock(void) { SYSKEY = kSysKeyLock; }

uint32_t wait_states_for(uint32_t sys_clock) {
  uint32_t ws = 0;
  uint32_t hz = sys_clock;
  while (hz > kMaxFlashHzPerWaitState) {
    ++ws;
    hz = hz > kMaxFlashHzPerWaitState ? hz - kMaxFlashHzPerWaitState : 0;
  }
  return ws;
}

// With interrupts off and DMA suspended: the peripheral bus divisor back to 1:1.
void set_peripheral_bus_divisor_1(void) {
  const uint32_t dma_was_suspended = DMACON & kDmaSuspend;
  if (!dma_was_suspended) {
    DMACONSET = kDmaSuspend;
    while (DMACON & kDmaBusy) {
    }
  }
  unlock();
  OSCCONCLR = kOscPbdivMask;
  lock();
  if (!dma_was_suspended) {
    DMACONCLR = kDmaSuspend;
  }
}

uint32_t peripheral_bus_hz(uint32_t sys_clock) { return sys_clock >> OSCCONbits.PBDIV; }

}  // namespace

extern "C" {

uint32_t SYSTEMConfig(uint32_t sys_clock, uint32_t flags) {
  const uint32_t status = INTDisableInterrupts();
  if (flags & SYS_CFG_PB_BUS) {
    set_peripheral_bus_divisor_1();
  }
  if (flags & SYS_CFG_WAIT_STATES) {
    CHECON = (CHECON & ~kChePfmwsMask) | wait_states_for(sys_clock);
  }
  if (flags & SYS_CFG_PCACHE) {
    CHECONSET = kChePrefen;
  }
  BMXCONCLR = kBmxWsdrm;
  INTRestoreInterrupts(status);
  return peripheral_bus_hz(sys_clock);
}

uint32_t SYSTEMConfigPerformance(uint32_t sys_clock) { return SYSTEMConfig(sys_clock, SYS_CFG_ALL); }

uint32_t INTDisableInterrupts(void) { return kestrel_interrupts_disable(); }
void INTRestoreInterrupts(uint32_t status) { kestrel_interrupts_restore(status); }
void INTEnableInterrupts(void) { kestrel_interrupts_enable(); }

void INTEnableSystemMultiVectoredInt(void) {
  kestrel_multivector_mode();
  INTCONSET = INTCONbits.MVEC.mask;
  kestrel_interrupts_enable();
}

void INTEnable(INT_SOURCE source, INT_EN_DIS enable) {
  const int irq = static_cast<int>(source);
  const uint32_t bit = 1u << (irq & 31);
  if (enable == INT_ENABLED) {
    *kIecSet[irq >> 5] = bit;
  } else {
    *kIecClr[irq >> 5] = bit;
  }
}

void INTSetVectorPriority(INT_VECTOR vector, INT_PRIORITY priority) {
  const int v = static_cast<int>(vector);
  const unsigned shift = static_cast<unsigned>(v & 3) * 8u + 2u;
  *kIpcClr[v >> 2] = 7u << shift;
  *kIpcSet[v >> 2] = (static_cast<uint32_t>(priority) & 7u) << shift;
}

void INTSetVectorSubPriority(INT_VECTOR vector, INT_SUB_PRIORITY sub_priority) {
  const int v = static_cast<int>(vector);
  const unsigned shift = static_cast<unsigned>(v & 3) * 8u;
  *kIpcClr[v >> 2] = 3u << shift;
  *kIpcSet[v >> 2] = (static_cast<uint32_t>(sub_priority) & 3u) << shift;
}

void INTClearFlag(INT_SOURCE source) {
  const int irq = static_cast<int>(source);
  *kIfsClr[irq >> 5] = 1u << (irq & 31);
}

uint32_t INTGetFlag(INT_SOURCE source) {
  const int irq = static_cast<int>(source);
  return (*kIfs[irq >> 5] >> (irq & 31)) & 1u;
}
}
