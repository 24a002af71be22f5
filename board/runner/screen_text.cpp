#include "board/runner/screen_text.h"

#include <cstdio>
#include <utility>

#include "glcdfont.h"

namespace kestrel::runner {
namespace {

constexpr int kCellColumns = 6;  // five glyph columns and the spacing column
constexpr int kGlyphColumns = 5;
constexpr int kCellRows = 8;
constexpr int kGlyphs = 255;  // code 255 has no glyph: a blank cell

bool glyph_bit(std::uint8_t code, int column, int row) {
  if (column >= kGlyphColumns || code >= kGlyphs) return false;
  return ((font[code * kGlyphColumns + column] >> row) & 1u) != 0;
}

bool has_foreground(std::uint8_t code) {
  for (int i = 0; i < kGlyphColumns; ++i) {
    for (int j = 0; j < kCellRows; ++j) {
      if (glyph_bit(code, i, j)) return true;
    }
  }
  return false;
}

// A glyph as a message names it: 'A', or '\xDA' outside printable ASCII.
std::string glyph_name(std::uint8_t code) {
  if (code >= 32 && code < 127) return std::string("'") + static_cast<char>(code) + "'";
  char text[8];
  std::snprintf(text, sizeof text, "'\\x%02X'", code);
  return text;
}

}  // namespace

std::string rgb565_text(std::uint16_t color) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%04X", color);
  return text;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out + "\"";
}

ScreenText::ScreenText(board::PanelPicture picture) : picture_(std::move(picture)) {}

int ScreenText::cell_differences(std::uint8_t code, int x, int y, int size, std::uint16_t color, bool spacing,
                                 int limit, int* first_x, int* first_y) const {
  const int columns = spacing ? kCellColumns : kGlyphColumns;
  int count = 0;
  for (int j = 0; j < kCellRows; ++j) {  // row by row, so the first difference is the top-left one
    for (int dy = 0; dy < size; ++dy) {
      const int py = y + j * size + dy;
      for (int i = 0; i < columns; ++i) {
        const bool set = glyph_bit(code, i, j);
        for (int dx = 0; dx < size; ++dx) {
          const int px = x + i * size + dx;
          const bool inside = px >= 0 && py >= 0 && px < picture_.width && py < picture_.height;
          const bool differs = inside ? (picture_.at(px, py) == color) != set : set;
          if (!differs) continue;
          if (count == 0 && first_x != nullptr) {
            *first_x = px;
            *first_y = py;
          }
          if (++count > limit) return count;
        }
      }
    }
  }
  return count;
}

bool ScreenText::cell_matches(std::uint8_t code, int x, int y, int size, std::uint16_t color,
                              bool spacing) const {
  return cell_differences(code, x, y, size, color, spacing, 0) == 0;
}

ScreenText::NearestGlyph ScreenText::nearest_glyph(int x, int y, int size, std::uint16_t color, bool spacing) const {
  NearestGlyph best;
  best.differing = -1;
  // Printable ASCII first, so that of equally near glyphs the printable one is named.
  for (int pass = 0; pass < 2; ++pass) {
    for (int code = 1; code < kGlyphs; ++code) {
      const bool printable = code >= 32 && code < 127;
      if (printable != (pass == 0) || !has_foreground(static_cast<std::uint8_t>(code))) continue;
      const int limit = best.differing < 0 ? kCellColumns * kCellRows * size * size : best.differing - 1;
      int fx = 0, fy = 0;
      const int differing = cell_differences(static_cast<std::uint8_t>(code), x, y, size, color, spacing, limit, &fx, &fy);
      if (differing > limit) continue;
      best = NearestGlyph{static_cast<std::uint8_t>(code), differing, fx, fy};
    }
  }
  return best;
}

bool ScreenText::cell_has_color(int x, int y, int size, std::uint16_t color) const {
  for (int py = y; py < y + kCellRows * size; ++py) {
    for (int px = x; px < x + kGlyphColumns * size; ++px) {
      if (px >= 0 && py >= 0 && px < picture_.width && py < picture_.height && picture_.at(px, py) == color) {
        return true;
      }
    }
  }
  return false;
}

