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

// Registers the class of a top-level window of this program: the dialog face, an arrow, the
// application's icon. False when it cannot be.
bool registerFormClass(const wchar_t* className, WNDPROC windowProc);

// A child control of `parent`; it is placed later, at the parent's DPI.
HWND makeControl(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id,
                 DWORD exStyle = 0);

// A message box with an OK button only and no icon; an empty caption is the application title.
void messageBox(HWND owner, const std::wstring& text, const std::wstring& caption);

// A check list: a list box whose every item shows a check box before its text, drawn by the
// list's parent (LBS_OWNERDRAWFIXED) through checkListDraw; an item's data is its check mark.
// A click on an item's box, or Space, turns its mark over. A plain list box, where a list view
// would do: it costs a tenth of one to create, and the list is made at every start.
int checkListAdd(HWND list, const std::wstring& text, bool checked);
int checkListCount(HWND list);
std::wstring checkListText(HWND list, int i);
bool checkListChecked(HWND list, int i);
void checkListSetChecked(HWND list, int i, bool checked);
// Makes `list` turn marks over on a click on a box and on Space.
void checkListAttach(HWND list);
// Draws one item, for the parent's WM_DRAWITEM.
void checkListDraw(const DRAWITEMSTRUCT& item);
// The item height for `font` at `dpi`: the text's, with a pixel of room (at 96 dpi) each side.
int checkListItemHeight(HWND list, HFONT font, UINT dpi);

// The common Open and Save dialogs. Their library, and the shell and printing libraries it pulls
// in, load at the first dialog rather than at every start, which they would otherwise lengthen.
// False when cancelled, or when the library cannot be had.
bool runOpenDialog(OPENFILENAMEW& dialog);
bool runSaveDialog(OPENFILENAMEW& dialog);

enum class SaveAnswer { Save, Discard, Cancel };

// A task dialog with "保存" (the default, so Enter saves), "不保存" and "取消"; Esc and the
// close box answer Cancel.
SaveAnswer askSaveOrNot(HWND owner, const std::wstring& text);

// Starts a command line (the system's own character set) in a normal, focused window. A line
// that names an existing file is that file, spaces and all.
bool runCommandLine(const std::string& commandLine);

}  // namespace win32
