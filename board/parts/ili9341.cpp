#include "board/parts/ili9341.h"

#include <cstdio>
#include <utility>

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

// Parameter counts: a number of bytes, or one of these.
constexpr int kPixels = Ili9341::kPixelData;
constexpr int kRead = Ili9341::kReadAnswer;

struct CommandInfo {
  std::uint8_t code;
  int params;
};

// Every command the core takes, with its parameter count from the data sheet. EFh is not in
// the data sheet; the start-up sequence of the system sends it with three bytes.
constexpr CommandInfo kCommands[] = {
    {0x00, 0},      {0x01, 0},      {0x04, kRead},  {0x09, kRead},  {0x0A, kRead},  {0x0B, kRead},
    {0x0C, kRead},  {0x0D, kRead},  {0x0E, kRead},  {0x0F, kRead},  {0x10, 0},      {0x11, 0},
    {0x12, 0},      {0x13, 0},      {0x20, 0},      {0x21, 0},      {0x26, 1},      {0x28, 0},
    {0x29, 0},      {0x2A, 4},      {0x2B, 4},      {0x2C, kPixels}, {0x2D, 128},   {0x2E, kRead},
    {0x30, 4},      {0x33, 6},      {0x34, 0},      {0x35, 1},      {0x36, 1},      {0x37, 2},
    {0x38, 0},      {0x39, 0},      {0x3A, 1},      {0x3C, kPixels}, {0x3E, kRead}, {0x44, 2},
    {0x45, kRead},  {0x51, 1},      {0x52, kRead},  {0x53, 1},      {0x54, kRead},  {0x55, 1},
    {0x56, kRead},  {0x5E, 1},      {0x5F, kRead},  {0xB0, 1},      {0xB1, 2},      {0xB2, 2},
    {0xB3, 2},      {0xB4, 1},      {0xB5, 4},      {0xB6, 4},      {0xB7, 1},      {0xB8, 1},
    {0xB9, 1},      {0xBA, 1},      {0xBB, 1},      {0xBC, 1},      {0xBE, 1},      {0xBF, 1},
    {0xC0, 1},      {0xC1, 1},      {0xC5, 2},      {0xC7, 1},      {0xCB, 5},      {0xCF, 3},
    {0xD0, 2},      {0xD1, 3},      {0xD2, kRead},  {0xD3, kRead},  {0xDA, kRead},  {0xDB, kRead},
    {0xDC, kRead},  {0xE0, 15},     {0xE1, 15},     {0xE2, 16},     {0xE3, 64},     {0xE8, 3},
    {0xEA, 2},      {0xED, 4},      {0xEF, 3},      {0xF2, 1},      {0xF6, 3},      {0xF7, 1},
};

// Each code's entry in kCommands, its first (nullptr for a code the core does not know), built
// once at compile time: a command is looked up at every address window a drawing opens.
constexpr std::array<const CommandInfo*, 256> kCommandByCode = [] {
  std::array<const CommandInfo*, 256> table{};
  for (const auto& c : kCommands) {
    if (table[c.code] == nullptr) table[c.code] = &c;
  }
  return table;
}();

const CommandInfo* find_command(std::uint8_t code) { return kCommandByCode[code]; }

constexpr Cycles kMs = kSystemHz / 1000;
constexpr Cycles kUs = kSystemHz / 1000000;
constexpr Cycles kResetPulse = 10 * kUs;      // shortest RESX low pulse that resets
constexpr Cycles kReadyAfterReset = 5 * kMs;  // before the next command
constexpr Cycles kReadyAfterSleepOut = 5 * kMs;
constexpr Cycles kSleepInOutGap = 120 * kMs;  // between sleep out and sleep in, either way
constexpr std::size_t kTimingNotesKept = 8;

std::string hex2(unsigned v) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", v & 0xFFu);
  return text;
}

std::string ms(Cycles c) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f ms", static_cast<double>(c) / static_cast<double>(kMs));
  return text;
}

}  // namespace

Ili9341::Ili9341(const Scheduler& scheduler)
    : scheduler_(scheduler), memory_(static_cast<std::size_t>(kColumns) * kRows, 0) {
  defaults();
}

void Ili9341::defaults() {
  asleep_ = true;
  display_on_ = false;
  inverted_ = false;
  idle_mode_ = false;
  partial_mode_ = false;
  madctl_ = 0x00;
  decode_madctl();
  colmod_ = 0x66;
  sc_ = 0;
  ec_ = kColumns - 1;
  sp_ = 0;
  ep_ = kRows - 1;
  gamma_ = 1;
  current_ = -1;
  expected_ = 0;
  received_ = 0;
  pixel_fill_ = 0;
  answer_.clear();
  answer_pos_ = 0;
  reading_memory_ = false;
  note_pixel_stream();
}

