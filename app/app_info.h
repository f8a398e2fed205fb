#pragma once

#include <string>
#include <string_view>

namespace app {

// The caption of message boxes that state none; a build setting.
std::string applicationTitle();

// The contact address shown in the About dialog; a build setting.
std::string contactAddress();

// The folder of the running executable, without a trailing separator, in programCodeset().
// Implemented by platforms, with the other paths of app/file_paths.h.
std::string executableFolder();

// The character set the record file and process names are written in, for a locale whose own
// set is `localeCodeset`. ASCII, the set of the C and POSIX locales, holds no Chinese, so every
// header cell would read "?": that locale is taken as UTF-8, as Qt 6 and Python's UTF-8 mode take
// it. Any other set is kept.
std::string textCodeset(std::string_view localeCodeset);

// The character set the user's settings name for text files: on Linux the set of the locale
// the environment names (LC_ALL, LC_CTYPE, LANG), read on its own since Qt switches the process
// itself to UTF-8; on Windows the ANSI code page ("CP936"). Implemented by platforms.
std::string environmentCodeset();

// textCodeset() of environmentCodeset(): the set the record file is written in.
// captureSystemCodeset() reads the settings again; systemCodeset() reads them once, at its first
// call.
void captureSystemCodeset();
std::string systemCodeset();

// The character set of the texts the program hands around and prints: process names, paths,
// command-line arguments and console messages. On Linux they are the locale's bytes, so this is
// systemCodeset(); on Windows, whose own texts are UTF-16, the program keeps them in UTF-8 and
// only the record file is in the ANSI code page. Implemented by platforms.
std::string programCodeset();

}  // namespace app
