#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// Converts UTF-8 text to the character set `codeset` (a name the system's converter knows:
// "GBK" or "UTF-8" for iconv, "CP936" on Windows), without a byte-order mark; a character the set
// cannot hold becomes "?". Returns no value when the system does not know the set.
std::optional<std::string> encodeText(std::string_view utf8, const std::string& codeset);

// Reads text written in the character set `codeset` (process names, which are bytes in the
// user's locale) as UTF-8; a byte that does not read becomes U+FFFD. A set the system does not
// know is read as UTF-8.
std::string decodeText(std::string_view bytes, const std::string& codeset);

}  // namespace monitor
