#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// Converts UTF-8 text to the character set `codeset` (a name iconv knows, such as "GBK" or
// "UTF-8"), without a byte-order mark; a character the set cannot hold becomes "?". Returns no
// value when iconv does not know the set.
std::optional<std::string> encodeText(std::string_view utf8, const std::string& codeset);

}  // namespace monitor
