#include "app/app_info.h"

#include <langinfo.h>
#include <unistd.h>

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
    std::setlocale(LC_ALL, "");
    capturedCodeset() = nl_langinfo(CODESET);
}

std::string systemCodeset() {
    if (!capturedCodeset()) captureSystemCodeset();
    return *capturedCodeset();
}

}  // namespace app
