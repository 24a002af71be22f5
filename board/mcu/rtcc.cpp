#include "board/mcu/rtcc.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"

namespace kestrel::board {
namespace {

constexpr std::uint32_t kRtccon = 0x1F800200u;
constexpr std::uint32_t kRtcalrm = 0x1F800210u;
constexpr std::uint32_t kRtctime = 0x1F800220u;
constexpr std::uint32_t kRtcdate = 0x1F800230u;
constexpr std::uint32_t kAlrmtime = 0x1F800240u;
constexpr std::uint32_t kAlrmdate = 0x1F800250u;

constexpr int kRtccIrq = 30;  // RTCCIF, IFS0 bit 30

// RTCCON
constexpr std::uint32_t kCal = 0x03FF0000u;
constexpr std::uint32_t kOn = 1u << 15;
constexpr std::uint32_t kSidl = 1u << 13;
constexpr std::uint32_t kRtsecsel = 1u << 7;
constexpr std::uint32_t kRtcclkon = 1u << 6;
constexpr std::uint32_t kRtcwren = 1u << 3;
constexpr std::uint32_t kRtcsync = 1u << 2;
constexpr std::uint32_t kHalfsec = 1u << 1;
constexpr std::uint32_t kRtcoe = 1u << 0;
constexpr std::uint32_t kConStored = kCal | kOn | kSidl | kRtsecsel | kRtcwren | kRtcoe;

// RTCALRM
constexpr std::uint32_t kAlrmen = 1u << 15;
constexpr std::uint32_t kChime = 1u << 14;
constexpr std::uint32_t kAlrmsync = 1u << 12;
constexpr std::uint32_t kAlrmStored = 0xEFFFu;  // ALRMEN, CHIME, PIV, AMASK, ARPT

constexpr std::uint32_t kTimeWritable = 0x3F7F7F00u;
constexpr std::uint32_t kDateWritable = 0xFF1F3F07u;
constexpr std::uint32_t kAlarmDateWritable = 0x001F3F07u;

// Edges before a boundary during which the synchronisation bits read 1.
constexpr std::uint32_t kSyncWindow = 32;
constexpr std::uint32_t kHalfSecond = 16384;

int from_bcd(std::uint32_t v) { return static_cast<int>((v >> 4) & 0xFu) * 10 + static_cast<int>(v & 0xFu); }
std::uint32_t to_bcd(int n) { return (static_cast<std::uint32_t>(n / 10) << 4) | static_cast<std::uint32_t>(n % 10); }

// The field of `word` at `shift` (a byte), counted up by one, wrapping to `first` after `last`.
// Returns true on the wrap (a carry into the next field).
bool count_field(std::uint32_t& word, int shift, std::uint32_t byte_mask, int first, int last) {
  const int value = from_bcd((word >> shift) & byte_mask);
  const bool wrap = value >= last;
  const int next = wrap ? first : value + 1;
  word = (word & ~(byte_mask << shift)) | (to_bcd(next) << shift);
  return wrap;
}

const char* mask_name(std::uint32_t amask) {
  static const char* const kNames[] = {"half second", "second",     "10 seconds", "minute",
                                       "10 minutes",  "hour",       "day",        "week",
                                       "month",       "year"};
  return amask < 10 ? kNames[amask] : "reserved";
}

std::string time_text(std::uint32_t t) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X:%02X:%02X", (t >> 24) & 0x3Fu, (t >> 16) & 0x7Fu,
                (t >> 8) & 0x7Fu);
  return text;
}

std::string date_text(std::uint32_t d) {
  char text[16];
  std::snprintf(text, sizeof text, "20%02X-%02X-%02X", (d >> 24) & 0xFFu, (d >> 16) & 0x1Fu,
                (d >> 8) & 0x3Fu);
  return text;
}

}  // namespace

Rtcc::Rtcc(Board& board)
    : board_(board),
      clock_(board.device<Oscillator>()),
      oscillator_(((board.image().devcfg[1] >> 5) & 1u) != 0),
      tick_([this] { boundary(); }) {
  for (std::uint32_t pa : {kRtccon, kRtcalrm, kRtctime, kRtcdate, kAlrmtime, kAlrmdate}) {
    board.bus().claim(*this, pa);
  }
}

