#pragma once

#include <string>
#include <string_view>

// The program keeps Windows' UTF-16 texts as UTF-8; these cross between the two at the calls.
namespace app::wide {

// Ill-formed UTF-8 becomes U+FFFD.
std::wstring fromUtf8(std::string_view utf8);
// An unpaired surrogate becomes U+FFFD.
std::string toUtf8(std::wstring_view text);

// The system's text for a Win32 error code, without its line end, as UTF-8.
std::string errorMessage(unsigned long code);

}  // namespace app::wide
