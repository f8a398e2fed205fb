#include "win32/controls.h"

#include <commctrl.h>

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

std::wstring windowText(HWND control) {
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
    return CreateWindowExW(exStyle, windowClass, text, WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
}

void messageBox(HWND owner, const std::wstring& text, const std::wstring& caption) {
    MessageBoxW(owner, text.c_str(), caption.empty() ? applicationTitle().c_str() : caption.c_str(),
                MB_OK);
}

SaveAnswer askSaveOrNot(HWND owner, const std::wstring& text) {
    constexpr int kSave = 100;
    constexpr int kDiscard = 101;
    // The texts the core gives both faces, in its order: save, don't save, cancel.
    const std::wstring texts[] = {wide(monitor::Question::kButtons[0]),
                                  wide(monitor::Question::kButtons[1]),
                                  wide(monitor::Question::kButtons[2])};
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
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return false;
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

}  // namespace win32
