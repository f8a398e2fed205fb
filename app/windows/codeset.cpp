#include <windows.h>

#include "app/app_info.h"

namespace app {

std::string environmentCodeset() {
    // Notepad and Excel read a file without a byte-order mark in the ANSI code page.
    return "CP" + std::to_string(GetACP());
}

std::string programCodeset() {
    return "UTF-8";
}

}  // namespace app
