/*
 * Wraps the Win32 calls that the program's windows share: text conversion, window classes and
 * controls, dialogs, an owner-drawn check list and starting a process. The check list keeps no
 * state beside the list box: the mark lives in the item data, where the mouse and keyboard
 * handling changes it and the drawing reads it back. A list needs checkListAttach once to react to
 * input, and its parent must pass draw requests to checkListDraw. The common dialogs go through
 * function pointers looked up on first use and kept for the life of the process.
 */
#include "win32/controls.h"

#include <commctrl.h>
#include <windowsx.h>

#include <algorithm>

#include "about/sys_info.h"
#include "app/app_info.h"
#include "app/windows/wide_text.h"
#include "monitor/monitor_flow.h"

namespace win32 {

std::wstring wide(std::string_view utf8) {
    return app::wide::fromUtf8(utf8);
}

std::string utf8(std::wstring_view text) {
    return app::wide::toUtf8(text);
}

namespace {

using FileDialogFunction = BOOL(WINAPI*)(OPENFILENAMEW*);

// The library handle is fetched once and never freed, so the pointers handed out stay valid. A
// failed load is remembered too: later calls give null without trying again.
FileDialogFunction commonDialog(const char* name) {
    static const HMODULE library = LoadLibraryW(L"comdlg32.dll");
    return library ? reinterpret_cast<FileDialogFunction>(
                         reinterpret_cast<void*>(GetProcAddress(library, name)))
                   : nullptr;
}

}  // namespace

bool runOpenDialog(OPENFILENAMEW& dialog) {
    // Looked up at the first call only; a null result is kept, and each later call then returns
    // false without showing anything.
    static const FileDialogFunction open = commonDialog("GetOpenFileNameW");
    return open && open(&dialog);
}

bool runSaveDialog(OPENFILENAMEW& dialog) {
    static const FileDialogFunction save = commonDialog("GetSaveFileNameW");
    return save && save(&dialog);
}

bool registerFormClass(const wchar_t* className, WNDPROC windowProc) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    // A class background given as a system colour must be the colour's index plus one, so that
    // index 0 is not taken for no brush.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = className;
    windowClass.hIcon = LoadIconW(nullptr, IDI_APPLICATION);
    // Registering a name this module has already registered fails, so call this once per class
    // name.
    return RegisterClassExW(&windowClass) != 0;
}

std::wstring windowText(HWND control) {
    // The extra character is room for the terminator: for "abc" the buffer is 4 long, 3 characters
    // are copied, and the resize drops the rest. The reported length may exceed the real one, so
    // the copied count decides.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
    return text;
}

void setWindowText(HWND control, const std::wstring& text) {
    SetWindowTextW(control, text.c_str());
}

std::wstring applicationTitle() {
    return wide(app::applicationTitle());
}

HWND makeControl(HWND parent, const wchar_t* windowClass, const wchar_t* text, DWORD style, int id,
                 DWORD exStyle) {
    // For a child window the menu argument carries the control's id, which comes back in its
    // WM_COMMAND messages.
    return CreateWindowExW(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void messageBox(HWND owner, const std::wstring& text, const std::wstring& caption) {
    // The temporary title lives until the end of the full expression, so its pointer holds while
    // the box is open.
    MessageBoxW(owner, text.c_str(), caption.empty() ? applicationTitle().c_str() : caption.c_str(),
                MB_OK);
}

namespace {

constexpr UINT_PTR kCheckListSubclass = 1;

// The check box of an item: a square of the item's height, at its left.
RECT checkBoxOf(const RECT& item) {
    // An item at (0, 20)-(150, 36) is 16 high, so its box is (0, 20)-(16, 36). Hit testing and
    // drawing both use this, which keeps the clickable area and the picture together.
    const int side = item.bottom - item.top;
    return {item.left, item.top, item.left + side, item.bottom};
}

// Takes the -1 that boxAt and an empty selection give, and does nothing for it.
void toggle(HWND list, int i) {
    if (i < 0 || i >= checkListCount(list)) return;
    checkListSetChecked(list, i, !checkListChecked(list, i));
}

// The item whose box is at `point` (client coordinates), or -1.
int boxAt(HWND list, POINT point) {
    // The list answers with the nearest item, even for a point in the blank space below the last
    // one, so the box's rectangle still has to be tested.
    const LRESULT hit = SendMessageW(list, LB_ITEMFROMPOINT, 0, MAKELPARAM(point.x, point.y));
    if (HIWORD(hit) != 0) return -1;  // outside every item
    const int i = LOWORD(hit);
    RECT item;
    if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item)) == LB_ERR)
        return -1;
    const RECT box = checkBoxOf(item);
    return PtInRect(&box, point) ? i : -1;
}

LRESULT CALLBACK checkListProc(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                               DWORD_PTR) {
    switch (message) {
        case WM_LBUTTONDOWN:
        case WM_LBUTTONDBLCLK: {
            // The box is found before the list handles the click, because selecting an item can
            // scroll the list and move another item under the point. The second press of a quick
            // pair arrives as a double click; handling it too makes two fast clicks turn the mark
            // twice.
            const int i = boxAt(list, {GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)});
            const LRESULT result = DefSubclassProc(list, message, wParam, lParam);
            toggle(list, i);
            return result;
        }
        case WM_KEYDOWN:
            if (wParam == VK_SPACE) {
                toggle(list, static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0)));
                return 0;
            }
            break;
        case WM_CHAR:
            // Space turns a mark over; it does not look for an item that starts with one.
            if (wParam == L' ') return 0;
            break;
        case WM_NCDESTROY:
            // The subclass must come off before the window is gone; the message still goes on to
            // the list's own procedure.
            RemoveWindowSubclass(list, checkListProc, kCheckListSubclass);
            break;
    }
    return DefSubclassProc(list, message, wParam, lParam);
}

}  // namespace

