// The Win32 About dialog, created in this process and driven by messages: its texts, its
// keys, and "系统..." starting the system information tool found through the registry.

#include "win32/about_form.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "monitor/form_layout.h"
#include "tests/fixtures/fake_registry.h"
#include "tests/fixtures/windows/focus_turn.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/form_builder.h"

namespace {

using testing_support::FakeRegistry;

struct Shown {
    std::wstring text;
    std::wstring caption;
};

class AboutTest : public testing::Test {
  protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES};
        InitCommonControlsEx(&controls);
        auto owned = std::make_unique<FakeRegistry>();
        registry = owned.get();
        dialog.setRegistry(std::move(owned));
        dialog.showMessage = [this](const std::wstring& text, const std::wstring& caption) {
            messages.push_back({text, caption});
        };
        dialog.launch = [this](const std::string& commandLine) {
            launches.push_back(commandLine);
            return !commandLine.empty();
        };
        ASSERT_NE(dialog.create(nullptr), nullptr);
    }

    FakeRegistry* registry = nullptr;
    win32::frmAbout dialog;
    std::vector<Shown> messages;
    std::vector<std::string> launches;
};

TEST_F(AboutTest, ShowsItsTextsAndPlacesItsClientAreaOnTheScreen) {
    EXPECT_EQ(win32::windowText(dialog.hwnd), L"关于");
    EXPECT_EQ(win32::windowText(dialog.lblTitle), L"Tessvane资源");
    EXPECT_EQ(win32::windowText(dialog.lblVersion), L"版本：2004");
    // This build keeps the placeholder contact, which is not shown.
    ASSERT_TRUE(win32::frmAbout::isPlaceholderContact(TESSVANE_CONTACT));
    std::wstring description = win32::windowText(dialog.lblDescription);
    std::erase(description, L'\r');
    std::erase(description, L'\n');
    EXPECT_EQ(description, L"功能：本工具主要监视进程的资源使用情况。");
    EXPECT_EQ(win32::windowText(dialog.cmdOK), L"关闭");
    EXPECT_EQ(win32::windowText(dialog.cmdSysInfo), L"&系统...");
    EXPECT_TRUE(GetWindowLongW(dialog.cmdOK, GWL_STYLE) & BS_DEFPUSHBUTTON);

    const UINT dpi = GetDpiForWindow(dialog.hwnd);
    POINT origin{0, 0};
    ClientToScreen(dialog.hwnd, &origin);
    EXPECT_EQ(origin.x, win32::twipsToPixels(2340, dpi));
    EXPECT_EQ(origin.y, win32::twipsToPixels(1935, dpi));
    RECT client;
    GetClientRect(dialog.hwnd, &client);
    EXPECT_EQ(client.right, win32::twipsToPixels(4695, dpi));
    EXPECT_EQ(client.bottom, win32::twipsToPixels(2700, dpi));
    // The close button comes first in tab order, the tool's button second.
    EXPECT_EQ(GetNextDlgTabItem(dialog.hwnd, dialog.cmdOK, FALSE), dialog.cmdSysInfo);
}

TEST_F(AboutTest, SysInfoStartsThePathTheRegistryGives) {
    registry->set(testing_support::kMsinfoKey, "PATH",
                  {about::kRegSz, std::string("C:\\Tools\\msinfo32.exe") + '\0'});
    SendMessageW(dialog.cmdSysInfo, BM_CLICK, 0, 0);
    EXPECT_EQ(launches, std::vector<std::string>{"C:\\Tools\\msinfo32.exe"});
    EXPECT_TRUE(messages.empty());
    registry->expectEachOpenClosedOnce();
}

TEST_F(AboutTest, SysInfoWithoutTheRegistryValuesSaysItIsUnavailable) {
    SendMessageW(dialog.cmdSysInfo, BM_CLICK, 0, 0);
    EXPECT_TRUE(launches.empty());
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, win32::frmAbout::sysInfoUnavailableText());
    EXPECT_EQ(messages[0].text.rfind(L"无法打开系统信息", 0), 0u);
    EXPECT_EQ(messages[0].caption, L"Tessvane资源");
}

TEST_F(AboutTest, SysInfoWhoseLaunchFailsSaysItIsUnavailable) {
    // A value of another type reads as an empty command line, which starts nothing.
    registry->set(testing_support::kMsinfoKey, "PATH", {testing_support::kRegBinary, "\x01\x02"});
    SendMessageW(dialog.cmdSysInfo, BM_CLICK, 0, 0);
    EXPECT_EQ(launches, std::vector<std::string>{""});
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, win32::frmAbout::sysInfoUnavailableText());
}

