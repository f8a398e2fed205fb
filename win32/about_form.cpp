#include "win32/about_form.h"

#include <algorithm>
#include <cwctype>

#include "about/sys_info.h"
#include "app/app_info.h"
#include "win32/controls.h"
#include "win32/dpi.h"

namespace win32 {
namespace {

using monitor::layout::kFrmAbout;

// Well above IDOK (1) and IDCANCEL (2), which handle() reads as Enter and Esc.
constexpr int kFirstId = 100;
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Ideographs, kana, hangul and full-width forms: a line may break before and after each.
bool breaksAround(wchar_t c) {
    return (c >= 0x2E80 && c <= 0x9FFF) || (c >= 0xAC00 && c <= 0xD7AF) ||
           (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
           (c >= 0xFF00 && c <= 0xFFEF);
}

// Marks that stay with what comes before them, as Chinese typesetting keeps them.
bool closesLine(wchar_t c) {
    return std::wstring_view(L"。，、：；！？）」』》〉】”’…,.;:!?)]}").find(c) != std::wstring_view::npos;
}

int textWidth(HDC dc, std::wstring_view text) {
    SIZE size{};
    GetTextExtentPoint32W(dc, text.data(), static_cast<int>(text.size()), &size);
    return size.cx;
}

// The pieces a line is made of: one Chinese character, or a run of other characters without a
// space, each with the closing marks that follow it; spaces are pieces of their own.
std::vector<std::wstring_view> piecesOf(std::wstring_view line) {
    std::vector<std::wstring_view> pieces;
    std::size_t i = 0;
    while (i < line.size()) {
        std::size_t end = i + 1;
        if (line[i] == L' ') {
            while (end < line.size() && line[end] == L' ') ++end;
        } else if (!breaksAround(line[i])) {
            while (end < line.size() && line[end] != L' ' && !breaksAround(line[end])) ++end;
        }
        while (end < line.size() && closesLine(line[end])) ++end;
        pieces.push_back(line.substr(i, end - i));
        i = end;
    }
    return pieces;
}

// A word wider than a line alone is cut where the line is full.
void cutWord(HDC dc, std::wstring_view word, int width, std::wstring& out, std::wstring& line) {
    for (wchar_t c : word) {
        if (!line.empty() && textWidth(dc, line + c) > width) {
            out += line + L"\r\n";
            line.clear();
        }
        line += c;
    }
}

void wrapLine(HDC dc, std::wstring_view text, int width, std::wstring& out) {
    std::wstring line;
    for (std::wstring_view piece : piecesOf(text)) {
        if (textWidth(dc, line + std::wstring(piece)) <= width) {
            line += piece;
            continue;
        }
        if (piece.front() == L' ') continue;  // a break at spaces drops them
        while (!line.empty() && line.back() == L' ') line.pop_back();
        if (!line.empty()) out += line + L"\r\n";
        line.clear();
        if (textWidth(dc, piece) <= width)
            line = piece;
        else
            cutWord(dc, piece, width, out, line);
    }
    out += line;
}

}  // namespace

std::wstring wrapLines(HDC dc, std::wstring_view text, int width) {
    std::wstring out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find(L'\n', start);
        std::wstring_view line = text.substr(start, end == std::wstring_view::npos ? end : end - start);
        if (!line.empty() && line.back() == L'\r') line.remove_suffix(1);
        wrapLine(dc, line, width, out);
        if (end == std::wstring_view::npos) return out;
        out += L"\r\n";
        start = end + 1;
    }
}

std::wstring frmAbout::versionText() {
    // The number is the form's; the word before it is shown in the interface's language.
    const std::wstring caption = wide(monitor::layout::findControl(kFrmAbout, "lblVersion")->caption);
    return L"版本：" + caption.substr(caption.find(L'：') + 1);
}

bool frmAbout::isPlaceholderContact(std::string_view contact) {
    const auto first = contact.find_first_not_of(' ');
    if (first == std::string_view::npos) return true;
    std::string domain(contact.substr(contact.rfind('@') + 1));
    domain.erase(domain.find_last_not_of(' ') + 1);
    std::transform(domain.begin(), domain.end(), domain.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (std::string_view reserved :
         {"example", "invalid", "test", "localhost", "example.com", "example.net", "example.org"}) {
        const std::string dotted = "." + std::string(reserved);
        if (domain == reserved || (domain.size() > dotted.size() && domain.ends_with(dotted)))
            return true;
    }
    return false;
}

std::wstring frmAbout::descriptionText(std::string_view contact) {
    // The form's caption pads the purpose with spaces to push the contact onto a line of its
    // own; a line break does that at any font.
    const std::wstring caption =
        wide(monitor::layout::findControl(kFrmAbout, "lblDescription")->caption);
    std::wstring purpose = caption.substr(0, caption.find(L"联系："));
    purpose.erase(purpose.find_last_not_of(L' ') + 1);
    if (isPlaceholderContact(contact)) return purpose;
    const std::size_t first = contact.find_first_not_of(' ');
    const std::size_t last = contact.find_last_not_of(' ');
    return purpose + L"\r\n联系：" + wide(contact.substr(first, last - first + 1));
}

std::wstring frmAbout::sysInfoUnavailableText() {
    return L"无法打开系统信息：找不到系统信息工具（msinfo32），或它无法启动。"
           L"请确认 Windows 的“系统信息”已安装后再试。";
}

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
    about::SysInfoServices services{
        *registry_,
        [this](const std::string& commandLine) { return launch(commandLine); },
        about::fileExists,
        [this](const std::string& text, const std::string& caption) {
            // The core's note is in English; the dialog says it in the interface's language.
            showMessage(text == about::kSysInfoUnavailable ? sysInfoUnavailableText() : wide(text),
                        wide(caption));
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
    controls_->place(dpi, font);
    if (font_) DeleteObject(font_);
    font_ = font;
    wrapLabels();
}

void frmAbout::wrapLabels() {
    const std::pair<HWND, std::wstring> texts[] = {
        {lblVersion, versionText()}, {lblDescription, descriptionText(app::contactAddress())}};
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font_);
    for (const auto& [label, text] : texts) {
        RECT client{};
        GetClientRect(label, &client);
        SetWindowTextW(label, wrapLines(dc, text, client.right).c_str());
    }
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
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
