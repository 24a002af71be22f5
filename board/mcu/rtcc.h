// The real-time clock and calendar: RTCCON, RTCALRM, RTCTIME, RTCDATE, ALRMTIME, ALRMDATE.
//
// The clock runs from the 32.768 kHz secondary oscillator, which is fitted and running only when
// the image's configuration word DEVCFG1 enables it (FSOSCEN, bit 5). The oscillator and the
// RTCC keep running while the core sleeps.
//
// Counting. One secondary-oscillator edge k falls at system cycle floor(k * 78125 / 64)
// (40 MHz / 32768 Hz = 78125 / 64 cycles), so one RTCC second is exactly 40 000 000 cycles.
// While RTCCON.ON is set and the oscillator runs, the divider counts edges; at every 32768th
// edge the time and date advance by one second with their BCD rollovers: seconds and minutes at
// 59, hours at 23, the day at the length of the month (February has 29 days in the years
// divisible by four, year 00 included), the month at 12, the year at 99, and the weekday from 6
// back to 0 with every new day. Clearing ON holds the divider where it is; setting ON again goes
// on from there. The board schedules one event per second while counting (two per second only
// while a half-second alarm is armed); nothing is polled.
//
// Write protection. RTCCON.RTCWREN can be set only while the system is unlocked (SYSKEY); it can
// be cleared at any time. RTCTIME, RTCDATE, RTCCON.ON and RTCCON.CAL accept writes only while
// RTCWREN is set; other writes are ignored and counted in the report.
//
// Status bits. RTCCLKON reads 1 while the RTCC is on and its clock runs. RTCSYNC reads 1 during
// the 32 oscillator edges before a second's rollover (the time may change while it is read);
// HALFSEC tells the second half of the second. RTCALRM.ALRMSYNC reads 1 during the 32 edges
// before each half-second boundary while the RTCC counts.
//
// Alarm. At each second (each half second for mask 0000) while ALRMEN is set, the fields that
// AMASK selects are compared with ALRMTIME and ALRMDATE:
//   0000 every half second    0001 every second          0010 every ten seconds (SEC01)
//   0011 every minute (SEC)   0100 every ten minutes (MIN01, SEC)   0101 every hour (MIN, SEC)
//   0110 every day (HR, MIN, SEC)   0111 every week (WDAY and the time)
//   1000 every month (DAY and the time)   1001 every year (MONTH, DAY and the time)
// A match is an alarm event: RTCCIF (IFS0 bit 30) is raised and ARPT counts down. At ARPT = 0
// the alarm ends (ALRMEN cleared by the hardware) unless CHIME is set, in which case ARPT rolls
// over to 0xFF and the alarm repeats for ever. The alarm registers may be written at any time.
//
// Not modelled, and stopping the run when asked for: the RTCC output pin (RTCOE) and a nonzero
// calibration (CAL).
#pragma once

#include <cstdint>

#include "board/core/board.h"

namespace kestrel::board {

class Oscillator;

class Rtcc : public Device {
 public:
  explicit Rtcc(Board& board);

  std::string_view name() const override { return "RTCC"; }
  std::uint32_t read(std::uint32_t pa) override;
  void write(std::uint32_t pa, Op op, std::uint32_t value) override;
  // Reading an RTCC register changes nothing.
  bool pure_read(std::uint32_t) const override { return true; }
  void report(nlohmann::json& report) const override;

  // Whether the secondary oscillator runs (the image's DEVCFG1 enables it).
  bool oscillator_running() const { return oscillator_; }
  // Whether the RTCC counts now (ON set and the oscillator running).
  bool counting() const;
  std::uint32_t time() const { return time_; }  // RTCTIME layout
  std::uint32_t date() const { return date_; }  // RTCDATE layout
  std::uint64_t alarm_events() const { return alarm_events_; }
  // The cycle of the next second's rollover while counting.
  Cycles next_second() const;

  // The time and date one second after (time, date), with every rollover (public for tests).
  static void advance_one_second(std::uint32_t& time, std::uint32_t& date);
  // Days in a month given as BCD (1..12), in a BCD year (00..99); 31 for an invalid month.
  static int days_in_month(std::uint32_t month_bcd, std::uint32_t year_bcd);
  // Whether (time, date) matches (alarm time, alarm date) under an AMASK code. Mask 0000 and
  // 0001 always match; reserved codes never do.
  static bool alarm_matches(std::uint32_t amask, std::uint32_t time, std::uint32_t date,
                            std::uint32_t alarm_time, std::uint32_t alarm_date);

 private:
  static constexpr std::uint32_t kEdgesPerSecond = 32768;

  std::uint64_t edges_by(Cycles at) const;  // oscillator edges at or before cycle `at`
  static Cycles edge_cycle(std::uint64_t edge);
  std::uint32_t counted_edges() const;      // edges counted into the current second
  bool on() const { return (con_ & (1u << 15)) != 0; }
  bool alarm_enabled() const { return (alrm_ & (1u << 15)) != 0; }
  std::uint32_t amask() const { return (alrm_ >> 8) & 0xFu; }
  void start_counting();
  void stop_counting();
  void reschedule();
  void boundary();  // the tick event: a half second or a full second
  void evaluate_alarm();

  Board& board_;
  Oscillator& clock_;  // the SYSKEY unlock, found once
  bool oscillator_;
  std::uint32_t con_ = 0;
  std::uint32_t alrm_ = 0;
  std::uint32_t time_ = 0;
  std::uint32_t date_ = 0x00010100u;  // 2000-01-01, weekday 0
  std::uint32_t alarm_time_ = 0;
  std::uint32_t alarm_date_ = 0;
  bool counting_ = false;
  std::uint64_t second_first_edge_ = 0;  // edge index of the first edge of the current second
  std::uint32_t held_edges_ = 0;         // edges counted into the second while stopped
  Event tick_;
  std::uint64_t alarm_events_ = 0;
  std::uint64_t seconds_counted_ = 0;
  std::uint64_t protected_writes_ignored_ = 0;
};

}  // namespace kestrel::board