// Edge k falls at floor(k * 78125 / 64); the edges at or before cycle t are those with
// k * 78125 / 64 < t + 1.
std::uint64_t Rtcc::edges_by(Cycles at) const { return ((at + 1) * 64 + 78124) / 78125; }

Cycles Rtcc::edge_cycle(std::uint64_t edge) { return edge * 78125 / 64; }

bool Rtcc::counting() const { return counting_; }

std::uint32_t Rtcc::counted_edges() const {
  if (!counting_) return held_edges_;
  const std::uint64_t edges = edges_by(board_.now());
  if (edges <= second_first_edge_) return 0;
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(edges - second_first_edge_, kEdgesPerSecond - 1));
}

Cycles Rtcc::next_second() const {
  return counting_ ? edge_cycle(second_first_edge_ + kEdgesPerSecond - 1) : 0;
}

void Rtcc::start_counting() {
  if (counting_ || !on() || !oscillator_) return;
  // The first edge counted is the first one after now.
  second_first_edge_ = edges_by(board_.now()) - held_edges_;
  counting_ = true;
  reschedule();
}

void Rtcc::stop_counting() {
  if (!counting_) return;
  held_edges_ = counted_edges();
  counting_ = false;
  reschedule();
}

void Rtcc::reschedule() {
  if (!counting_) {
    board_.scheduler().cancel(tick_);
    return;
  }
  std::uint64_t edge = second_first_edge_ + kEdgesPerSecond - 1;
  const bool half_alarm = alarm_enabled() && amask() == 0;
  if (half_alarm && counted_edges() < kHalfSecond) edge = second_first_edge_ + kHalfSecond - 1;
  board_.scheduler().schedule(tick_, edge_cycle(edge));
}

void Rtcc::boundary() {
  const std::uint64_t edges = edges_by(board_.now());
  if (edges - second_first_edge_ >= kEdgesPerSecond) {
    advance_one_second(time_, date_);
    second_first_edge_ += kEdgesPerSecond;
    ++seconds_counted_;
  }
  evaluate_alarm();
  reschedule();
}

void Rtcc::evaluate_alarm() {
  if (!alarm_enabled()) return;
  if (!alarm_matches(amask(), time_, date_, alarm_time_, alarm_date_)) return;
  ++alarm_events_;
  board_.intc().raise(kRtccIrq);
  const std::uint32_t arpt = alrm_ & 0xFFu;
  if (arpt != 0) {
    alrm_ = (alrm_ & ~0xFFu) | (arpt - 1);
  } else if (alrm_ & kChime) {
    alrm_ |= 0xFFu;  // rolls over and repeats for ever
  } else {
    alrm_ &= ~kAlrmen;  // the last repetition ends the alarm
  }
}

void Rtcc::advance_one_second(std::uint32_t& time, std::uint32_t& date) {
  if (!count_field(time, 8, 0x7Fu, 0, 59)) return;
  if (!count_field(time, 16, 0x7Fu, 0, 59)) return;
  if (!count_field(time, 24, 0x3Fu, 0, 23)) return;
  // A new day: the weekday counts on, the day of the month wraps at the month's length.
  count_field(date, 0, 0x07u, 0, 6);
  const int month_days = days_in_month((date >> 16) & 0x1Fu, (date >> 24) & 0xFFu);
  if (!count_field(date, 8, 0x3Fu, 1, month_days)) return;
  if (!count_field(date, 16, 0x1Fu, 1, 12)) return;
  count_field(date, 24, 0xFFu, 0, 99);
}

int Rtcc::days_in_month(std::uint32_t month_bcd, std::uint32_t year_bcd) {
  switch (from_bcd(month_bcd)) {
    case 2: return from_bcd(year_bcd) % 4 == 0 ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11: return 30;
    default: return 31;
  }
}