bool ScreenText::matches_at(std::string_view text, int x, int y, int size, std::uint16_t color, int tolerance) const {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int cx = x + kCellColumns * size * static_cast<int>(k);
    if (cell_differences(static_cast<std::uint8_t>(text[k]), cx, y, size, color, k + 1 < text.size(), tolerance) >
        tolerance) {
      return false;
    }
  }
  return true;
}

std::size_t ScreenText::matching_cells(std::string_view text, int x, int y, int size, std::uint16_t color,
                                       int tolerance) const {
  std::size_t count = 0;
  for (std::size_t k = 0; k < text.size(); ++k) {
    const int cx = x + kCellColumns * size * static_cast<int>(k);
    if (cell_differences(static_cast<std::uint8_t>(text[k]), cx, y, size, color, false, tolerance) <= tolerance) ++count;
  }
  return count;
}

std::string ScreenText::read_at(int x, int y, int size, std::uint16_t color, std::size_t count) const {
  std::string out;
  for (std::size_t k = 0; k < count; ++k) {
    const int cx = x + kCellColumns * size * static_cast<int>(k);
    if (!cell_has_color(cx, y, size, color)) {
      out += ' ';
      continue;
    }
    char found = '?';
    bool matched = false;
    // Printable ASCII first, then the rest of the font.
    for (int pass = 0; pass < 2 && !matched; ++pass) {
      for (int code = 1; code < kGlyphs && !matched; ++code) {
        const bool printable = code >= 32 && code < 127;
        if (printable != (pass == 0) || !has_foreground(static_cast<std::uint8_t>(code))) continue;
        if (cell_matches(static_cast<std::uint8_t>(code), cx, y, size, color, false)) {
          found = static_cast<char>(code);
          matched = true;
        }
      }
    }
    out += found;
  }
  return out;
}

bool ScreenText::fits(std::string_view text, int x, int y, int size) const {
  if (text.empty() || size < 1 || x < 0 || y < 0) return false;
  const long right = x + (static_cast<long>(kCellColumns) * static_cast<long>(text.size()) - 1) * size;
  return right <= picture_.width && y + kCellRows * size <= picture_.height;
}

int ScreenText::largest_size(std::string_view text) const {
  if (text.empty()) return 0;
  const long span = static_cast<long>(kCellColumns) * static_cast<long>(text.size()) - 1;
  const long by_width = picture_.width / span;
  const long by_height = picture_.height / kCellRows;
  return static_cast<int>(by_width < by_height ? by_width : by_height);
}

std::optional<std::uint16_t> ScreenText::first_foreground(std::string_view text, int x, int y, int size) const {
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto code = static_cast<std::uint8_t>(text[k]);
    for (int i = 0; i < kGlyphColumns; ++i) {
      for (int j = 0; j < kCellRows; ++j) {
        if (!glyph_bit(code, i, j)) continue;
        const int px = x + kCellColumns * size * static_cast<int>(k) + i * size;
        const int py = y + j * size;
        if (px < 0 || py < 0 || px >= picture_.width || py >= picture_.height) return std::nullopt;
        return picture_.at(px, py);
      }
    }
  }
  return std::nullopt;
}

