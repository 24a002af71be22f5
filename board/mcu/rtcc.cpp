#include "board/mcu/rtcc.h"

#include <algorithm>
#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

#include "board/mcu/oscillator.h"

namespace kestrel::board {
namespace {

namespace con = reg::RTCCON;
namespace alrm = reg::RTCALRM;

// Edges before a boundary during which the synchronisation bits read 1.
constexpr std::uint32_t kSyncWindow = 32;
constexpr std::uint32_t kHalfSecond = 16384;

int from_bcd(std::uint32_t v) { return static_cast<int>((v >> 4) & 0xFu) * 10 + static_cast<int>(v & 0xFu); }
std::uint32_t to_bcd(int n) { return (static_cast<std::uint32_t>(n / 10) << 4) | static_cast<std::uint32_t>(n % 10); }

// A two-digit BCD count of RTCTIME or RTCDATE: its tens and units fields as one field.
constexpr Field bcd(Field tens, Field units) {
  return Field{units.first, tens.first + tens.width - units.first, Access::rw};
}
namespace t = reg::RTCTIME;
namespace d = reg::RTCDATE;
constexpr Field kSeconds = bcd(t::SEC10, t::SEC01);
constexpr Field kMinutes = bcd(t::MIN10, t::MIN01);
constexpr Field kHours = bcd(t::HR10, t::HR01);
constexpr std::uint32_t kTimeOfDay = kHours.mask() | kMinutes.mask() | kSeconds.mask();
constexpr Field kWeekday = d::WDAY01;
constexpr Field kDay = bcd(d::DAY10, d::DAY01);
constexpr Field kMonth = bcd(d::MONTH10, d::MONTH01);
constexpr Field kYear = bcd(d::YEAR10, d::YEAR01);

// `field` of `word`, counted up by one, wrapping to `first` after `last`. Returns true on the
// wrap (a carry into the next field).
bool count_field(std::uint32_t& word, Field field, int first, int last) {
  const int value = from_bcd(field.get(word));
  const bool wrap = value >= last;
  const int next = wrap ? first : value + 1;
  word = field.put(word, to_bcd(next));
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
  std::snprintf(text, sizeof text, "%02X:%02X:%02X", kHours.get(t), kMinutes.get(t), kSeconds.get(t));
  return text;
}

std::string date_text(std::uint32_t d) {
  char text[16];
  std::snprintf(text, sizeof text, "20%02X-%02X-%02X", kYear.get(d), kMonth.get(d), kDay.get(d));
  return text;
}

}  // namespace

Rtcc::Rtcc(Board& board)
    : board_(board),
      oscillator_(cfg::DEVCFG1::FSOSCEN.in(board.image().devcfg[cfg::DEVCFG1::index])),
      con_(board.bus().claim<&Rtcc::read_con, &Rtcc::write_con>(*this, con::id)),
      alrm_(board.bus().claim<&Rtcc::read_alrm, &Rtcc::write_alrm>(*this, alrm::id)),
      time_(board.bus().claim<nullptr, &Rtcc::write_protected>(*this, reg::RTCTIME::id)),
      date_(board.bus().claim<nullptr, &Rtcc::write_protected>(*this, reg::RTCDATE::id)),
      alarm_time_(board.bus().claim(*this, reg::ALRMTIME::id)),
      alarm_date_(board.bus().claim(*this, reg::ALRMDATE::id)),
      tick_(*this, Event::Calls<&Rtcc::boundary>{}) {}

void Rtcc::connect() { system_ = &board_.device<Oscillator>(); }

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
    std::uint32_t time = time_.value();
    std::uint32_t date = date_.value();
    advance_one_second(time, date);
    time_.set(time);
    date_.set(date);
    second_first_edge_ += kEdgesPerSecond;
    ++seconds_counted_;
  }
  evaluate_alarm();
  reschedule();
}

void Rtcc::evaluate_alarm() {
  if (!alarm_enabled()) return;
  if (!alarm_matches(amask(), time_.value(), date_.value(), alarm_time_.value(), alarm_date_.value())) {
    return;
  }
  ++alarm_events_;
  board_.intc().raise(irq::RTCC);
  const std::uint32_t arpt = alrm_.get(alrm::ARPT);
  if (arpt != 0) {
    alrm_.put(alrm::ARPT, arpt - 1);
  } else if (alrm_.test(alrm::CHIME)) {
    alrm_.put(alrm::ARPT, 0xFFu);  // rolls over and repeats for ever
  } else {
    alrm_.put(alrm::ALRMEN, 0);  // the last repetition ends the alarm
  }
}

