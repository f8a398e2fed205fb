#include "app/app_info.h"

#include <langinfo.h>
#include <unistd.h>

#include <locale.h>
#include <clocale>
#include <filesystem>
#include <optional>

namespace app {
namespace {

std::optional<std::string>& capturedCodeset() {
    static std::optional<std::string> codeset;
    return codeset;
}

}  // namespace

std::string applicationTitle() {
    return TESSVANE_APP_TITLE;
}

std::string contactAddress() {
    return TESSVANE_CONTACT;
}

std::string executableFolder() {
    std::error_code error;
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path(error).string();
    return exe.parent_path().string();
}

void captureSystemCodeset() {
    // The locale the environment names is opened on its own, so the process's locale, which Qt
    // switches to UTF-8, is left alone. A locale that is not installed leaves the C locale.
    std::string codeset = "ANSI_X3.4-1968";
    if (locale_t environment = newlocale(LC_CTYPE_MASK, "", locale_t(0))) {
        codeset = nl_langinfo_l(CODESET, environment);
        freelocale(environment);
    }
    capturedCodeset() = codeset;
}

std::string systemCodeset() {
    if (!capturedCodeset()) captureSystemCodeset();
    return *capturedCodeset();
}

}  // namespace app