std::string ScreenText::describe(std::string_view text, int x, int y, int size,
                                 std::optional<std::uint16_t> color) const {
  const std::string place = "(" + std::to_string(x) + ", " + std::to_string(y) + ")";
  if (!color) return "found nothing readable at " + place;
  const std::string shown = read_at(x, y, size, *color, text.size());
  std::string out = "found " + quoted(shown) + " at " + place + ", size " + std::to_string(size) + ", color " +
                    rgb565_text(*color);
  // The cells that read as no glyph: the glyph each is nearest, and the pixels that keep it from
  // being that glyph (a stray pixel of an old value, say), for the first few.
  constexpr int kNotesShown = 3;
  int notes = 0;
  for (std::size_t k = 0; k < shown.size() && notes < kNotesShown; ++k) {
    if (shown[k] != '?') continue;
    const int cx = x + kCellColumns * size * static_cast<int>(k);
    const NearestGlyph near = nearest_glyph(cx, y, size, *color, false);
    if (near.differing <= 0) continue;
    out += std::string(notes++ == 0 ? "; " : ", ") + "character " + std::to_string(k + 1) + " reads " +
           glyph_name(near.code) +
           " but for " + std::to_string(near.differing) + (near.differing == 1 ? " pixel at " : " pixels, the first at ") +
           "(" + std::to_string(near.x) + ", " + std::to_string(near.y) + ")";
  }
  return out;
}

TextResult ScreenText::find(const TextQuery& query) const {
  TextResult result;
  const std::string_view text = query.text;
  int smallest = 1;
  int largest = largest_size(text);
  if (query.size) smallest = largest = *query.size;

  // Colour given, or taken from the first foreground pixel where the text would start.
  auto color_at = [&](int x, int y, int size) {
    return query.color ? std::optional<std::uint16_t>(*query.color) : first_foreground(text, x, y, size);
  };
  auto found = [&](int x, int y, int size, std::uint16_t color) {
    result.found = true;
    result.x = x;
    result.y = y;
    result.size = size;
    result.color = color;
    return result;
  };

  if (query.x && query.y) {
    const int x = *query.x;
    const int y = *query.y;
    for (int size = smallest; size <= largest; ++size) {
      if (!fits(text, x, y, size)) continue;
      const auto color = color_at(x, y, size);
      if (color && matches_at(text, x, y, size, *color, query.tolerance)) return found(x, y, size, *color);
    }
    // Say what is there, at the size that reads closest to the text.
    int best_size = smallest;
    std::size_t best = 0;
    for (int size = smallest; size <= largest; ++size) {
      if (!fits(text, x, y, size)) continue;
      const auto color = color_at(x, y, size);
      const std::size_t cells = color ? matching_cells(text, x, y, size, *color, query.tolerance) : 0;
      if (cells > best) {
        best = cells;
        best_size = size;
      }
    }
    result.found_instead = describe(text, x, y, best_size, color_at(x, y, best_size));
    return result;
  }

  for (int size = smallest; size <= largest; ++size) {
    const int last_x = picture_.width - (kCellColumns * static_cast<int>(text.size()) - 1) * size;
    const int last_y = picture_.height - kCellRows * size;
    for (int y = 0; y <= last_y; ++y) {
      for (int x = 0; x <= last_x; ++x) {
        const auto color = color_at(x, y, size);
        if (color && matches_at(text, x, y, size, *color, query.tolerance)) return found(x, y, size, *color);
      }
    }
  }
  // Not anywhere: report where the most characters of it are.
  std::size_t best = 0;
  int bx = 0, by = 0, bsize = smallest;
  std::optional<std::uint16_t> bcolor;
  for (int size = smallest; size <= largest; ++size) {
    const int last_x = picture_.width - (kCellColumns * static_cast<int>(text.size()) - 1) * size;
    const int last_y = picture_.height - kCellRows * size;
    for (int y = 0; y <= last_y; ++y) {
      for (int x = 0; x <= last_x; ++x) {
        const auto color = color_at(x, y, size);
        if (!color) continue;
        const std::size_t cells = matching_cells(text, x, y, size, *color, query.tolerance);
        if (cells > best) {
          best = cells;
          bx = x;
          by = y;
          bsize = size;
          bcolor = color;
        }
      }
    }
  }
  if (best == 0) {
    result.found_instead = "no character of it is anywhere on the screen";
  } else {
    result.found_instead = "closest: " + describe(text, bx, by, bsize, bcolor);
  }
  return result;
}

}  // namespace kestrel::runner
