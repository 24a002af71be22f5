// Peripheral library: the real-time clock and calendar (RTCC).
//
// Times and dates are 32-bit words in the layout of RTCTIME and RTCDATE, two BCD digits a byte
// (tens in the high nibble); rtccTime and rtccDate give the same word as bytes, half-words and
// the whole word.
//
//   RtccInit            write access on (under the SYSKEY unlock), the RTCC stopped and its
//                       alarm off, ready for the time, the date and the alarm to be set; tells
//                       whether the 32.768 kHz secondary oscillator runs
//   RtccSetTimeDate     RTCTIME and RTCDATE, written together clear of a rollover
//   RtccAlarmEnable     RTCALRM.ALRMEN on
//   RtccChimeEnable     RTCALRM.CHIME on: the alarm repeats without end
//   RtccSetAlarmTime    ALRMTIME
//   RtccSetAlarmRpt     RTCALRM.AMASK: how often the alarm repeats
//   RtccEnable          RTCCON.ON: counting; waits (a bounded time) for the RTCC clock, then
//                       locks the time registers against writes again
//   RtccGetTime/Date    RTCTIME (RTCDATE), read until two reads in a row agree
#pragma once

#include <stdint.h>

#include "sfr.h"

extern "C" {

// A time in the layout of RTCTIME: hours in bits 31-24, minutes 23-16, seconds 15-8.
typedef union {
  struct {
    uint8_t rsvd;
    uint8_t sec;
    uint8_t min;
    uint8_t hour;
  };
  uint8_t b[4];
  uint16_t w[2];
  uint32_t l;
} rtccTime;

// A date in the layout of RTCDATE: years after 2000 in bits 31-24, month 23-16, day 15-8,
// weekday (0-6) in bits 2-0.
typedef union {
  struct {
    uint8_t wday;
    uint8_t mday;
    uint8_t mon;
    uint8_t year;
  };
  uint8_t b[4];
  uint16_t w[2];
  uint32_t l;
} rtccDate;

// Alarm repeat intervals: the RTCALRM.AMASK codes.
typedef enum {
  RTCC_RPT_HALF_SEC = 0,
  RTCC_RPT_SEC = 1,
  RTCC_RPT_TEN_SEC = 2,
  RTCC_RPT_MIN = 3,
  RTCC_RPT_TEN_MIN = 4,
  RTCC_RPT_HOUR = 5,
  RTCC_RPT_DAY = 6,
  RTCC_RPT_WEEK = 7,
  RTCC_RPT_MON = 8,
  RTCC_RPT_YEAR = 9,
} rtccRepeat;

// What RtccInit and RtccEnable found.
typedef enum {
  RTCC_STATUS_CLOCK_RUNNING = 0,   // the oscillator runs (and, after RtccEnable, the RTCC counts)
  RTCC_STATUS_NO_OSCILLATOR = 1,   // the secondary oscillator is not ready
  RTCC_STATUS_CLOCK_STOPPED = 2,   // the RTCC's clock did not start
} rtccStatus;

rtccStatus RtccInit(void);
void RtccSetTimeDate(uint32_t tm, uint32_t dt);
void RtccAlarmEnable(void);
void RtccChimeEnable(void);
void RtccSetAlarmTime(uint32_t tm);
void RtccSetAlarmRpt(rtccRepeat rpt);
rtccStatus RtccEnable(void);

static inline rtccTime RtccGetTime(void) {
  rtccTime t;
  uint32_t previous = RTCTIME;
  uint32_t now = RTCTIME;
  while (now != previous) {
    previous = now;
    now = RTCTIME;
  }
  t.l = now;
  return t;
}

static inline rtccDate RtccGetDate(void) {
  rtccDate d;
  uint32_t previous = RTCDATE;
  uint32_t now = RTCDATE;
  while (now != previous) {
    previous = now;
    now = RTCDATE;
  }
  d.l = now;
  return d;
}
}
