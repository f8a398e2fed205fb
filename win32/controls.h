#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace win32 {

// Texts cross the W functions as UTF-16; the core keeps them as UTF-8.
std::wstring wide(std::string_view utf8);
std::string utf8(std::wstring_view text);

std::wstring windowText(HWND control);
void setWindowText(HWND control, const std::wstring& text);

// The caption of message boxes that state none.
std::wstring applicationTitle();

// A child control of `parent`; it is placed later, at the parent's DPI.
HWND makeControl(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id,
                 DWORD exStyle = 0);

// A message box with an OK button only and no icon; an empty caption is the application title.
void messageBox(HWND owner, const std::wstring& text, const std::wstring& caption);

enum class SaveAnswer { Save, Discard, Cancel };

// A task dialog with "保存" (the default, so Enter saves), "不保存" and "取消"; Esc and the
// close box answer Cancel.
SaveAnswer askSaveOrNot(HWND owner, const std::wstring& text);

// Starts a command line (the system's own character set) in a normal, focused window. A line
// that names an existing file is that file, spaces and all.
bool runCommandLine(const std::string& commandLine);

}  // namespace win32
