#include "board/runner/screenshot.h"

#include <png.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "board/runner/errors.h"
#include "board/runner/output_file.h"
#include "board/runner/run.h"

namespace kestrel::runner {

namespace {

// The picture of `memory` in `view` (Ili9341::for_each_in_view), each word in the colour
// `colours` give it.
SeenPicture seen_picture(const std::vector<std::uint16_t>& memory, board::SeenColours colours,
                         board::PanelView view) {
  using board::Ili9341;
  SeenPicture seen{Ili9341::picture_width(view), Ili9341::picture_height(view), {}};
  seen.rgb.resize(static_cast<std::size_t>(seen.width) * static_cast<std::size_t>(seen.height) * 3);
  std::uint8_t* out = seen.rgb.data();
  Ili9341::for_each_in_view(memory, view, [&out, colours](std::uint16_t word) {
    const std::array<std::uint8_t, 3> rgb = colours.rgb(word);
    out[0] = rgb[0];
    out[1] = rgb[1];
    out[2] = rgb[2];
    out += 3;
  });
  return seen;
}

}  // namespace

SeenPicture seen_picture(const board::Ili9341& panel, board::PanelView view) {
  return seen_picture(panel.frame_memory(), panel.seen_colours(), view);
}

PanelSnapshot snapshot(const board::Ili9341& panel) { return {panel.frame_memory(), panel.seen_colours()}; }

SeenPicture seen_picture(const PanelSnapshot& snapshot, board::PanelView view) {
  return seen_picture(snapshot.memory, snapshot.colours, view);
}

std::string encode_png(const board::Ili9341& panel, board::PanelView view) {
  return encode_png(seen_picture(panel, view));
}

std::string encode_png(const SeenPicture& picture) {
  const std::vector<std::uint8_t>& rgb = picture.rgb;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(picture.width);
  image.height = static_cast<png_uint_32>(picture.height);
  image.format = PNG_FORMAT_RGB;
  // One pass of the encoder into a buffer of the largest size the picture can take (asking
  // libpng for the size first would compress the picture twice).
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(image);
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb.data(), 0, nullptr)) {
    throw InputError(std::string("screenshot: libpng could not encode the picture: ") + image.message);
  }
  bytes.resize(size);
  return bytes;
}

std::optional<SeenPicture> read_png(const std::string& path, std::string& error) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    error = image.message;
    return std::nullopt;
  }
  image.format = PNG_FORMAT_RGB;
  SeenPicture picture{static_cast<int>(image.width), static_cast<int>(image.height), {}};
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    error = image.message;
    png_image_free(&image);
    return std::nullopt;
  }
  return picture;
}

void write_screenshot(const std::string& path, const board::Ili9341& panel, board::PanelView view) {
  write_file_atomically(path, encode_png(panel, view));
}

void write_screenshot_later(Run& run, const std::string& path, std::string where, const board::Ili9341& panel,
                            board::PanelView view) {
  run.write_output_later(path, std::move(where), [picture = snapshot(panel), view] {
    return encode_png(seen_picture(picture, view));
  });
}

bool parse_panel_view(std::string_view text, board::PanelView& view) {
  if (text == "mounted") {
    view = board::PanelView::Mounted;
    return true;
  }
  if (text == "glass") {
    view = board::PanelView::Glass;
    return true;
  }
  return false;
}

std::string_view panel_view_name(board::PanelView view) {
  return view == board::PanelView::Mounted ? "mounted" : "glass";
}

namespace {
std::map<const Run*, board::PanelView>& chosen_views() {
  static std::map<const Run*, board::PanelView> views;
  return views;
}
}  // namespace

board::PanelView panel_view(const Run& run) {
  const auto it = chosen_views().find(&run);
  return it == chosen_views().end() ? board::PanelView::Mounted : it->second;
}

void set_panel_view(const Run& run, board::PanelView view) { chosen_views()[&run] = view; }

const board::Ili9341* find_panel(board::Board& board) { return board.find_part<board::Ili9341>(); }

}  // namespace kestrel::runner
