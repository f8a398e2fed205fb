#include "monitor/text_encoding.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace monitor {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

struct Utf8Step {
    bool valid;
    // The length of the character, or of the longest start of one, at least 1, when invalid.
    std::size_t length;
};

bool inRange(unsigned char c, unsigned char low, unsigned char high) {
    return c >= low && c <= high;
}

// Checks the character at the start of `text` (not empty) against the well-formed UTF-8
// sequences; glibc's iconv lets some ill-formed ones through (code points above U+10FFFF), so it
// cannot be left to decide.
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

class Converter {
  public:
    explicit Converter(const std::string& codeset) : cd_(iconv_open(codeset.c_str(), "UTF-8")) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != kNoConverter; }

    // Converts well-formed UTF-8, putting "?" for each character the set cannot hold.
    void convert(std::string_view text, std::string& out) {
        char* in = const_cast<char*>(text.data());
        std::size_t left = text.size();
        while (left > 0) {
            if (run(&in, &left, out) == 0) break;
            // Only a character the set has no code for stops a well-formed run.
            const std::size_t skip = std::min(left, utf8Step({in, left}).length);
            in += skip;
            left -= skip;
            replacement(out);
        }
    }

    void replacement(std::string& out) {
        char mark = '?';
        char* in = &mark;
        std::size_t left = 1;
        run(&in, &left, out);
    }

    // Writes what a stateful set needs to return to its initial shift state.
    void finish(std::string& out) { run(nullptr, nullptr, out); }

  private:
    // Returns 0 when everything was converted, otherwise the error that stopped iconv.
    int run(char** in, std::size_t* left, std::string& out) {
        for (;;) {
            const std::size_t used = out.size();
            // No set iconv knows takes more than 4 bytes (plus a mark) for one byte of UTF-8.
            const std::size_t room = std::max<std::size_t>(left != nullptr ? *left * 4 : 0, 32);
            out.resize(used + room);
            char* to = out.data() + used;
            std::size_t toLeft = room;
            const std::size_t result = iconv(cd_, in, left, &to, &toLeft);
            const int error = errno;
            out.resize(static_cast<std::size_t>(to - out.data()));
            if (result != kIconvFailed) return 0;
            if (error != E2BIG) return error;
        }
    }

    iconv_t cd_;
};

// Whether the set writes every ASCII character as that same byte, so ASCII runs, nearly all of a
// record, can be copied without iconv.
bool keepsAscii(const std::string& codeset) {
    Converter probe(codeset);
    std::string ascii(128, '\0');
    for (std::size_t i = 0; i < ascii.size(); ++i) ascii[i] = static_cast<char>(i);
    std::string out;
    probe.convert(ascii, out);
    probe.finish(out);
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
    Converter converter(codeset);
    if (!converter.ok()) return std::nullopt;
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
    iconv_t cd = codeset.empty() ? kNoConverter : iconv_open("UTF-8", codeset.c_str());
    if (cd == kNoConverter) cd = iconv_open("UTF-8", "UTF-8");
    if (cd == kNoConverter) return std::string(bytes);

    std::string out;
    char* in = const_cast<char*>(bytes.data());
    std::size_t left = bytes.size();
    while (left > 0) {
        const std::size_t used = out.size();
        const std::size_t room = left * 4 + 16;
        out.resize(used + room);
        char* to = out.data() + used;
        std::size_t toLeft = room;
        const std::size_t result = iconv(cd, &in, &left, &to, &toLeft);
        const int error = errno;
        out.resize(static_cast<std::size_t>(to - out.data()));
        if (result != kIconvFailed) break;
        if (error == E2BIG) continue;
        // A byte that starts no character of the set, or a character cut off at the end.
        out += "\xEF\xBF\xBD";
        ++in;
        --left;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    iconv_close(cd);
    return out;
}

}  // namespace monitor
