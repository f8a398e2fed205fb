#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string>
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

    // The DPI the controls are placed and their font made at.
    UINT dpi() const { return dpi_; }

  private:
    static INT_PTR CALLBACK dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR handle(UINT message, WPARAM wParam, LPARAM lParam);
    void layout(UINT dpi);
    void close();

    std::unique_ptr<about::Registry> registry_;
    std::vector<WORD> template_;
    std::unique_ptr<FormControls> controls_;
    HFONT font_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    bool modal_ = false;
};

// An in-memory dialog template without controls: they are created at the dialog's DPI.
std::vector<WORD> emptyDialogTemplate(DWORD style, DWORD exStyle, const wchar_t* title);

}  // namespace win32