void Ili9341::decode_madctl() {
  // Memory column and row of the counters: with MV the page counter gives the column and the
  // column counter the row. A mirrored coordinate is its last value less the counter, which is
  // inside memory exactly when the counter is (the counters are unsigned 16-bit).
  const bool exchanged = (madctl_ & kMv) != 0;
  const std::ptrdiff_t column_step = (madctl_ & kMx) ? -1 : 1;
  const std::ptrdiff_t row_step = (madctl_ & kMy) ? -kColumns : kColumns;
  map_.base = ((madctl_ & kMx) ? kColumns - 1 : 0) + ((madctl_ & kMy) ? (kRows - 1) * kColumns : 0);
  map_.col_limit = exchanged ? kRows : kColumns;
  map_.page_limit = exchanged ? kColumns : kRows;
  map_.col_step = exchanged ? row_step : column_step;
  map_.page_step = exchanged ? column_step : row_step;
}

void Ili9341::reset() {
  ++hardware_resets_;
  defaults();
  ready_at_ = scheduler_.now() + kReadyAfterReset;
}

void Ili9341::set_reset_line(bool high) {
  if (high == reset_line_high_) return;
  reset_line_high_ = high;
  const Cycles now = scheduler_.now();
  if (!high) {
    reset_line_low_since_ = now;
  } else if (now - reset_line_low_since_ >= kResetPulse) {
    reset();
  }
  note_pixel_stream();
}

void Ili9341::check_ready(std::uint8_t code) {
  const Cycles now = scheduler_.now();
  std::string why;
  if (now < ready_at_) {
    why = "before the controller was ready (ready at " + ms(ready_at_) + ")";
  } else if (code == 0x10 && slept_out_once_ && now - sleep_out_at_ < kSleepInOutGap) {
    why = "less than 120 ms after sleep out";
  } else if (code == 0x11 && slept_in_once_ && now - sleep_in_at_ < kSleepInOutGap) {
    why = "less than 120 ms after sleep in";
  }
  if (why.empty()) return;
  ++timing_violations_;
  if (timing_notes_.size() < kTimingNotesKept) {
    timing_notes_.push_back("command " + hex2(code) + " at " + ms(now) + " " + why);
  }
}

void Ili9341::tell_byte_listeners(bool data, std::uint8_t byte) {
  for (const auto& listener : byte_listeners_) listener(data, byte);
}

// Inline in command(), its one caller: the window's commands (2Ah, 2Bh, 2Ch) make no call.
[[gnu::always_inline]] inline void Ili9341::start_command(std::uint8_t code) {
  current_ = code;
  received_ = 0;
  pixel_fill_ = 0;
  reading_memory_ = false;
  answer_.clear();
  answer_pos_ = 0;
  const CommandInfo* info = find_command(code);
  current_known_ = info != nullptr;
  if (!info) [[unlikely]] {
    unknown_command(code);
    return;
  }
  expected_ = info->params;
  if (expected_ == kRead) [[unlikely]] {
    prepare_read(code);
    return;
  }
  if (code == 0x2C) {  // memory write: from the window's start
    col_ = sc_;
    page_ = sp_;
    return;
  }
  if (code != 0x2A && code != 0x2B && code != 0x3C) [[unlikely]] set_modes(code);
  // 2Ah and 2Bh take their parameters; 3Ch continues where the last write stopped.
}

void Ili9341::command(std::uint8_t code) {
  note_bus_activity();
  if (!reset_line_high_) {
    ++ignored_in_reset_;
    return;
  }
  ++commands_;
  if (!byte_listeners_.empty()) [[unlikely]] tell_byte_listeners(false, code);
  // Ready, and neither sleep in nor sleep out (whose gap check_ready looks at): no timing to note.
  if (scheduler_.now() < ready_at_ || code == 0x10 || code == 0x11) [[unlikely]] check_ready(code);
  start_command(code);
  note_pixel_stream();
}

void Ili9341::unknown_command(std::uint8_t code) {
  ++unknown_total_;
  ++unknown_[code];
  expected_ = 0;
}

void Ili9341::set_modes(std::uint8_t code) {
  const Cycles now = scheduler_.now();
  switch (code) {
    case 0x01:  // software reset
      ++software_resets_;
      defaults();
      current_ = code;
      ready_at_ = now + kReadyAfterReset;
      break;
    case 0x10:
      if (!asleep_) {
        asleep_ = true;
        sleep_in_at_ = now;
        slept_in_once_ = true;
      }
      break;
    case 0x11:
      if (asleep_) {
        asleep_ = false;
        sleep_out_at_ = now;
        slept_out_once_ = true;
        ready_at_ = now + kReadyAfterSleepOut;
      }
      break;
    case 0x12: partial_mode_ = true; break;
    case 0x13: partial_mode_ = false; break;
    case 0x20: inverted_ = false; break;
    case 0x21: inverted_ = true; break;
    case 0x28: display_on_ = false; break;
    case 0x29: display_on_ = true; break;
    case 0x38: idle_mode_ = false; break;
    case 0x39: idle_mode_ = true; break;
    default: break;  // the rest take parameters or change nothing the core models
  }
}