// The list needs LBS_HASSTRINGS: without it an owner-drawn list stores the text pointer as the
// item data, which is where the mark goes. The returned index is used, so a sorted list marks the
// right item.
int checkListAdd(HWND list, const std::wstring& text, bool checked) {
    const auto i = static_cast<int>(
        SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(i), checked ? 1 : 0);
    return i;
}

int checkListCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
}

std::wstring checkListText(HWND list, int i) {
    const LRESULT length = SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0);
    if (length == LB_ERR) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i),
                                                      reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// A bad index gives LB_ERR, which is not 1, and so reads as unchecked.
bool checkListChecked(HWND list, int i) {
    return SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(i), 0) == 1;
}

void checkListSetChecked(HWND list, int i, bool checked) {
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(i), checked ? 1 : 0);
    // Changing item data repaints nothing, so the item's rectangle is invalidated; no erase is
    // needed since checkListDraw fills all of it.
    RECT item;
    if (SendMessageW(list, LB_GETITEMRECT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item)) != LB_ERR)
        InvalidateRect(list, &item, FALSE);
}

void checkListAttach(HWND list) {
    SetWindowSubclass(list, checkListProc, kCheckListSubclass, 0);
}

void checkListDraw(const DRAWITEMSTRUCT& item) {
    HDC dc = item.hDC;
    const bool disabled = (item.itemState & ODS_DISABLED) != 0;
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    RECT text = item.rcItem;
    // An empty list with the focus asks for item -1; then only the focus rectangle is drawn, over
    // the whole area.
    if (item.itemID != static_cast<UINT>(-1)) {
        RECT box = checkBoxOf(item.rcItem);
        text.left = box.right;
        FillRect(dc, &item.rcItem, GetSysColorBrush(COLOR_WINDOW));
        // The frame control draws its box inside the square with a pixel to spare each side.
        const int inset = std::max(1, static_cast<int>(box.bottom - box.top) / 8);
        // A 16-pixel item gives an inset of 2 and a 12-pixel box; items under 8 pixels still get
        // 1.
        InflateRect(&box, -inset, -inset);
        UINT state = DFCS_BUTTONCHECK | DFCS_FLAT;
        if (checkListChecked(item.hwndItem, static_cast<int>(item.itemID))) state |= DFCS_CHECKED;
        if (disabled) state |= DFCS_INACTIVE;
        DrawFrameControl(dc, &box, DFC_BUTTON, state);
        const std::wstring label = checkListText(item.hwndItem, static_cast<int>(item.itemID));
        // The highlight covers the text part alone, leaving the box on the window colour.
        FillRect(dc, &text, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(disabled   ? COLOR_GRAYTEXT
                                     : selected ? COLOR_HIGHLIGHTTEXT
                                                : COLOR_WINDOWTEXT));
        RECT inner = text;
        inner.left += 2;
        // DT_NOPREFIX shows an ampersand in the text as it is instead of underlining the next
        // letter.
        DrawTextW(dc, label.c_str(), static_cast<int>(label.size()), &inner,
                  DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
    }
    // Comes last, as the fills above would cover it.
    if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &text);
}

int checkListItemHeight(HWND list, HFONT font, UINT dpi) {
    HDC dc = GetDC(list);
    // A fresh device context holds the system font, so the list's font is selected for measuring
    // and the old one put back before release.
    HGDIOBJ old = SelectObject(dc, font);
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    SelectObject(dc, old);
    ReleaseDC(list, dc);
    // MulDiv rounds to nearest: a 16-pixel text gives 18 at 96 dpi, and 20 at 144, where 1.5
    // becomes 2 each side.
    return metrics.tmHeight + 2 * MulDiv(1, static_cast<int>(dpi), 96);
}

SaveAnswer askSaveOrNot(HWND owner, const std::wstring& text) {
    constexpr int kSave = 100;
    constexpr int kDiscard = 101;
    // The texts the core gives both faces, in its order: save, don't save, cancel.
    const std::wstring texts[] = {wide(monitor::Question::kButtons[0]),
                                  wide(monitor::Question::kButtons[1]),
                                  wide(monitor::Question::kButtons[2])};
    // These entries borrow the strings' pointers, so the strings must outlive the dialog call.
    const TASKDIALOG_BUTTON buttons[] = {
        {kSave, texts[0].c_str()}, {kDiscard, texts[1].c_str()}, {IDCANCEL, texts[2].c_str()}};
    const std::wstring title = applicationTitle();
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = title.c_str();
    config.pszContent = text.c_str();
    config.pButtons = buttons;
    config.cButtons = static_cast<UINT>(std::size(buttons));
    config.nDefaultButton = kSave;
    int pressed = IDCANCEL;
    // A dialog that cannot be shown counts as Cancel, so a failure is never taken for a choice to
    // save or discard.
    if (FAILED(TaskDialogIndirect(&config, &pressed, nullptr, nullptr))) return SaveAnswer::Cancel;
    if (pressed == kSave) return SaveAnswer::Save;
    if (pressed == kDiscard) return SaveAnswer::Discard;
    return SaveAnswer::Cancel;
}

bool runCommandLine(const std::string& commandLine) {
    if (commandLine.empty()) return false;
    // A path holds no quote, so quoting it whole keeps "Program Files" one word.
    std::string line = about::fileExists(commandLine) ? "\"" + commandLine + "\"" : commandLine;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process{};
    // With no application name given, the program is taken from the start of the line.
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    // Closing the handles does not end the process; it runs on its own, and true says only that it
    // was started.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace win32
