// Peripheral library: power saving, over OSCCON, SYSKEY and DMACON.
#include "platform.h"

namespace {

constexpr uint32_t kSysKeyLock = 0x00000000u;
constexpr uint32_t kSysKeyUnlock1 = 0xAA996655u;
constexpr uint32_t kSysKeyUnlock2 = 0x556699AAu;
constexpr uint32_t kOscSlpen = OSCCONbits.SLPEN.mask;
constexpr uint32_t kDmaSuspend = DMACONbits.SUSPEND.mask;
constexpr uint32_t kDmaBusy = DMACONbits.DMABUSY.mask;

}  // namespace

extern "C" void PowerSaveSleep(void) {
  const uint32_t status = INTDisableInterrupts();
  const uint32_t dma_was_suspended = DMACON & kDmaSuspend;
  if (!dma_was_suspended) {
    DMACONSET = kDmaSuspend;
    while (DMACON & kDmaBusy) {
    }
  }
  SYSKEY = kSysKeyLock;
  SYSKEY = kSysKeyUnlock1;
  SYSKEY = kSysKeyUnlock2;
  OSCCONSET = kOscSlpen;
  SYSKEY = kSysKeyLock;
  if (!dma_was_suspended) {
    DMACONCLR = kDmaSuspend;
  }
  INTRestoreInterrupts(status);
  kestrel_wait();
}
