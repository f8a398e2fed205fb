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

// The system holds process names as UTF-8: Linux keeps the bytes a program was started with,
// which nearly every system writes in UTF-8, and Windows' UTF-16 names are kept in UTF-8 inside
// the program. A locale of another set types and reads them in its own.
inline constexpr const char* kProcessNameCodeset = "UTF-8";

// A name typed in `codeset` as the system holds it, so that it matches byte for byte. Bytes
// that do not read in `codeset` are kept as they are: they may be the name's own.
std::string processNameFromLocale(std::string_view typed, const std::string& codeset);

// A name as the system holds it, as UTF-8 text to show: a name that is not UTF-8 is read in
// `codeset`, the set it was most likely started in.
std::string processNameLabel(std::string_view name, const std::string& codeset);

// A name as the system holds it, in `codeset` for the user to read and type back ("?" for what
// the set cannot hold). A name that is not UTF-8 is kept as it is.
std::string processNameToLocale(std::string_view name, const std::string& codeset);

}  // namespace monitor
