#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace monitor {

struct Utf8Step {
    bool valid;
    // The length of the character, or of the longest start of one, at least 1, when invalid.
    std::size_t length;
};

// Checks the character at the start of `text` (not empty) against the well-formed UTF-8
// sequences (RFC 3629: no overlong forms, no surrogates, nothing past U+10FFFF).
Utf8Step utf8Step(std::string_view text);

// Converts UTF-8 text to the character set `codeset` (a name the system's converter knows:
// "GBK" or "UTF-8" for iconv, "CP936" on Windows), without a byte-order mark; a character the set
// cannot hold becomes "?". Returns no value when the system does not know the set.
std::optional<std::string> encodeText(std::string_view utf8, const std::string& codeset);

// Reads text written in the character set `codeset` (process names, which are bytes in the
// user's locale) as UTF-8; a byte that does not read becomes U+FFFD. A set the system does not
// know is read as UTF-8.
std::string decodeText(std::string_view bytes, const std::string& codeset);

}  // namespace monitor
