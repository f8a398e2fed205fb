#include "app/app_info.h"

#include <algorithm>
#include <optional>

namespace app {
namespace {

std::optional<std::string>& capturedCodeset() {
    static std::optional<std::string> codeset;
    return codeset;
}

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Set names ignore case; std::tolower would follow the process's locale, which Qt changes.
bool sameName(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

// What C libraries call the set of their C locale: glibc, musl, the BSDs and macOS, Solaris.
bool isAscii(std::string_view codeset) {
    for (std::string_view name : {"ANSI_X3.4-1968", "ASCII", "US-ASCII", "646"}) {
        if (sameName(codeset, name)) return true;
    }
    return false;
}

}  // namespace

std::string applicationTitle() {
    return TESSVANE_APP_TITLE;
}

std::string contactAddress() {
    return TESSVANE_CONTACT;
}

std::string textCodeset(std::string_view localeCodeset) {
    // A locale that names no set gives the converter nothing to open, and the save would fail.
    if (localeCodeset.empty() || isAscii(localeCodeset)) return "UTF-8";
    return std::string(localeCodeset);
}

void captureSystemCodeset() {
    capturedCodeset() = textCodeset(environmentCodeset());
}

std::string systemCodeset() {
    if (!capturedCodeset()) captureSystemCodeset();
    return *capturedCodeset();
}

}  // namespace app
