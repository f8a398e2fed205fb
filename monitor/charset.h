#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The system's conversions between UTF-8 and the character sets it knows, which
// monitor/text_encoding.h builds on. Implemented by platforms: iconv on Linux, the code page
// calls on Windows, where a set is named "CP" and its number ("CP936") or "UTF-8".
namespace monitor::charset {

// A conversion from UTF-8 into one character set.
class Encoder {
  public:
    virtual ~Encoder() = default;
    // Appends well-formed UTF-8 text converted, with "?" for each character the set cannot hold.
    virtual void convert(std::string_view utf8, std::string& out) = 0;
    // Appends the set's "?".
    virtual void replacement(std::string& out) = 0;
    // Appends what a stateful set needs to return to its initial shift state.
    virtual void finish(std::string& out) = 0;
};

// Null for a set the system does not know.
std::unique_ptr<Encoder> openEncoder(const std::string& codeset);

// Reads `bytes` in `codeset` as UTF-8, with U+FFFD for a byte that does not read; none for a
// set the system does not know.
std::optional<std::string> decode(std::string_view bytes, const std::string& codeset);

}  // namespace monitor::charset
