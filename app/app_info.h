#pragma once

#include <string>
#include <string_view>

namespace app {

// The caption of message boxes that state none; a build setting.
std::string applicationTitle();

// The contact address shown in the About dialog; a build setting.
std::string contactAddress();

// The folder of the running executable, without a trailing separator.
std::string executableFolder();

// The character set the record file and process names are written in, for a locale whose own
// set is `localeCodeset`. ASCII, the set of the C and POSIX locales, holds no Chinese, so every
// header cell would read "?": that locale is taken as UTF-8, as Qt 6 and Python's UTF-8 mode take
// it. Any other set is kept.
std::string textCodeset(std::string_view localeCodeset);

// textCodeset() of the locale the environment names (LC_ALL, LC_CTYPE, LANG). Qt switches the
// process itself to UTF-8, so the process's own locale does not tell. captureSystemCodeset()
// reads the environment again; systemCodeset() reads it once, at its first call.
void captureSystemCodeset();
std::string systemCodeset();

}  // namespace app
