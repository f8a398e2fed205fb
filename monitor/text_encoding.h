#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace monitor {

// Converts UTF-8 text to the character set `codeset` (a name iconv knows, such as "GBK" or
// "UTF-8"), without a byte-order mark; a character the set cannot hold becomes "?". Returns no
// value when iconv does not know the set.
std::optional<std::string> encodeText(std::string_view utf8, const std::string& codeset);

// The character set of the user's locale as the environment names it (LC_ALL, LC_CTYPE, LANG),
// the one the record file is written in; the C locale's when that locale is not installed.
std::string localeCodeset();

}  // namespace monitor
