#include "monitor/charset.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>

namespace monitor::charset {
namespace {

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);
constexpr std::size_t kIconvFailed = static_cast<std::size_t>(-1);

// The length of the character that starts well-formed UTF-8 text, from its first byte.
std::size_t characterLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

class Converter : public Encoder {
  public:
    explicit Converter(const std::string& codeset) : cd_(iconv_open(codeset.c_str(), "UTF-8")) {}
    ~Converter() {
        if (ok()) iconv_close(cd_);
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return cd_ != kNoConverter; }

    // Converts well-formed UTF-8, putting "?" for each character the set cannot hold.
    void convert(std::string_view text, std::string& out) override {
        char* in = const_cast<char*>(text.data());
        std::size_t left = text.size();
        while (left > 0) {
            if (run(&in, &left, out) == 0) break;
            // Only a character the set has no code for stops a well-formed run.
            const std::size_t skip =
                std::min(left, characterLength(static_cast<unsigned char>(*in)));
            in += skip;
            left -= skip;
            replacement(out);
        }
    }

    void replacement(std::string& out) override {
        char mark = '?';
        char* in = &mark;
        std::size_t left = 1;
        run(&in, &left, out);
    }

    // Writes what a stateful set needs to return to its initial shift state.
    void finish(std::string& out) override { run(nullptr, nullptr, out); }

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

}  // namespace

std::unique_ptr<Encoder> openEncoder(const std::string& codeset) {
    auto converter = std::make_unique<Converter>(codeset);
    if (!converter->ok()) return nullptr;
    return converter;
}

std::optional<std::string> decode(std::string_view bytes, const std::string& codeset) {
    iconv_t cd = iconv_open("UTF-8", codeset.c_str());
    if (cd == kNoConverter) return std::nullopt;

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

}  // namespace monitor::charset
