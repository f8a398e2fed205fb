// The start-up peer of tessvane.exe: a bare Win32 window of the main window's caption, style,
// client size and font, with nothing in it but its caption's text drawn in that font, and no
// library but the system's window and drawing ones. It takes the same manifest (per-monitor
// DPI), so that both are sized at the same DPI; what tessvane.exe takes longer than this is its
// own: controls, common controls, the process list, the journals.

#include <windows.h>

#include <iterator>
#include <string>
#include <string_view>

#include "monitor/form_layout.h"
#include "win32/dpi.h"

namespace {

constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
HFONT font = nullptr;

std::wstring wide(std::string_view utf8) {
    std::wstring text(utf8.size(), L'\0');
    text.resize(static_cast<std::size_t>(
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(),
                            static_cast<int>(text.size()))));
    return text;
}

LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(window, &paint);
            HGDIOBJ old = SelectObject(dc, font);
            SetBkMode(dc, TRANSPARENT);
            RECT client;
            GetClientRect(window, &client);
            wchar_t caption[64] = {};
            GetWindowTextW(window, caption, static_cast<int>(std::size(caption)));
            DrawTextW(dc, caption, -1, &client, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
            SelectObject(dc, old);
            EndPaint(window, &paint);
            return 0;
        }
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = windowProc;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"TessvaneBareWindow";
    if (!RegisterClassExW(&windowClass)) return 1;
    const std::wstring caption = wide(monitor::layout::kForm2.caption);
    HWND window = CreateWindowExW(0, windowClass.lpszClassName, caption.c_str(), kStyle,
                                  CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                                  nullptr, nullptr, instance, nullptr);
    if (!window) return 1;
    const UINT dpi = GetDpiForWindow(window);
    font = win32::messageFont(dpi);
    const SIZE client{win32::twipsToPixels(monitor::layout::kForm2.clientWidth, dpi),
                      win32::twipsToPixels(monitor::layout::kForm2.clientHeight, dpi)};
    const SIZE size = win32::windowSizeForClient(client, kStyle, 0, dpi);
    SetWindowPos(window, nullptr, 0, 0, size.cx, size.cy,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    ShowWindow(window, show);
    UpdateWindow(window);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    DeleteObject(font);
    return static_cast<int>(message.wParam);
}
