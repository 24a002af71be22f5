#include "board/runner/serial_text.h"

namespace kestrel::runner {

std::string serial_quoted(std::string_view bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (c == '\r') out += "\\r";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\\') out += "\\\\";
    else if (b >= 0x20 && b < 0x7F) out += c;
    else {
      static const char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out + "\"";
}

std::string serial_tail(std::string_view bytes) {
  if (bytes.empty()) return "nothing";
  if (bytes.size() <= kShownSerialTail) return serial_quoted(bytes);
  return "..." + serial_quoted(bytes.substr(bytes.size() - kShownSerialTail));
}

}  // namespace kestrel::runner
