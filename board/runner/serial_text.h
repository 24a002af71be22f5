// Serial bytes in a message: on one line, in quotes, written as the serial options' TEXT is
// (\r, \n, \t, \\ and \xHH for any other byte outside printable ASCII), so a failure quotes
// what was sent or received the way a user would type it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrel::runner {

// Characters of a long stream quoted on a failure: its last ones.
inline constexpr std::size_t kShownSerialTail = 120;

// The bytes in quotes: "ok\r\n".
std::string serial_quoted(std::string_view bytes);

// What a failure says was sent or received: nothing, the bytes in quotes, or for a longer
// stream "..." and its last kShownSerialTail bytes in quotes.
std::string serial_tail(std::string_view bytes);

}  // namespace kestrel::runner
