// Pictures of the panel as PNG files (8-bit RGB, written with libpng).
//
// The picture shows the glass as a viewer sees it (Ili9341::seen_rgb: the BGR filter, display
// inversion) in the chosen view: mounted, 320 x 240 as the board is built in, or the glass,
// 240 x 320 in portrait. It shows the frame memory whether or not the display is on; the
// report's `panel` section tells whether it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "board/parts/ili9341.h"

namespace kestrel::runner {

class Run;

// The picture as a viewer sees it, 8-bit red, green and blue per pixel, row by row: what the PNG
// holds, and what the window (--window) shows of the panel.
struct SeenPicture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
};
SeenPicture seen_picture(const board::Ili9341& panel, board::PanelView view);

// The panel's frame memory and the settings of its colours, copied at one moment: a picture of
// that moment, to be converted and encoded later or on another thread (a screenshot step's).
struct PanelSnapshot {
  std::vector<std::uint16_t> memory;  // Ili9341::frame_memory
  board::SeenColours colours;
};
PanelSnapshot snapshot(const board::Ili9341& panel);
SeenPicture seen_picture(const PanelSnapshot& snapshot, board::PanelView view);

// The PNG file's bytes. Identical panels give identical bytes (no time stamp is written).
std::string encode_png(const board::Ili9341& panel, board::PanelView view);
std::string encode_png(const SeenPicture& picture);
// A PNG file as 8-bit RGB (any PNG: grey, palette and alpha are converted); nullopt with
// libpng's message in `error` when it cannot be read.
std::optional<SeenPicture> read_png(const std::string& path, std::string& error);
// Writes the PNG to `path` atomically; throws InputError naming `path` when it cannot.
void write_screenshot(const std::string& path, const board::Ili9341& panel, board::PanelView view);
// The same on another thread while the run goes on (Run::write_output_later), of the panel as
// it is now; a failure is the run's output failure at `where`.
void write_screenshot_later(Run& run, const std::string& path, std::string where, const board::Ili9341& panel,
                            board::PanelView view);

// Reads "mounted" or "glass" into `view`; false for anything else.
bool parse_panel_view(std::string_view text, board::PanelView& view);
std::string_view panel_view_name(board::PanelView view);

// The view --panel-view chose for a run (mounted unless it says otherwise), shared by the
// --screenshot option and the screenshot step.
board::PanelView panel_view(const Run& run);
void set_panel_view(const Run& run, board::PanelView view);

// The image's panel, or nullptr when its board has none.
const board::Ili9341* find_panel(board::Board& board);

}  // namespace kestrel::runner
