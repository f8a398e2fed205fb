#pragma once

#include <string>

namespace app {

// The caption of message boxes that state none; a build setting.
std::string applicationTitle();

// The contact address shown in the About dialog; a build setting.
std::string contactAddress();

// The folder of the running executable, without a trailing separator.
std::string executableFolder();

// The character set of the user's locale, read before the user-interface library switches the
// process to UTF-8. Call captureSystemCodeset() once at start-up, before that library starts.
void captureSystemCodeset();
std::string systemCodeset();

}  // namespace app
