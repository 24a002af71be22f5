/*
 * Turns edges on the WRX and RDX pins into command, data and read calls on the display core, so
 * the bus work happens inside pin callbacks set up by the constructor. A write gathers the data
 * lines into one byte and lets D/CX choose where it goes; a read puts the core's next answer byte
 * on the same lines until RDX rises. CSX gates both strobes, while RESX goes straight to the core
 * whatever CSX says.
 */
#include "board/parts/ili9341_parallel.h"

#include <nlohmann/json.hpp>

namespace kestrel::board {
namespace {

// Never returns null: an unknown pin name throws during construction, so the other methods use
// their pins unchecked.
Pin* wired(Board& board, const std::string& name, const char* line) {
  Pin* pin = board.pins().find(name);
  if (pin == nullptr) {
    throw BoardError(std::string("panel parallel interface: ") + line + " wired to " + name +
                     ", which the chip does not have");
  }
  return pin;
}

}  // namespace

Ili9341Parallel::Ili9341Parallel(Board& board, Ili9341& core, Wiring wiring)
    : core_(core),
      pins_(board.pins()),
      rdx_(wired(board, wiring.rdx, "RDX")),
      wrx_(wired(board, wiring.wrx, "WRX")),
      dcx_(wired(board, wiring.dcx, "D/CX")),
      csx_(wired(board, wiring.csx, "CSX")),
      resx_(wired(board, wiring.resx, "RESX")) {
  for (std::size_t i = 0; i < data_.size(); ++i) data_[i] = wired(board, wiring.data[i], "a data line");
  // The data lines as runs of neighbouring bits of one port, each taken from the port's level
  // word with one shift (the default wiring is two runs: RB0-RB5 and RB7-RB8).
  for (std::size_t i = 0; i < data_.size(); ++i) {
    const Pin& line = *data_[i];
    DataRun* last = runs_count_ > 0 ? &runs_[runs_count_ - 1] : nullptr;
    const bool continues = last != nullptr && last->port == line.port() &&
                           static_cast<std::size_t>(last->first_line + last->lines) == i &&
                           last->first_bit + last->lines == line.bit();
    if (continues) {
      ++last->lines;
    } else {
      runs_[runs_count_++] = DataRun{line.port(), line.bit(), static_cast<int>(i), 1};
    }
  }
  // Set before the callbacks below are attached, so raising the lines here cannot count as a
  // strobe.
  for (Pin* line : {csx_, wrx_, rdx_, dcx_, resx_}) line->drive_external(true);  // pull-ups
  wrx_->on_rise([this](bool) { on_write_edge(); });  // the rising edge latches
  rdx_->on_change([this](bool level) { on_read_edge(level); });
  resx_->on_change([this](bool level) { core_.set_reset_line(level); });
  core_.add_report_section("parallel", [this](nlohmann::json& section) {
    section = {{"bytes_written", writes_}, {"bytes_read", reads_}, {"strobes_ignored", ignored_}};
  });
}

Ili9341Parallel::~Ili9341Parallel() {
  if (driving_) drive_data(std::nullopt);
}

Ili9341& Ili9341Parallel::attach(Board& board, Wiring wiring) {
  Ili9341& core = board.add_part<Ili9341>(board.scheduler());
  // The core must exist first, since the front end keeps a reference to it.
  board.add_part<Ili9341Parallel>(board, core, std::move(wiring));
  return core;
}

std::uint8_t Ili9341Parallel::data_byte() const {
  std::uint32_t byte = 0;
  for (std::size_t r = 0; r < runs_count_; ++r) {
    const DataRun& run = runs_[r];
    byte |= ((pins_.levels(run.port) >> run.first_bit) & ((1u << run.lines) - 1u)) << run.first_line;
  }
  return static_cast<std::uint8_t>(byte);
}

void Ili9341Parallel::drive_data(std::optional<std::uint8_t> byte) {
  driving_ = byte.has_value();
  for (std::size_t i = 0; i < data_.size(); ++i) {
    data_[i]->drive_external(byte ? std::optional<bool>(((*byte >> i) & 1u) != 0) : std::nullopt);
  }
}

void Ili9341Parallel::on_write_edge() {
  if (csx_->level()) {
    ++ignored_;
    return;
  }
  ++writes_;
  const std::uint8_t byte = data_byte();
  if (dcx_->level()) {
    core_.data(byte);
  } else {
    core_.command(byte);
  }
}

void Ili9341Parallel::on_read_edge(bool level) {
  if (level) {
    // CSX is not consulted here, so the data lines are released even if CSX rose before RDX.
    if (driving_) drive_data(std::nullopt);
    return;
  }
  if (csx_->level()) {
    ++ignored_;
    return;
  }
  ++reads_;
  drive_data(core_.read());
}

}  // namespace kestrel::board
