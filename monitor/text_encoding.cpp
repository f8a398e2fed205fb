#include "monitor/text_encoding.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "monitor/charset.h"

namespace monitor {
namespace {

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

}  // namespace

// glibc's iconv lets some ill-formed sequences through (code points above U+10FFFF), so the
// system's converter cannot be left to decide.
Utf8Step utf8Step(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {true, 1};

    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (inRange(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (inRange(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (inRange(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return {false, 1};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i >= text.size()) return {false, i};
        if (!inRange(byte(i), low, high)) return {false, i};
        low = 0x80;
        high = 0xBF;
    }
    return {true, length};
}

namespace {

// Whether the set writes every ASCII character as that same byte, so ASCII runs, nearly all of a
// record, can be copied without the converter.
bool keepsAscii(const std::string& codeset) {
    std::unique_ptr<charset::Encoder> probe = charset::openEncoder(codeset);
    std::string ascii(128, '\0');
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(i);
    std::string out;
    probe->convert(ascii, out);
    probe->finish(out);
    return out == ascii;
}

// Where the run of ASCII bytes that starts at `from` ends; eight bytes at a time, since a record
// is megabytes of figures with a few names in between.
std::size_t asciiEnd(std::string_view text, std::size_t from) {
    constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
    std::size_t i = from;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text.data() + i, sizeof word);
        if ((word & kHighBits) != 0) break;
    }
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
    return i;
}

}  // namespace

std::optional<std::string> encodeText(std::string_view utf8, const std::string& codeset) {
    // glibc reads an empty name as the program's own locale, which is not a set anyone named.
    if (codeset.empty()) return std::nullopt;
    std::unique_ptr<charset::Encoder> encoder = charset::openEncoder(codeset);
    if (!encoder) return std::nullopt;
    charset::Encoder& converter = *encoder;
    const bool asciiAsIs = keepsAscii(codeset);

    std::string out;
    out.reserve(utf8.size());
    std::size_t i = 0;
    while (i < utf8.size()) {
        if (asciiAsIs) {
            const std::size_t ascii = asciiEnd(utf8, i);
            out.append(utf8.substr(i, ascii - i));
            i = ascii;
            if (i == utf8.size()) break;
        }

        std::size_t end = i;
        Utf8Step step{true, 0};
        while (end < utf8.size()) {
            if (asciiAsIs && static_cast<unsigned char>(utf8[end]) < 0x80) break;
            step = utf8Step(utf8.substr(end));
            if (!step.valid) break;
            end += step.length;
        }
        converter.convert(utf8.substr(i, end - i), out);
        if (!step.valid) {
            converter.replacement(out);
            end += step.length;
        }
        if (asciiAsIs) converter.finish(out);
        i = end;
    }
    converter.finish(out);
    return out;
}

std::string decodeText(std::string_view bytes, const std::string& codeset) {
    std::optional<std::string> text =
        codeset.empty() ? std::nullopt : charset::decode(bytes, codeset);
    if (!text) text = charset::decode(bytes, "UTF-8");
    return text ? std::move(*text) : std::string(bytes);
}

namespace {

bool isUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const Utf8Step step = utf8Step(text.substr(i));
        if (!step.valid) return false;
        i += step.length;
    }
    return true;
}

}  // namespace

std::string processNameFromLocale(std::string_view typed, const std::string& codeset) {
    const std::string name = decodeText(typed, codeset);
    // Only a reading that gives the typed bytes back is the name typed.
    const std::optional<std::string> back = encodeText(name, codeset);
    return back && *back == typed ? name : std::string(typed);
}

std::string processNameLabel(std::string_view name, const std::string& codeset) {
    return decodeText(name, isUtf8(name) ? kProcessNameCodeset : codeset);
}

std::string processNameToLocale(std::string_view name, const std::string& codeset) {
    if (!isUtf8(name)) return std::string(name);
    std::optional<std::string> shown = encodeText(name, codeset);
    return shown ? std::move(*shown) : std::string(name);
}

}  // namespace monitor
