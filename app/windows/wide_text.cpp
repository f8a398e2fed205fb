/*
 * Converts between UTF-8 and UTF-16 with two calls each way: the first measures, the second fills
 * a string of exactly that length. errorMessage has Windows allocate the message, trims it and
 * converts it through toUtf8.
 */
#include "app/windows/wide_text.h"

#include <windows.h>

namespace app::wide {

std::wstring fromUtf8(std::string_view utf8) {
    // MultiByteToWideChar treats a size of 0 as an error, so empty text returns early.
    if (utf8.empty()) return {};
    const int size = static_cast<int>(utf8.size());
    const int length = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
    std::wstring text(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, text.data(), length);
    return text;
}

std::string toUtf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size = static_cast<int>(text.size());
    const int length =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::string errorMessage(unsigned long code) {
    wchar_t* buffer = nullptr;
    // Inserts such as %1 stay as written, since no arguments are passed to fill them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    if (length == 0 || buffer == nullptr) return {};
    std::wstring_view text(buffer, length);
    // "Access is denied.\r\n" becomes "Access is denied", which fits inside a caller's brackets.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ' ||
                             text.back() == L'.'))
        text.remove_suffix(1);
    // The view points into buffer, so it is converted before LocalFree.
    std::string utf8 = toUtf8(text);
    LocalFree(buffer);
    return utf8;
}

}  // namespace app::wide
