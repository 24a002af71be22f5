// Writes glcdfont.cpp, the font table, from the glyph pictures of glcdfont.txt.
//
//   glcdfont_gen PICTURES.txt OUTPUT.cpp
//
// The output is written next to its final name and renamed into place, so a failed run leaves
// the old table untouched.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "glcdfont_pictures.h"

namespace fp = kestrel::font_pictures;

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: glcdfont_gen PICTURES.txt OUTPUT.cpp\n";
    return 2;
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::cerr << "glcdfont_gen: cannot read " << argv[1] << "\n";
    return 1;
  }
  std::vector<fp::Glyph> glyphs;
  try {
    glyphs = fp::read_pictures(in);
  } catch (const fp::PictureError& e) {
    std::cerr << "glcdfont_gen: " << e.what() << "\n";
    return 1;
  }

  const std::filesystem::path output = argv[2];
  std::filesystem::path partial = output;
  partial += ".partial";
  {
    std::ofstream out(partial);
    out << "// The font table of the graphics library: 255 glyphs of five column bytes, codes 0 to\n"
           "// 254; bit n of a column byte is row n, the top row in bit 0.\n"
           "//\n"
           "// Generated from glcdfont.txt by glcdfont_gen (build target regenerate_glcdfont).\n"
           "// Edit the pictures there, not the bytes here.\n"
           "#include \"glcdfont.h\"\n"
           "\n"
           "extern \"C\" const uint8_t font[1275] = {\n";
    char bytes[64];
    for (const fp::Glyph& glyph : glyphs) {
      std::snprintf(bytes, sizeof bytes, "    0x%02X, 0x%02X, 0x%02X, 0x%02X, 0x%02X,", glyph.columns[0],
                    glyph.columns[1], glyph.columns[2], glyph.columns[3], glyph.columns[4]);
      out << bytes << "  // " << glyph.code << " " << glyph.name << "\n";
    }
    out << "};\n";
    if (!out) {
      std::cerr << "glcdfont_gen: cannot write " << partial << "\n";
      std::filesystem::remove(partial);
      return 1;
    }
  }
  std::filesystem::rename(partial, output);
  return 0;
}