// Esc (the dialog manager's IDCANCEL), Enter on the default button (IDOK) and a click on
// "关闭" each close the dialog.
TEST_F(AboutTest, EscEnterAndTheCloseButtonCloseIt) {
    for (int key : {IDCANCEL, IDOK, 0}) {
        if (!dialog.hwnd) {
            ASSERT_NE(dialog.create(nullptr), nullptr);
        }
        if (key)
            SendMessageW(dialog.hwnd, WM_COMMAND, MAKEWPARAM(key, BN_CLICKED), 0);
        else
            SendMessageW(dialog.cmdOK, BM_CLICK, 0, 0);
        EXPECT_EQ(dialog.hwnd, nullptr) << key;
    }
    EXPECT_TRUE(launches.empty());
}

using testing_support::FocusTurn;

// A key as the dialog manager takes it from the message loop: the focus is on `focus`.
struct KeyCase {
    const char* name;
    const char* focus;  // "cmdOK" or "cmdSysInfo"
    UINT message;       // WM_KEYDOWN, or WM_SYSCHAR for Alt and an access key
    WPARAM key;
    bool closes;
    bool startsSysInfo;
};

class AboutKeysTest : public AboutTest, public testing::WithParamInterface<KeyCase> {};

TEST_P(AboutKeysTest, TheDialogManagerTakesTheKey) {
    const KeyCase& c = GetParam();
    const FocusTurn turn;
    registry->set(testing_support::kMsinfoKey, "PATH",
                  {about::kRegSz, std::string("C:\\Tools\\msinfo32.exe") + '\0'});
    ShowWindow(dialog.hwnd, SW_SHOW);
    HWND focus = std::string_view(c.focus) == "cmdOK" ? dialog.cmdOK : dialog.cmdSysInfo;
    // Test programs run side by side on one display, and another one's window may take the
    // activation, and with it the focus, for a moment: it is asked for again until it holds.
    for (int attempt = 0; attempt < 250 && GetFocus() != focus; ++attempt) {
        if (attempt > 0) Sleep(20);
        if (GetForegroundWindow() != dialog.hwnd) SetForegroundWindow(dialog.hwnd);
        // The dialog manager moves the focus, and with it the default button, as Tab would.
        SendMessageW(dialog.hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(focus), TRUE);
    }
    ASSERT_EQ(GetFocus(), focus);
    PostMessageW(focus, c.message, c.key, c.message == WM_SYSCHAR ? (1 << 29) | 1 : 1);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (dialog.hwnd && IsDialogMessageW(dialog.hwnd, &message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    EXPECT_EQ(dialog.hwnd == nullptr, c.closes);
    EXPECT_EQ(launches.size(), c.startsSysInfo ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AboutKeysTest,
    testing::Values(
        KeyCase{"EnterOnTheDefaultButtonCloses", "cmdOK", WM_KEYDOWN, VK_RETURN, true, false},
        KeyCase{"EscCloses", "cmdOK", WM_KEYDOWN, VK_ESCAPE, true, false},
        KeyCase{"EscClosesFromTheOtherButton", "cmdSysInfo", WM_KEYDOWN, VK_ESCAPE, true, false},
        KeyCase{"EnterPressesTheFocusedButton", "cmdSysInfo", WM_KEYDOWN, VK_RETURN, false, true},
        KeyCase{"AltAndTheAccessKeyPressItsButton", "cmdOK", WM_SYSCHAR, L'系', false, true}),
    [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// Moved to a monitor of another DPI, the dialog places its controls again from their twips.
TEST_F(AboutTest, ADpiChangePlacesEveryControlAgainAtTheNewDpi) {
    const UINT first = GetDpiForWindow(dialog.hwnd);
    for (const UINT dpi : {first * 3 / 2, first}) {
        const RECT suggested{50, 60, 450, 360};
        SendMessageW(dialog.hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(dialog.dpi(), dpi);
        RECT client;
        GetClientRect(dialog.hwnd, &client);
        const SIZE expected = win32::clientPixels(monitor::layout::kFrmAbout, dpi);
        EXPECT_EQ(client.right, expected.cx) << dpi;
        EXPECT_EQ(client.bottom, expected.cy) << dpi;
        RECT window;
        GetWindowRect(dialog.hwnd, &window);
        EXPECT_EQ(window.left, 50) << dpi;
        EXPECT_EQ(window.top, 60) << dpi;
        for (const auto& [name, hwnd] :
             {std::pair{"cmdOK", dialog.cmdOK}, std::pair{"cmdSysInfo", dialog.cmdSysInfo},
              std::pair{"lblTitle", dialog.lblTitle}}) {
            const monitor::layout::TwipsRect t = win32::FormControls::windowTwips(
                monitor::layout::kFrmAbout,
                *monitor::layout::findControl(monitor::layout::kFrmAbout, name));
            const RECT want = win32::twipsRect(t.left, t.top, t.width, t.height, dpi);
            RECT r;
            GetWindowRect(hwnd, &r);
            MapWindowPoints(HWND_DESKTOP, dialog.hwnd, reinterpret_cast<POINT*>(&r), 2);
            EXPECT_EQ(r.left, want.left) << name << " at " << dpi;
            EXPECT_EQ(r.top, want.top) << name << " at " << dpi;
            EXPECT_EQ(r.right, want.right) << name << " at " << dpi;
            EXPECT_EQ(r.bottom, want.bottom) << name << " at " << dpi;
        }
    }
}

// The contact line shows a real address only.
TEST(AboutTextTest, TheContactShowsWhenTheBuildNamesARealOne) {
    const std::wstring purpose = L"功能：本工具主要监视进程的资源使用情况。";
    const std::pair<const char*, std::wstring> cases[] = {
        {"ops@corp.cn", purpose + L"\r\n联系：ops@corp.cn"},
        {" ops@corp.cn ", purpose + L"\r\n联系：ops@corp.cn"},
        {"a@contest", purpose + L"\r\n联系：a@contest"},
        {"support@tessvane.example", purpose},
        {"", purpose},
        {"  ", purpose},
        {"me@example.com", purpose},
        {"me@mail.EXAMPLE.org", purpose},
        {"me@host.invalid", purpose},
        {"root@localhost", purpose},
    };
    for (const auto& [contact, shown] : cases)
        EXPECT_EQ(win32::frmAbout::descriptionText(contact), shown) << contact;
}

// Lines end between Chinese characters or at spaces, never inside a Latin word, and never
// before a closing mark; each fits the label the dialog gives them.
TEST_F(AboutTest, TextWrapsAtCharactersAndWordsAndFitsItsLabel) {
    RECT label{};
    GetClientRect(dialog.lblDescription, &label);
    HDC dc = GetDC(dialog.lblDescription);
    HGDIOBJ old = SelectObject(
        dc, reinterpret_cast<HFONT>(SendMessageW(dialog.lblDescription, WM_GETFONT, 0, 0)));
    const std::wstring address = L"operations-team@corp.example.cn";
    const std::wstring text =
        L"功能：本工具主要监视进程的资源使用情况，记录内存和线程。\r\n联系：" + address +
        L" or write to the team";
    const std::wstring wrapped = win32::wrapLines(dc, text, label.right);
    std::vector<std::wstring> lines;
    for (std::size_t start = 0;;) {
        const std::size_t end = wrapped.find(L"\r\n", start);
        lines.push_back(wrapped.substr(start, end - start));
        if (end == std::wstring::npos) break;
        start = end + 2;
    }
    std::wstring joined;
    for (const std::wstring& line : lines) {
        SIZE size{};
        GetTextExtentPoint32W(dc, line.c_str(), static_cast<int>(line.size()), &size);
        EXPECT_LE(size.cx, label.right) << win32::utf8(line);
        ASSERT_FALSE(line.empty());
        EXPECT_EQ(std::wstring(L"。，：）").find(line.front()), std::wstring::npos)
            << win32::utf8(line);
        EXPECT_NE(line.back(), L' ') << win32::utf8(line);
        joined += line;
    }
    SelectObject(dc, old);
    ReleaseDC(dialog.lblDescription, dc);
    EXPECT_GE(lines.size(), 3u) << win32::utf8(wrapped);
    // The address is on one line whole; every Latin word is.
    bool whole = false;
    for (const std::wstring& line : lines) whole = whole || line.find(address) != std::wstring::npos;
    EXPECT_TRUE(whole) << win32::utf8(wrapped);
    for (const wchar_t* word : {L"write", L"team"}) {
        bool found = false;
        for (const std::wstring& line : lines) found = found || line.find(word) != std::wstring::npos;
        EXPECT_TRUE(found) << win32::utf8(word) << " is cut in " << win32::utf8(wrapped);
    }
    // Nothing is lost or added but the breaks and the spaces at them.
    std::wstring plain = text;
    std::erase_if(plain, [](wchar_t c) { return c == L' ' || c == L'\r' || c == L'\n'; });
    std::erase(joined, L' ');
    EXPECT_EQ(joined, plain);
}

// A Latin word wider than a line is cut where the line is full rather than overflowing it.
TEST_F(AboutTest, AWordWiderThanALineIsCut) {
    HDC dc = GetDC(dialog.lblDescription);
    HGDIOBJ old = SelectObject(
        dc, reinterpret_cast<HFONT>(SendMessageW(dialog.lblDescription, WM_GETFONT, 0, 0)));
    const std::wstring word(60, L'w');
    const std::wstring wrapped = win32::wrapLines(dc, word, 100);
    SelectObject(dc, old);
    ReleaseDC(dialog.lblDescription, dc);
    std::wstring joined = wrapped;
    std::erase(joined, L'\r');
    std::erase(joined, L'\n');
    EXPECT_EQ(joined, word);
    EXPECT_NE(wrapped.find(L"\r\n"), std::wstring::npos);
}

}  // namespace
