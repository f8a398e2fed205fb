#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "about/registry.h"
#include "win32/form_builder.h"

namespace win32 {

// The About dialog: the tool's title, version and purpose, and a button that starts the
// system's information tool.
class frmAbout {
  public:
    frmAbout();
    ~frmAbout();
    frmAbout(const frmAbout&) = delete;
    frmAbout& operator=(const frmAbout&) = delete;

    // The message box and the program start are members so that tests can replace them and
    // neither wait in a modal loop nor start real programs. The command line keeps the
    // registry's bytes, in the system's own character set.
    std::function<void(const std::wstring& text, const std::wstring& caption)> showMessage;
    std::function<bool(const std::string& commandLine)> launch;

    // The registry StartSysInfo reads; the machine's unless replaced.
    void setRegistry(std::unique_ptr<about::Registry> registry);

    // Shows the dialog modally over `owner` until it is closed.
    void showModal(HWND owner);
    // Creates it without a modal loop (tests drive it with messages); cmdOK destroys it.
    HWND create(HWND owner);

    void StartSysInfo();

    HWND hwnd = nullptr;
    HWND lblTitle = nullptr;
    HWND lblVersion = nullptr;
    HWND lblDescription = nullptr;
    HWND cmdOK = nullptr;
    HWND cmdSysInfo = nullptr;

    // "版本：2004": the form's version in Chinese.
    static std::wstring versionText();
    // The purpose, and below it `contact` unless it is a placeholder: empty, or in a domain
    // kept for examples and tests (RFC 2606, RFC 6761), as the build's default is.
    static std::wstring descriptionText(std::string_view contact);
    static bool isPlaceholderContact(std::string_view contact);
    // What "系统..." says when no system-information tool could be started.
    static std::wstring sysInfoUnavailableText();

    // The DPI the controls are placed and their font made at.
    UINT dpi() const { return dpi_; }

  private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void layout(UINT dpi);
    void wrapLabels();
    void close();

    std::unique_ptr<about::Registry> registry_;
    std::vector<WORD> template_;
    std::unique_ptr<FormControls> controls_;
    HFONT font_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    bool modal_ = false;
};

// `text` broken into lines of at most `width` pixels as drawn on `dc`, joined by "\r\n": a line
// may end between two Chinese characters (not before a closing mark such as "。" or "）") or at a
// space, never inside a Latin word unless that word alone is wider than a line. Spaces at a
// break are dropped; the text's own line breaks are kept. A static control's own wrapping cuts
// a run without spaces, Chinese or an address, wherever the line ends.
std::wstring wrapLines(HDC dc, std::wstring_view text, int width);

// An in-memory dialog template without controls: they are created at the dialog's DPI.
std::vector<WORD> emptyDialogTemplate(DWORD style, DWORD exStyle, const wchar_t* title);

}  // namespace win32