bool Rtcc::alarm_matches(std::uint32_t amask, std::uint32_t time, std::uint32_t date,
                         std::uint32_t alarm_time, std::uint32_t alarm_date) {
  std::uint32_t time_mask = 0;
  std::uint32_t date_mask = 0;
  switch (amask) {
    case 0:
    case 1: return true;
    case 2: time_mask = 0x00000F00u; break;  // SEC01
    case 3: time_mask = 0x00007F00u; break;  // seconds
    case 4: time_mask = 0x000F7F00u; break;  // MIN01 and seconds
    case 5: time_mask = 0x007F7F00u; break;  // minutes and seconds
    case 6: time_mask = 0x3F7F7F00u; break;  // the time of day
    case 7: time_mask = 0x3F7F7F00u; date_mask = 0x00000007u; break;  // and the weekday
    case 8: time_mask = 0x3F7F7F00u; date_mask = 0x00003F00u; break;  // and the day
    case 9: time_mask = 0x3F7F7F00u; date_mask = 0x001F3F00u; break;  // and month and day
    default: return false;
  }
  return ((time ^ alarm_time) & time_mask) == 0 && ((date ^ alarm_date) & date_mask) == 0;
}

std::uint32_t Rtcc::read(std::uint32_t pa) {
  switch (pa) {
    case kRtccon: {
      std::uint32_t v = con_;
      const std::uint32_t counted = counted_edges();
      if (counting_) {
        v |= kRtcclkon;
        if (counted >= kEdgesPerSecond - kSyncWindow) v |= kRtcsync;
      }
      if (counted >= kHalfSecond) v |= kHalfsec;
      return v;
    }
    case kRtcalrm: {
      std::uint32_t v = alrm_;
      if (counting_ && (counted_edges() % kHalfSecond) >= kHalfSecond - kSyncWindow) v |= kAlrmsync;
      return v;
    }
    case kRtctime: return time_;
    case kRtcdate: return date_;
    case kAlrmtime: return alarm_time_;
    case kAlrmdate: return alarm_date_;
  }
  return 0;
}

void Rtcc::write(std::uint32_t pa, Op op, std::uint32_t value) {
  const bool writable = (con_ & kRtcwren) != 0;
  switch (pa) {
    case kRtccon: {
      std::uint32_t next = apply_masked(op, con_, value, kConStored);
      if ((next & kRtcwren) && !(con_ & kRtcwren) && !clock_.unlocked()) {
        next &= ~kRtcwren;  // RTCWREN is set only under the SYSKEY unlock
        ++protected_writes_ignored_;
      }
      if (!(next & kRtcwren) && ((next ^ con_) & (kOn | kCal))) {
        next = (next & ~(kOn | kCal)) | (con_ & (kOn | kCal));  // ON and CAL need RTCWREN
        ++protected_writes_ignored_;
      }
      if (next & kRtcoe) throw BoardError("RTCC: the RTCC output pin (RTCCON.RTCOE) is not modelled");
      if (next & kCal) throw BoardError("RTCC: drift calibration (RTCCON.CAL) is not modelled");
      con_ = next;
      if (on()) {
        start_counting();
      } else {
        stop_counting();
      }
      return;
    }
    case kRtcalrm:
      alrm_ = apply_masked(op, alrm_, value, kAlrmStored);
      reschedule();
      return;
    case kRtctime:
      if (!writable) {
        ++protected_writes_ignored_;
        return;
      }
      time_ = apply_masked(op, time_, value, kTimeWritable);
      return;
    case kRtcdate:
      if (!writable) {
        ++protected_writes_ignored_;
        return;
      }
      date_ = apply_masked(op, date_, value, kDateWritable);
      return;
    case kAlrmtime: alarm_time_ = apply_masked(op, alarm_time_, value, kTimeWritable); return;
    case kAlrmdate: alarm_date_ = apply_masked(op, alarm_date_, value, kAlarmDateWritable); return;
  }
}

void Rtcc::report(nlohmann::json& report) const {
  report["rtcc"] = {
      {"on", on()},
      {"oscillator_running", oscillator_},
      {"counting", counting_},
      {"time", time_text(time_)},
      {"date", date_text(date_)},
      {"weekday", date_ & 7u},
      {"seconds_counted", seconds_counted_},
      {"write_enabled", (con_ & kRtcwren) != 0},
      {"protected_writes_ignored", protected_writes_ignored_},
      {"alarm",
       {{"enabled", alarm_enabled()},
        {"chime", (alrm_ & kChime) != 0},
        {"mask", mask_name(amask())},
        {"repeat", alrm_ & 0xFFu},
        {"time", time_text(alarm_time_)},
        {"events", alarm_events_}}},
  };
}

KESTREL_MCU_DEVICE(25, Rtcc);

}  // namespace kestrel::board
