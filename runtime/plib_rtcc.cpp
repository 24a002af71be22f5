// Peripheral library: the real-time clock and calendar, over the RTCC registers.
#include "platform.h"

namespace {

constexpr uint32_t kSysKeyLock = 0x00000000u;
constexpr uint32_t kSysKeyUnlock1 = 0xAA996655u;
constexpr uint32_t kSysKeyUnlock2 = 0x556699AAu;

constexpr uint32_t kOscSoscrdy = OSCCONbits.SOSCRDY.mask;

constexpr uint32_t kRtcOn = RTCCONbits.ON.mask;
constexpr uint32_t kRtcClkOn = RTCCONbits.RTCCLKON.mask;
constexpr uint32_t kRtcWren = RTCCONbits.RTCWREN.mask;
constexpr uint32_t kRtcSync = RTCCONbits.RTCSYNC.mask;

constexpr uint32_t kAlrmEn = RTCALRMbits.ALRMEN.mask;
constexpr uint32_t kAlrmChime = RTCALRMbits.CHIME.mask;
constexpr uint32_t kAlrmSync = RTCALRMbits.ALRMSYNC.mask;
constexpr uint32_t kAlrmMask = RTCALRMbits.AMASK.mask;

// The RTCC's clock starts within a few oscillator periods; a dead oscillator must not hang the
// caller, so the wait for it is bounded (about 2 ms of polling at 40 MHz).
constexpr uint32_t kClockPolls = 16000;

// RTCWREN can be set only while the system is unlocked; interrupts stay off meanwhile so that
// nothing runs between the two key writes.
void enable_writes(void) {
  if (RTCCON & kRtcWren) {
    return;
  }
  const uint32_t status = INTDisableInterrupts();
  SYSKEY = kSysKeyLock;
  SYSKEY = kSysKeyUnlock1;
  SYSKEY = kSysKeyUnlock2;
  RTCCONSET = kRtcWren;
  SYSKEY = kSysKeyLock;
  INTRestoreInterrupts(status);
}

// Waits until the alarm registers are clear of a half-second update (at once while stopped).
void wait_alarm_sync(void) {
  while (RTCALRM & kAlrmSync) {
  }
}

// Polls RTCCON.RTCCLKON until it reads `on`, a bounded number of times.
bool clock_reaches(bool on) {
  for (uint32_t i = 0; i < kClockPolls; ++i) {
    if (((RTCCON & kRtcClkOn) != 0) == on) {
      return true;
    }
  }
  return false;
}

}  // namespace

extern "C" {

rtccStatus RtccInit(void) {
  enable_writes();
  RTCCONCLR = kRtcOn;
  (void)clock_reaches(false);
  RTCALRMCLR = kAlrmEn;
  return (OSCCON & kOscSoscrdy) ? RTCC_STATUS_CLOCK_RUNNING : RTCC_STATUS_NO_OSCILLATOR;
}

void RtccSetTimeDate(uint32_t tm, uint32_t dt) {
  enable_writes();
  const uint32_t status = INTDisableInterrupts();
  while (RTCCON & kRtcSync) {
  }
  RTCTIME = tm;
  RTCDATE = dt;
  INTRestoreInterrupts(status);
}

void RtccAlarmEnable(void) {
  wait_alarm_sync();
  RTCALRMSET = kAlrmEn;
}

void RtccChimeEnable(void) {
  wait_alarm_sync();
  RTCALRMSET = kAlrmChime;
}

void RtccSetAlarmTime(uint32_t tm) {
  wait_alarm_sync();
  ALRMTIME = tm;
}

void RtccSetAlarmRpt(rtccRepeat rpt) {
  const uint32_t status = INTDisableInterrupts();
  wait_alarm_sync();
  RTCALRMCLR = kAlrmMask;
  RTCALRMSET = (static_cast<uint32_t>(rpt) << RTCALRMbits.AMASK.first) & kAlrmMask;
  INTRestoreInterrupts(status);
}

rtccStatus RtccEnable(void) {
  enable_writes();
  RTCCONSET = kRtcOn;
  const bool running = clock_reaches(true);
  RTCCONCLR = kRtcWren;  // the time registers are locked again while the clock runs
  return running ? RTCC_STATUS_CLOCK_RUNNING : RTCC_STATUS_CLOCK_STOPPED;
}
}