void Ili9341::data(std::uint8_t byte) {
  note_bus_activity();
  if (!reset_line_high_) {
    ++ignored_in_reset_;
    return;
  }
  if (!byte_listeners_.empty()) [[unlikely]] tell_byte_listeners(true, byte);
  if (current_ < 0 || !current_known_) {
    ++stray_data_;
    return;
  }
  if (expected_ == kPixels) {
    pixel_byte(byte);
    return;
  }
  if (expected_ == kRead || received_ >= expected_) {
    ++excess_parameters_;
    return;
  }
  parameter(byte);
}

void Ili9341::data_bytes(std::uint16_t word) {
  const auto high = static_cast<std::uint8_t>(word >> 8);
  const auto low = static_cast<std::uint8_t>(word);
  if (plain_data_ && received_ + 2 <= expected_) [[likely]] {
    // Two parameter bytes that the command still takes (a coordinate of a window): what data()
    // does with each, with its tests made once (both bytes come at the same cycle).
    note_bus_activity();
    if ((current_ == 0x2A || current_ == 0x2B) && (received_ == 0 || received_ == 2)) {
      // A whole coordinate word: its two bytes kept, and the window's start or end set.
      params_[static_cast<std::size_t>(received_)] = high;
      params_[static_cast<std::size_t>(received_ + 1)] = low;
      const bool start = received_ == 0;
      received_ += 2;
      if (current_ == 0x2A) {
        (start ? sc_ : ec_) = word;
      } else {
        (start ? sp_ : ep_) = word;
      }
      return;
    }
    parameter(high);
    parameter(low);
    return;
  }
  data(high);
  data(low);
}

void Ili9341::parameter(std::uint8_t byte) {
  if (received_ < static_cast<int>(params_.size())) params_[static_cast<std::size_t>(received_)] = byte;
  ++received_;
  // The word whose low byte is this one: the high byte from the parameters kept, the low byte
  // as it came (the same as params_[i + 1], without reading back the byte just stored, which as
  // one 16-bit load of two byte stores stalls until both are written).
  auto word = [this, byte](int i) {
    return static_cast<std::uint16_t>((params_[static_cast<std::size_t>(i)] << 8) | byte);
  };
  switch (current_) {
    case 0x2A:
      if (received_ == 2) sc_ = word(0);
      if (received_ == 4) ec_ = word(2);
      break;
    case 0x2B:
      if (received_ == 2) sp_ = word(0);
      if (received_ == 4) ep_ = word(2);
      break;
    case 0x36:
      madctl_ = byte;
      decode_madctl();
      break;
    case 0x3A:
      colmod_ = byte;
      note_pixel_stream();
      break;
    case 0x26: gamma_ = byte; break;
    default: break;  // accepted and kept to itself: power, timing, gamma tables, ...
  }
}

void Ili9341::pixel_byte(std::uint8_t byte) {
  const int bpp = bits_per_pixel();
  if (bpp == 0) {
    ++pixels_unformatted_;
    return;
  }
  pixel_bytes_[static_cast<std::size_t>(pixel_fill_++)] = byte;
  // pixel_stream_ follows the pixel's boundary (note_pixel_stream): off inside a pixel, and on
  // again at its end where pixel_words_ says so (never in 18 bits per pixel).
  if (bpp == 16 && pixel_fill_ == 2) {
    store_pixel(static_cast<std::uint16_t>((pixel_bytes_[0] << 8) | pixel_bytes_[1]));
    pixel_fill_ = 0;
    pixel_stream_ = pixel_words_;
  } else if (bpp == 18 && pixel_fill_ == 3) {
    // Each colour in the top six bits of its byte; memory keeps 5, 6 and 5 of them.
    const unsigned r = pixel_bytes_[0] >> 3;
    const unsigned g = pixel_bytes_[1] >> 2;
    const unsigned b = pixel_bytes_[2] >> 3;
    store_pixel(static_cast<std::uint16_t>((r << 11) | (g << 5) | b));
    pixel_fill_ = 0;
  } else {
    pixel_stream_ = false;
  }
}

