/*
 * Runs the About dialog on the Windows dialog manager. A template without controls opens the
 * window; WM_INITDIALOG then builds the controls from the kFrmAbout table and places them at the
 * window's DPI, and a DPI change places them again. One handler serves a modal and a modeless run,
 * and modal_ records which, since the two end by different calls. The buttons arrive as
 * WM_COMMAND: one closes the dialog, the other starts the information tool through replaceable
 * functions.
 */
#include "win32/about_form.h"

#include "about/sys_info.h"
#include "win32/controls.h"
#include "win32/dpi.h"

namespace win32 {
namespace {

using monitor::layout::kFrmAbout;

// Well above IDOK (1) and IDCANCEL (2), which handle() reads as Enter and Esc.
constexpr int kFirstId = 100;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

}  // namespace

// After the fixed header come WORD fields in a set order: menu, class, title. A style with
// DS_SETFONT would need font fields after the title, so it must not be passed.
std::vector<WORD> emptyDialogTemplate(DWORD style, DWORD exStyle, const wchar_t* title) {
    std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
    auto* header = reinterpret_cast<DLGTEMPLATE*>(words.data());
    // The header is filled before the push_backs, which may move the words and leave this pointer
    // dangling.
    header->style = style;
    header->dwExtendedStyle = exStyle;
    words.push_back(0);  // no menu
    words.push_back(0);  // the dialog class
    for (const wchar_t* c = title; *c; ++c) words.push_back(static_cast<WORD>(*c));
    words.push_back(0);
    return words;
}

frmAbout::frmAbout()
    : showMessage([this](const std::wstring& text, const std::wstring& caption) {
          messageBox(hwnd, text, caption);
      }),
      launch(runCommandLine),
      registry_(about::machineRegistry()),
      template_(emptyDialogTemplate(kStyle, kExStyle, wide(kFrmAbout.caption).c_str())) {}

// WM_DESTROY clears hwnd, so a window that has gone is not destroyed twice. The font goes after
// the window whose controls draw with it.
frmAbout::~frmAbout() {
    if (hwnd && !modal_) DestroyWindow(hwnd);
    if (font_) DeleteObject(font_);
}

void frmAbout::setRegistry(std::unique_ptr<about::Registry> registry) {
    registry_ = std::move(registry);
}

void frmAbout::showModal(HWND owner) {
    modal_ = true;
    // Returns only after EndDialog, so modal_ holds for the whole run and close() picks the right
    // call.
    DialogBoxIndirectParamW(GetModuleHandleW(nullptr),
                            reinterpret_cast<const DLGTEMPLATE*>(template_.data()), owner,
                            dialogProc, reinterpret_cast<LPARAM>(this));
    modal_ = false;
}

HWND frmAbout::create(HWND owner) {
    modal_ = false;
    return CreateDialogIndirectParamW(GetModuleHandleW(nullptr),
                                      reinterpret_cast<const DLGTEMPLATE*>(template_.data()), owner,
                                      dialogProc, reinterpret_cast<LPARAM>(this));
}

void frmAbout::StartSysInfo() {
    // The lambdas look up launch and showMessage when called, so functions replaced after
    // construction take effect.
    about::SysInfoServices services{
        *registry_,
        [this](const std::string& commandLine) { return launch(commandLine); },
        about::fileExists,
        [this](const std::string& text, const std::string& caption) {
            showMessage(wide(text), wide(caption));
        },
    };
    about::StartSysInfo(services);
}

INT_PTR CALLBACK frmAbout::dialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    // The object comes with WM_INITDIALOG. Messages sent before it find none and get FALSE, which
    // leaves them to the dialog manager.
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        reinterpret_cast<frmAbout*>(lParam)->hwnd = dialog;
    }
    auto* self = reinterpret_cast<frmAbout*>(GetWindowLongPtrW(dialog, DWLP_USER));
    return self ? self->handle(message, wParam, lParam) : FALSE;
}

INT_PTR frmAbout::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG: {
            // The controls must exist before layout(), which places them and hands them their
            // font.
            controls_ = std::make_unique<FormControls>(hwnd, kFrmAbout, kFirstId);
            lblTitle = controls_->find("lblTitle");
            lblVersion = controls_->find("lblVersion");
            lblDescription = controls_->find("lblDescription");
            cmdOK = controls_->find("cmdOK");
            cmdSysInfo = controls_->find("cmdSysInfo");
            const UINT dpi = GetDpiForWindow(hwnd);
            layout(dpi);
            // The client area's top-left corner goes to its place on the screen.
            RECT frame{twipsToPixels(kFrmAbout.left, dpi), twipsToPixels(kFrmAbout.top, dpi), 0, 0};
            const SIZE client = clientPixels(kFrmAbout, dpi);
            frame.right = frame.left + client.cx;
            frame.bottom = frame.top + client.cy;
            AdjustWindowRectExForDpi(&frame, kStyle, FALSE, kExStyle, dpi);
            SetWindowPos(hwnd, nullptr, frame.left, frame.top, frame.right - frame.left,
                         frame.bottom - frame.top, SWP_NOZORDER | SWP_NOACTIVATE);
            SetFocus(cmdOK);
            return FALSE;  // the focus is set
        }
        case WM_COMMAND: {
            // Enter presses the default button, Esc the cancel button (both are "关闭"); a
            // button that has the focus takes Enter itself.
            HWND button = reinterpret_cast<HWND>(lParam);
            if (LOWORD(wParam) == IDOK) button = controls_->defaultButton();
            if (LOWORD(wParam) == IDCANCEL) button = controls_->cancelButton();
            if (button == cmdOK)
                close();
            else if (button == cmdSysInfo && HIWORD(wParam) == BN_CLICKED)
                StartSysInfo();
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            const auto label = reinterpret_cast<HWND>(lParam);
            auto dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, controls_->labelColour(label, GetSysColor(COLOR_BTNTEXT)));
            // The system owns this brush, so it is not deleted. A dialog procedure returns it
            // directly rather than through DWLP_MSGRESULT.
            return reinterpret_cast<INT_PTR>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            controls_->paintLines(dc, dpi_);
            EndPaint(hwnd, &paint);
            return TRUE;
        }
        case WM_DPICHANGED: {
            layout(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // The place the system suggests; the size is the layout's, whose client area is the
            // form's to the pixel where the suggestion's is the old one scaled.
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
            return TRUE;
        }
        case WM_DESTROY:
            hwnd = nullptr;
            break;
    }
    return FALSE;
}

void frmAbout::layout(UINT dpi) {
    dpi_ = dpi;
    // The frame is drawn at the window's own DPI, which the system has changed by the time it
    // tells of a change; the client area at the DPI the controls are placed at.
    const SIZE size =
        windowSizeForClient(clientPixels(kFrmAbout, dpi), kStyle, kExStyle, GetDpiForWindow(hwnd));
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    HFONT font = messageFont(dpi);
    // The controls get the new font before the old one is deleted, because they draw with the
    // handle they were given and do not own it.
    controls_->place(dpi, font);
    if (font_) DeleteObject(font_);
    font_ = font;
}

// The modal loop ends only through EndDialog, while a modeless dialog has to be destroyed.
void frmAbout::close() {
    if (modal_) {
        EndDialog(hwnd, IDOK);
    } else {
        DestroyWindow(hwnd);
    }
}

}  // namespace win32