void Rtcc::advance_one_second(std::uint32_t& time, std::uint32_t& date) {
  if (!count_field(time, kSeconds, 0, 59)) return;
  if (!count_field(time, kMinutes, 0, 59)) return;
  if (!count_field(time, kHours, 0, 23)) return;
  // A new day: the weekday counts on, the day of the month wraps at the month's length.
  count_field(date, kWeekday, 0, 6);
  const int month_days = days_in_month(kMonth.get(date), kYear.get(date));
  if (!count_field(date, kDay, 1, month_days)) return;
  if (!count_field(date, kMonth, 1, 12)) return;
  count_field(date, kYear, 0, 99);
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
    case 2: time_mask = t::SEC01.mask(); break;
    case 3: time_mask = kSeconds.mask(); break;
    case 4: time_mask = t::MIN01.mask() | kSeconds.mask(); break;
    case 5: time_mask = kMinutes.mask() | kSeconds.mask(); break;
    case 6: time_mask = kTimeOfDay; break;
    case 7: time_mask = kTimeOfDay; date_mask = kWeekday.mask(); break;
    case 8: time_mask = kTimeOfDay; date_mask = kDay.mask(); break;
    case 9:
      time_mask = kTimeOfDay;
      date_mask = kMonth.mask() | kDay.mask();
      break;
    default: return false;
  }
  return ((time ^ alarm_time) & time_mask) == 0 && ((date ^ alarm_date) & date_mask) == 0;
}

std::uint32_t Rtcc::read_con(Register& r) {
  std::uint32_t v = r.value();
  const std::uint32_t counted = counted_edges();
  if (counting_) {
    v = con::RTCCLKON.put(v, 1);
    if (counted >= kEdgesPerSecond - kSyncWindow) v = con::RTCSYNC.put(v, 1);
  }
  if (counted >= kHalfSecond) v = con::HALFSEC.put(v, 1);
  return v;
}

std::uint32_t Rtcc::read_alrm(Register& r) {
  std::uint32_t v = r.value();
  if (counting_ && (counted_edges() % kHalfSecond) >= kHalfSecond - kSyncWindow) {
    v = alrm::ALRMSYNC.put(v, 1);
  }
  return v;
}

void Rtcc::write_con(Register& r, Op op, std::uint32_t value) {
  const std::uint32_t was = r.value();
  std::uint32_t next = r.info().apply(op, was, value);
  if (con::RTCWREN.in(next) && !con::RTCWREN.in(was) && !system_->unlocked()) {
    next = con::RTCWREN.put(next, 0);  // RTCWREN is set only under the SYSKEY unlock
    ++protected_writes_ignored_;
  }
  const std::uint32_t guarded = con::ON.mask() | con::CAL.mask();  // ON and CAL need RTCWREN
  if (!con::RTCWREN.in(next) && ((next ^ was) & guarded)) {
    next = (next & ~guarded) | (was & guarded);
    ++protected_writes_ignored_;
  }
  if (con::RTCOE.in(next)) throw BoardError("RTCC: the RTCC output pin (RTCCON.RTCOE) is not modelled");
  if (con::CAL.in(next)) throw BoardError("RTCC: drift calibration (RTCCON.CAL) is not modelled");
  r.set(next);
  if (on()) {
    start_counting();
  } else {
    stop_counting();
  }
}

void Rtcc::write_alrm(Register& r, Op op, std::uint32_t value) {
  r.store(op, value);
  reschedule();
}

void Rtcc::write_protected(Register& r, Op op, std::uint32_t value) {
  // RTCTIME and RTCDATE accept writes only while RTCWREN is set.
  if (!con_.test(con::RTCWREN)) {
    ++protected_writes_ignored_;
    return;
  }
  r.store(op, value);
}

void Rtcc::report(nlohmann::json& report) const {
  report["rtcc"] = {
      {"on", on()},
      {"oscillator_running", oscillator_},
      {"counting", counting_},
      {"time", time_text(time_.value())},
      {"date", date_text(date_.value())},
      {"weekday", date_.get(reg::RTCDATE::WDAY01)},
      {"seconds_counted", seconds_counted_},
      {"write_enabled", con_.test(con::RTCWREN)},
      {"protected_writes_ignored", protected_writes_ignored_},
      {"alarm",
       {{"enabled", alarm_enabled()},
        {"chime", alrm_.test(alrm::CHIME)},
        {"mask", mask_name(amask())},
        {"repeat", alrm_.get(alrm::ARPT)},
        {"time", time_text(alarm_time_.value())},
        {"events", alarm_events_}}},
  };
}

KESTREL_MCU_DEVICE(Rtcc);

}  // namespace kestrel::board