void Ili9341::prepare_read(std::uint8_t code) {
  const std::uint8_t sleep_out = asleep_ ? 0 : 1;
  const std::uint8_t normal = partial_mode_ ? 0 : 1;
  answer_.push_back(0x00);  // every answer starts with a dummy byte
  switch (code) {
    case 0x04: answer_.insert(answer_.end(), {0x00, 0x00, 0x00}); break;  // module IDs (not programmed)
    case 0x09:
      answer_.push_back(static_cast<std::uint8_t>((sleep_out << 7) | ((madctl_ >> 1) & 0x7E)));
      answer_.push_back(static_cast<std::uint8_t>(((colmod_ & 0x07) << 4) | (idle_mode_ << 3) |
                                                  ((1 - normal) << 2) | (sleep_out << 1) | normal));
      answer_.push_back(static_cast<std::uint8_t>((inverted_ << 5) | (display_on_ << 2)));
      answer_.push_back(0x00);
      break;
    case 0x0A:
      answer_.push_back(static_cast<std::uint8_t>((sleep_out << 7) | (idle_mode_ << 6) | ((1 - normal) << 5) |
                                                  (sleep_out << 4) | (normal << 3) | (display_on_ << 2)));
      break;
    case 0x0B: answer_.push_back(madctl_); break;
    case 0x0C: answer_.push_back(colmod_); break;
    case 0x45: answer_.insert(answer_.end(), {0x00, 0x00}); break;
    case 0xD3: answer_.insert(answer_.end(), {0x00, 0x93, 0x41}); break;  // IC version, IC model 9341
    case 0x2E:
      col_ = sc_;
      page_ = sp_;
      reading_memory_ = true;
      memory_read_pos_ = 0;
      break;
    case 0x3E:
      reading_memory_ = true;
      memory_read_pos_ = 0;
      break;
    default: answer_.push_back(0x00); break;  // 0D, 0E, 0F, 52, 54, 56, 5F, D2, DA-DC
  }
}

std::uint8_t Ili9341::read() {
  note_bus_activity();
  if (!reset_line_high_) return 0;
  if (answer_pos_ < answer_.size()) return answer_[answer_pos_++];
  if (reading_memory_) return read_memory_byte();
  return 0;
}

std::uint8_t Ili9341::read_memory_byte() {
  // Memory reads give 18-bit pixels: red, green, blue, each in the top six bits of a byte.
  const std::uint16_t word = counters_in_memory() ? memory_[counters_index()] : 0;
  unsigned six = 0;
  switch (memory_read_pos_) {
    case 0: six = ((word >> 11) << 1) | (word >> 15); break;
    case 1: six = (word >> 5) & 0x3F; break;
    default: six = ((word & 0x1F) << 1) | ((word >> 4) & 1); break;
  }
  if (++memory_read_pos_ == 3) {
    memory_read_pos_ = 0;
    advance_counters();
  }
  return static_cast<std::uint8_t>(six << 2);
}

PanelPicture Ili9341::picture(PanelView view) const {
  PanelPicture picture{picture_width(view), picture_height(view), {}};
  picture.words.resize(static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height));
  std::uint16_t* out = picture.words.data();
  for_each_in_view(memory_, view, [&out](std::uint16_t word) { *out++ = word; });
  return picture;
}

void Ili9341::report(nlohmann::json& report) const {
  nlohmann::json unknown = nlohmann::json::object();
  for (const auto& [code, count] : unknown_) unknown[hex2(code)] = count;
  const int bpp = bits_per_pixel();
  nlohmann::json panel = {
      {"asleep", asleep_},
      {"display_on", display_on_},
      {"inverted", inverted_},
      {"idle_mode", idle_mode_},
      {"pixel_format", colmod_},
      {"bits_per_pixel", bpp == 0 ? nlohmann::json(nullptr) : nlohmann::json(bpp)},
      {"memory_access_control", madctl_},
      {"window", {{"columns", {sc_, ec_}}, {"pages", {sp_, ep_}}}},
      {"commands", commands_},
      {"pixels_written", pixels_written_},
      {"pixels_dropped", pixels_dropped_},
      {"pixel_bytes_unformatted", pixels_unformatted_},
      {"unknown_commands", unknown_total_},
      {"unknown_command_codes", unknown},
      {"stray_data_bytes", stray_data_},
      {"excess_parameter_bytes", excess_parameters_},
      {"hardware_resets", hardware_resets_},
      {"software_resets", software_resets_},
      {"bytes_ignored_in_reset", ignored_in_reset_},
      {"timing_violations", timing_violations_},
      {"timing_notes", timing_notes_},
  };
  for (const auto& [key, section] : report_sections_) {
    nlohmann::json part = nlohmann::json::object();
    section(part);
    panel[key] = part;
  }
  report["panel"] = panel;
}

}  // namespace kestrel::board
