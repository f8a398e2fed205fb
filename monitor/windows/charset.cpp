#include "monitor/charset.h"

#include <windows.h>

#include <charconv>

#include "app/windows/wide_text.h"

namespace monitor::charset {
namespace {

char asciiUpper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// "UTF-8" and "CP<number>", as app::systemCodeset() names the ANSI code page; other names are no
// set Windows knows by name. A number the system has no table for is no set either.
std::optional<UINT> codePage(const std::string& codeset) {
    std::string name;
    for (char c : codeset) name += asciiUpper(c);
    if (name == "UTF-8" || name == "UTF8") return CP_UTF8;
    if (name.size() < 3 || name.compare(0, 2, "CP") != 0) return std::nullopt;
    UINT page = 0;
    const char* end = name.data() + name.size();
    auto [stop, error] = std::from_chars(name.data() + 2, end, page);
    if (error != std::errc{} || stop != end || !IsValidCodePage(page)) return std::nullopt;
    return page;
}

class CodePageEncoder : public Encoder {
  public:
    explicit CodePageEncoder(UINT page) : page_(page) {}

    void convert(std::string_view utf8, std::string& out) override {
        if (utf8.empty()) return;
        if (page_ == CP_UTF8) {
            out.append(utf8);
            return;
        }
        const std::wstring text = app::wide::fromUtf8(utf8);
        const int size = static_cast<int>(text.size());
        // No best fit: a character the page lacks becomes "?", never a look-alike ("é" as "e").
        // The mark is read as a character of the page, which may take two bytes: it ends.
        const char mark[] = "?";
        const int length = WideCharToMultiByte(page_, WC_NO_BEST_FIT_CHARS, text.data(), size,
                                               nullptr, 0, mark, nullptr);
        const std::size_t used = out.size();
        out.resize(used + static_cast<std::size_t>(length));
        WideCharToMultiByte(page_, WC_NO_BEST_FIT_CHARS, text.data(), size, out.data() + used,
                            length, mark, nullptr);
    }

    void replacement(std::string& out) override { out += '?'; }

    // The code pages Windows writes files in hold no shift state.
    void finish(std::string&) override {}

  private:
    UINT page_;
};

}  // namespace

std::unique_ptr<Encoder> openEncoder(const std::string& codeset) {
    std::optional<UINT> page = codePage(codeset);
    if (!page) return nullptr;
    return std::make_unique<CodePageEncoder>(*page);
}

std::optional<std::string> decode(std::string_view bytes, const std::string& codeset) {
    std::optional<UINT> page = codePage(codeset);
    if (!page) return std::nullopt;
    if (bytes.empty()) return std::string();
    // Without MB_ERR_INVALID_CHARS a byte that does not read becomes U+FFFD (the page's default
    // character for the double-byte pages, which is what their own programs show).
    const int size = static_cast<int>(bytes.size());
    const int length = MultiByteToWideChar(*page, 0, bytes.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(*page, 0, bytes.data(), size, text.data(), length);
    return app::wide::toUtf8(text);
}

}  // namespace monitor::charset
