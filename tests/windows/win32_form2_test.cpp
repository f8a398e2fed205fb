// The Win32 monitor window, created in this process over a fake process query and driven by
// the messages a user's clicks and keys send to its controls.

#include "win32/monitor_form.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/file_paths.h"
#include "monitor/form_layout.h"
#include "monitor/recording_session.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/fixtures/windows/focus_turn.h"
#include "tests/fixtures/windows/glyphs.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/form_builder.h"

namespace {

using testing_support::FakeQuery;

struct Shown {
    std::wstring text;
    std::wstring caption;
};

std::string readAll(const std::string& path) {
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void click(HWND button) {
    SendMessageW(button, BM_CLICK, 0, 0);
}

void setText(HWND control, const std::wstring& text) {
    SendMessageW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

std::vector<std::wstring> items(HWND list) {
    std::vector<std::wstring> texts;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
        std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        texts.push_back(text);
    }
    return texts;
}

int selected(HWND list) {
    return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
}

// The window over a table of processes; its prompts are recorded instead of shown.
class Form2Test : public testing::Test {
  protected:
    void SetUp() override {
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        auto owned = std::make_unique<FakeQuery>();
        query = owned.get();
        query->add("worker.exe", 300, 7);
        query->add("数据库.exe", 20, 3);
        query->add("worker.exe", 45, 5);
        query->add("idle.exe", 1, 1);
        form = std::make_unique<win32::Form2>(std::move(owned), std::string());
        form->showMessage = [this](const std::wstring& text, const std::wstring& caption) {
            messages.push_back({text, caption});
        };
        form->showSaveDialog = [this] {
            form->cdl.fileName = chosenFile;
            return !chosenFile.empty();
        };
        form->askUnsaved = [this] {
            ++unsavedQuestions;
            return unsavedAnswer;
        };
        form->showAbout = [this] { ++aboutShown; };
        ASSERT_TRUE(form->create());
        form->load();
    }

    // Moves the entry `name` of the running list into the chosen list, as a click on it and
    // on "-->" do.
    void choose(const std::wstring& name) {
        const auto i = SendMessageW(form->lstProcess, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1),
                                    reinterpret_cast<LPARAM>(name.c_str()));
        ASSERT_GE(i, 0) << "no entry " << win32::utf8(name);
        SendMessageW(form->lstProcess, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        click(form->btnAdd);
    }

    void chooseFile(const std::string& path) {
        chosenFile = win32::wide(path);
        click(form->btnSave);
    }

    void tick() { SendMessageW(form->hwnd, WM_TIMER, form->Timer1.id(), 0); }

    // The interval box loses the focus to the "开始记录" button.
    void leaveIntervalBox() {
        SendMessageW(form->txtInt, WM_KILLFOCUS, reinterpret_cast<WPARAM>(form->btnSave), 0);
    }

    FakeQuery* query = nullptr;
    std::unique_ptr<win32::Form2> form;
    std::vector<Shown> messages;
    std::wstring chosenFile;
    int unsavedQuestions = 0;
    monitor::UnsavedChoice unsavedAnswer = monitor::UnsavedChoice::Cancel;
    int aboutShown = 0;
};

TEST_F(Form2Test, LoadFillsTheListsAndTheUnitBox) {
    EXPECT_EQ(items(form->lstProcess), (std::vector<std::wstring>{L"worker.exe", L"数据库.exe",
                                                                  L"worker.exe", L"idle.exe"}));
    EXPECT_TRUE(items(form->lstProcessResult).empty());
    ASSERT_EQ(win32::checkListCount(form->lstName), 3);
    const wchar_t* metrics[] = {L"内存使用", L"内存高峰", L"线程计数"};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(win32::checkListText(form->lstName, i), metrics[i]);
        EXPECT_EQ(win32::checkListChecked(form->lstName, i), i == 0) << i;
    }
    EXPECT_EQ(win32::windowText(form->cmbInt), L"秒(<65)");
    EXPECT_EQ(SendMessageW(form->cmbInt, CB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(win32::windowText(form->txtInt), L"5");
    EXPECT_EQ(win32::windowText(form->hwnd), L"Tessvane资源情况");
}

TEST_F(Form2Test, ListConnectionFailureIsToldAndTheWindowStillLoads) {
    auto owned = std::make_unique<FakeQuery>();
    owned->failure = "拒绝访问";
    win32::Form2 other(std::move(owned), std::string());
    std::vector<std::wstring> told;
    other.showMessage = [&](const std::wstring& text, const std::wstring&) {
        told.push_back(text);
    };
    ASSERT_TRUE(other.create());
    other.load();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], L"无法读取正在运行的进程：拒绝访问");
    EXPECT_EQ(win32::checkListCount(other.lstName), 3);
}

// Every control of the window sits at its twips rectangle at `dpi`, and the client area is the
// form's.
void expectControlsAtTwips(HWND window, UINT dpi) {
    RECT client;
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, win32::twipsToPixels(7260, dpi)) << dpi;
    EXPECT_EQ(client.bottom, win32::twipsToPixels(5220, dpi)) << dpi;
    for (const monitor::layout::Control& control : monitor::layout::kForm2.controls) {
        if (control.kind == monitor::layout::Kind::Line) continue;
        // The control of this row, by the id the window gives it: 100 and its row.
        HWND hwnd = GetDlgItem(
            window, 100 + static_cast<int>(&control - monitor::layout::kForm2.controls.data()));
        ASSERT_NE(hwnd, nullptr) << control.name;
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(HWND_DESKTOP, window, reinterpret_cast<POINT*>(&r), 2);
        const monitor::layout::TwipsRect t =
            win32::FormControls::windowTwips(monitor::layout::kForm2, control);
        const RECT expected = win32::twipsRect(t.left, t.top, t.width, t.height, dpi);
        EXPECT_EQ(r.left, expected.left) << control.name << " at " << dpi;
        EXPECT_EQ(r.top, expected.top) << control.name << " at " << dpi;
        EXPECT_EQ(r.right, expected.right) << control.name << " at " << dpi;
        // A drop-down combo box's window holds its list below the text.
        if (control.kind != monitor::layout::Kind::Combo) {
            EXPECT_EQ(r.bottom, expected.bottom) << control.name << " at " << dpi;
        }
    }
}

// The height of the font a control draws with, in pixels.
LONG fontHeight(HWND control) {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)), sizeof font,
               &font);
    return font.lfHeight;
}

LONG messageFontHeight(UINT dpi) {
    HFONT font = win32::messageFont(dpi);
    LOGFONTW logFont{};
    GetObjectW(font, sizeof logFont, &logFont);
    DeleteObject(font);
    return logFont.lfHeight;
}

// The captions are Chinese whatever the system's language: each is drawn with a font that has
// every one of its characters, not the boxes of a Latin face standing in for the message font.
TEST_F(Form2Test, EveryCaptionHasTheGlyphsOfItsCharacters) {
    const std::pair<const char*, HWND> controls[] = {
        {"Frame1", form->Frame1},     {"btnChart", form->btnChart}, {"Label2", form->Label2},
        {"Label3", form->Label3},     {"btnSave", form->btnSave},   {"btnStart", form->btnStart},
        {"btnStop", form->btnStop},   {"btnAbout", form->btnAbout}};
    for (const auto& [name, control] : controls) {
        const std::wstring caption = win32::windowText(control);
        ASSERT_FALSE(caption.empty()) << name;
        const auto font = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
        EXPECT_EQ(testing_support::missingGlyphs(font, caption), 0)
            << name << " “" << win32::utf8(caption) << "” in " << testing_support::faceOf(font);
    }
}

TEST_F(Form2Test, ControlsSitAtTheirTwipsAtTheWindowsDpi) {
    const UINT dpi = GetDpiForWindow(form->hwnd);
    EXPECT_EQ(form->dpi(), dpi);
    expectControlsAtTwips(form->hwnd, dpi);
    // Frame1 at (120, 120) twips: lstProcess at (240, 360).
    RECT list;
    GetWindowRect(form->lstProcess, &list);
    MapWindowPoints(HWND_DESKTOP, form->hwnd, reinterpret_cast<POINT*>(&list), 2);
    EXPECT_EQ(list.left, win32::twipsToPixels(240, dpi));
    EXPECT_EQ(list.top, win32::twipsToPixels(360, dpi));
}

// Moved to a monitor of another DPI, the window places every control again from its twips at
// that DPI, makes its font again, and takes the place the system suggests.
TEST_F(Form2Test, ADpiChangePlacesEveryControlAgainAtTheNewDpi) {
    const UINT first = GetDpiForWindow(form->hwnd);
    const LONG firstFont = fontHeight(form->btnStart);
    for (const UINT dpi : {first * 3 / 2, first * 2, first}) {
        const SIZE size = win32::windowSizeForClient(
            win32::clientPixels(monitor::layout::kForm2, dpi),
            GetWindowLongW(form->hwnd, GWL_STYLE), GetWindowLongW(form->hwnd, GWL_EXSTYLE), dpi);
        const RECT suggested{40, 30, 40 + size.cx, 30 + size.cy};
        SendMessageW(form->hwnd, WM_DPICHANGED, MAKEWPARAM(dpi, dpi),
                     reinterpret_cast<LPARAM>(&suggested));
        EXPECT_EQ(form->dpi(), dpi);
        expectControlsAtTwips(form->hwnd, dpi);
        RECT window;
        GetWindowRect(form->hwnd, &window);
        EXPECT_EQ(window.left, 40) << dpi;
        EXPECT_EQ(window.top, 30) << dpi;
        // Every control draws with the new font, the system's message font at the new DPI.
        EXPECT_EQ(fontHeight(form->btnStart), messageFontHeight(dpi)) << dpi;
        EXPECT_EQ(fontHeight(form->lstProcess), fontHeight(form->btnStart)) << dpi;
        EXPECT_EQ(fontHeight(form->txtInt), fontHeight(form->btnStart)) << dpi;
        // The metric list's items are as tall as its new font's text.
        EXPECT_EQ(SendMessageW(form->lstName, LB_GETITEMHEIGHT, 0, 0),
                  win32::checkListItemHeight(
                      form->lstName,
                      reinterpret_cast<HFONT>(SendMessageW(form->lstName, WM_GETFONT, 0, 0)), dpi))
            << dpi;
    }
    EXPECT_EQ(fontHeight(form->btnStart), firstFont);
    EXPECT_NE(messageFontHeight(first * 2), firstFont);
}

// Tab moves through the controls that take the focus in the order of their tab indices, the
// order the dialog manager walks the children in.
TEST_F(Form2Test, TabOrderFollowsTheTabIndices) {
    std::vector<HWND> stops;
    for (HWND child = GetWindow(form->hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        if (GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) stops.push_back(child);
    const std::vector<HWND> expected = {
        form->txtInt,           form->btnStart,   form->btnStop,  form->btnRemove,   form->btnAdd,
        form->lstProcessResult, form->lstProcess, form->btnAbout, form->txtFileName, form->btnSave,
        form->lstName,          form->cmbInt,     form->btnChart};
    EXPECT_EQ(stops, expected);
}

// A click on an item's box turns its mark over; a click on its text only selects it; Space turns
// the selected item's mark over. Start records the metrics so marked.
TEST_F(Form2Test, TheMetricListsBoxesTurnOverOnAClickOrSpace) {
    const auto clickAt = [&](int i, bool onTheBox) {
        RECT item;
        SendMessageW(form->lstName, LB_GETITEMRECT, static_cast<WPARAM>(i),
                     reinterpret_cast<LPARAM>(&item));
        const int side = item.bottom - item.top;
        const int x = onTheBox ? item.left + side / 2 : item.left + side * 3;
        const LPARAM at = MAKELPARAM(x, (item.top + item.bottom) / 2);
        SendMessageW(form->lstName, WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(form->lstName, WM_LBUTTONUP, 0, at);
    };
    const auto marks = [&] {
        std::vector<bool> checked;
        for (int i = 0; i < win32::checkListCount(form->lstName); ++i)
            checked.push_back(win32::checkListChecked(form->lstName, i));
        return checked;
    };
    clickAt(2, true);
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, true}));
    clickAt(1, false);
    EXPECT_EQ(marks(), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(SendMessageW(form->lstName, LB_GETCURSEL, 0, 0), 1);
    SendMessageW(form->lstName, WM_KEYDOWN, VK_SPACE, 0);
    SendMessageW(form->lstName, WM_CHAR, L' ', 0);
    EXPECT_EQ(marks(), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(SendMessageW(form->lstName, LB_GETCURSEL, 0, 0), 1);  // Space selected nothing else
    clickAt(0, true);
    EXPECT_EQ(marks(), (std::vector<bool>{false, true, true}));

    testing_support::TempFolder folder;
    form->codeset = "UTF-8";
    choose(L"idle.exe");
    chooseFile(folder / "a.csv");
    click(form->btnStart);
    ASSERT_TRUE(messages.empty());
    EXPECT_EQ(form->recording().record().text(), "时间,idle.exe(内存高峰),idle.exe(线程计数),\r");
}

using testing_support::FocusTurn;

// Gives `on` the focus, its window made the active one first. Test programs run side by side on
// one display, and another one's window may take the activation, and with it the focus, for a
// moment: the focus is asked for again until it holds, for a few seconds at most.
bool takeFocus(win32::Form2& form, HWND on) {
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (GetForegroundWindow() != form.hwnd) SetForegroundWindow(form.hwnd);
        SetFocus(on);
        win32::dispatchWaiting(form);
        HWND focus = GetFocus();
        if (focus && (focus == on || IsChild(on, focus))) return true;
        Sleep(20);
    }
    return false;
}

// A key pressed on `on`, which takes the focus first, taken through the program's message loop.
void press(win32::Form2& form, HWND on, WPARAM key) {
    ASSERT_TRUE(takeFocus(form, on));
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, key, 1);
    PostMessageW(focus, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
    win32::dispatchWaiting(form);
}

// Shift held, or let go, for the keys that follow.
void holdShift(bool held) {
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_SHIFT] = held ? 0x80 : 0;
    SetKeyboardState(keys);
}

// The control that has the focus, a combo box for its edit.
HWND focused(const win32::Form2& form) {
    HWND focus = GetFocus();
    if (focus && GetParent(focus) == form.cmbInt) return form.cmbInt;
    return focus;
}

class Form2KeysTest : public Form2Test {
  protected:
    FocusTurn turn;
    void SetUp() override {
        Form2Test::SetUp();
        ShowWindow(form->hwnd, SW_SHOW);
        ASSERT_TRUE(takeFocus(*form, form->txtInt));
    }
    void TearDown() override { holdShift(false); }
};

// Tab walks the controls in their tab order, past the disabled buttons, and back round; Shift+Tab
// walks it backwards.
TEST_F(Form2KeysTest, TabWalksTheTabOrderPastDisabledButtons) {
    const std::vector<std::pair<const char*, HWND>> walk = {
        {"btnRemove", form->btnRemove},
        {"btnAdd", form->btnAdd},
        {"lstProcessResult", form->lstProcessResult},
        {"lstProcess", form->lstProcess},
        {"btnAbout", form->btnAbout},
        {"txtFileName", form->txtFileName},
        {"btnSave", form->btnSave},
        {"lstName", form->lstName},
        {"cmbInt", form->cmbInt},
        {"btnChart", form->btnChart},
        {"txtInt", form->txtInt}};
    HWND from = form->txtInt;
    for (const auto& [name, control] : walk) {
        press(*form, from, VK_TAB);
        EXPECT_EQ(focused(*form), control) << "Tab to " << name;
        from = control;
    }
    holdShift(true);
    press(*form, form->txtInt, VK_TAB);
    EXPECT_EQ(focused(*form), form->btnChart) << "Shift+Tab";
    press(*form, form->btnChart, VK_TAB);
    EXPECT_EQ(focused(*form), form->cmbInt) << "Shift+Tab";
}

TEST_F(Form2KeysTest, TabOutOfTheIntervalBoxChecksIt) {
    setText(form->txtInt, L"66");
    press(*form, form->txtInt, VK_TAB);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, L"请输入小于65的时间间隔");
    EXPECT_EQ(win32::windowText(form->txtInt), L"60");
    EXPECT_EQ(GetFocus(), form->btnRemove);
}

// The window has no default and no cancel button: Enter presses the button that has the focus,
// and does nothing elsewhere; Esc does nothing.
TEST_F(Form2KeysTest, EnterPressesTheFocusedButtonOnlyAndEscNothing) {
    press(*form, form->txtInt, VK_RETURN);
    press(*form, form->txtInt, VK_ESCAPE);
    EXPECT_TRUE(items(form->lstProcessResult).empty());
    EXPECT_EQ(aboutShown, 0);
    EXPECT_TRUE(messages.empty());
    ASSERT_NE(form->hwnd, nullptr);

    SendMessageW(form->lstProcess, LB_SETCURSEL, 3, 0);
    press(*form, form->btnAdd, VK_RETURN);
    EXPECT_EQ(items(form->lstProcessResult), (std::vector<std::wstring>{L"idle.exe"}));
    press(*form, form->btnAdd, VK_ESCAPE);
    EXPECT_EQ(items(form->lstProcessResult).size(), 1u);
    ASSERT_NE(form->hwnd, nullptr);

    press(*form, form->btnAbout, VK_RETURN);
    EXPECT_EQ(aboutShown, 1);
}

// Enter on "开始记录" records, and the focus is then on "保存并停止", not on "<--": the arrows
// are off while the chosen names are recorded, so the next Enter saves them all.
TEST_F(Form2KeysTest, EnterAfterStartSavesAndTheChosenNamesStayWhileRecording) {
    testing_support::TempFolder folder;
    choose(L"worker.exe");
    choose(L"idle.exe");
    chooseFile(folder / "a.csv");
    press(*form, form->btnStart, VK_RETURN);
    ASSERT_TRUE(form->recording().isRunning());
    EXPECT_EQ(focused(*form), form->btnStop);
    EXPECT_FALSE(IsWindowEnabled(form->btnAdd));
    EXPECT_FALSE(IsWindowEnabled(form->btnRemove));
    SendMessageW(form->lstProcessResult, LB_SETCURSEL, 0, 0);
    form->btnRemove_Click();
    SendMessageW(form->lstProcess, LB_SETCURSEL, 0, 0);
    form->btnAdd_Click();
    EXPECT_EQ(items(form->lstProcessResult),
              (std::vector<std::wstring>{L"worker.exe", L"idle.exe"}));

    // The key goes where the focus is, as the user's next Enter does.
    HWND focus = GetFocus();
    PostMessageW(focus, WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(focus, WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC0000001u));
    win32::dispatchWaiting(*form);
    EXPECT_FALSE(form->recording().isRunning());
    EXPECT_TRUE(messages.empty());
    const std::string saved = readAll(folder / "a.csv");
    EXPECT_NE(saved.find(",worker.exe("), std::string::npos) << saved;
    EXPECT_NE(saved.find(",idle.exe("), std::string::npos) << saved;
    EXPECT_TRUE(IsWindowEnabled(form->btnAdd));
    EXPECT_TRUE(IsWindowEnabled(form->btnRemove));
    SendMessageW(form->lstProcessResult, LB_SETCURSEL, 0, 0);
    click(form->btnRemove);
    EXPECT_EQ(items(form->lstProcessResult), (std::vector<std::wstring>{L"idle.exe"}));
}

// One row of the state table: what a step leaves enabled.
struct StateStep {
    const char* step;
    bool start;
    bool stop;
    bool timer;
};

TEST_F(Form2Test, StateTableFromLoadThroughRecordingToSaved) {
    testing_support::TempFolder folder;
    const auto expect = [&](const StateStep& s) {
        EXPECT_EQ(IsWindowEnabled(form->btnStart) != 0, s.start) << s.step;
        EXPECT_EQ(IsWindowEnabled(form->btnStop) != 0, s.stop) << s.step;
        EXPECT_EQ(form->Timer1.isEnabled(), s.timer) << s.step;
        EXPECT_EQ(form->Timer1.isRunning(), s.timer) << s.step;
    };
    expect({"load: no file chosen", false, false, false});
    chosenFile.clear();
    click(form->btnSave);
    expect({"Save dialog cancelled with no name", false, false, false});
    click(form->btnStart);
    expect({"a disabled Start does nothing", false, false, false});
    choose(L"worker.exe");
    chooseFile(folder / "a.csv");
    EXPECT_EQ(win32::windowText(form->txtFileName), win32::wide(folder / "a.csv"));
    expect({"file chosen: ready", true, false, false});
    click(form->btnStart);
    expect({"recording", false, true, true});
    EXPECT_EQ(form->Timer1.interval(), 5000);
    chooseFile(folder / "b.csv");
    expect({"a file chosen while recording enables Start again", true, true, true});
    click(form->btnStop);
    expect({"saved and stopped: ready", true, false, false});
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "b.csv"));
    EXPECT_TRUE(messages.empty());
}

TEST_F(Form2Test, StartWithNoChosenProcessIsRefusedWithAMessage) {
    testing_support::TempFolder folder;
    chooseFile(folder / "a.csv");
    click(form->btnStart);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, L"请选择需要监视的进程");
    EXPECT_EQ(messages[0].caption, L"Tessvane资源");
    EXPECT_TRUE(IsWindowEnabled(form->btnStart));
    EXPECT_FALSE(IsWindowEnabled(form->btnStop));
    EXPECT_FALSE(form->Timer1.isEnabled());
    EXPECT_FALSE(form->recording().isRunning());
}

// The record's folder is looked at when the recording starts, not when it is saved.
TEST_F(Form2Test, StartRefusesARecordInAFolderThatIsNotThere) {
    testing_support::TempFolder folder;
    choose(L"idle.exe");
    chooseFile(folder / "none\\a.csv");
    click(form->btnStart);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(
        messages[0].text.rfind(L"记录文件的文件夹“" + win32::wide(folder / "none") + L"”不存在", 0),
        0u)
        << win32::utf8(messages[0].text);
    EXPECT_EQ(messages[0].caption, L"Tessvane资源");
    EXPECT_FALSE(form->recording().isRunning());
    EXPECT_FALSE(form->Timer1.isEnabled());
    EXPECT_TRUE(IsWindowEnabled(form->btnStart));
    EXPECT_FALSE(IsWindowEnabled(form->btnStop));
}

// A program folder that takes no file (Program Files) sends the record to the documents folder,
// and the box shows it before anything is chosen.
TEST_F(Form2Test, AProgramFolderThatTakesNoFilesRecordsInTheDocumentsFolder) {
    testing_support::TempFolder folder;
    const std::string documents = app::documentsFolder();
    ASSERT_FALSE(documents.empty());
    ASSERT_EQ(app::checkFolderTakesFiles(documents).access, app::FolderAccess::TakesFiles);
    const std::string path = app::joinPath(documents, "test.csv");
    auto owned = std::make_unique<FakeQuery>();
    owned->add("idle.exe", 1, 1);
    win32::Form2 other(std::move(owned), std::string(), folder / "missing");
    std::vector<std::wstring> told;
    other.showMessage = [&](const std::wstring& text, const std::wstring&) {
        told.push_back(text);
    };
    ASSERT_TRUE(other.create());
    other.load();
    EXPECT_EQ(win32::windowText(other.txtFileName), win32::wide(path));
    SendMessageW(other.lstProcess, LB_SETCURSEL, 0, 0);
    click(other.btnAdd);
    other.btnStart_Click();
    other.btnStop_Click();
    EXPECT_TRUE(told.empty()) << win32::utf8(told[0]);
    EXPECT_NE(readAll(path).find(",idle.exe("), std::string::npos) << readAll(path);
    std::filesystem::remove(std::filesystem::u8path(path));
    std::filesystem::remove(
        std::filesystem::u8path(app::joinPath(documents, "test.instances.csv")));
}

TEST_F(Form2Test, ArrowsMoveTheSelectedNameAndSelectTheOneThatTookItsPlace) {
    click(form->btnAdd);  // nothing selected: nothing moves
    EXPECT_EQ(items(form->lstProcess).size(), 4u);
    EXPECT_TRUE(items(form->lstProcessResult).empty());

    SendMessageW(form->lstProcess, LB_SETCURSEL, 0, 0);
    click(form->btnAdd);
    click(form->btnAdd);  // the entry that moved up is selected, so the press moves it too
    EXPECT_EQ(items(form->lstProcessResult),
              (std::vector<std::wstring>{L"worker.exe", L"数据库.exe"}));
    EXPECT_EQ(selected(form->lstProcess), 0);

    SendMessageW(form->lstProcess, LB_SETCURSEL, 1, 0);  // the last entry, idle.exe
    click(form->btnAdd);
    EXPECT_EQ(selected(form->lstProcess), -1);  // the last one moved: nothing selected
    SendMessageW(form->lstProcess, LB_SETCURSEL, 0, 0);
    click(form->btnAdd);  // the second worker.exe: the same name twice
    EXPECT_EQ(
        items(form->lstProcessResult),
        (std::vector<std::wstring>{L"worker.exe", L"数据库.exe", L"idle.exe", L"worker.exe"}));
    EXPECT_TRUE(items(form->lstProcess).empty());

    SendMessageW(form->lstProcessResult, LB_SETCURSEL, 1, 0);
    click(form->btnRemove);
    EXPECT_EQ(items(form->lstProcess), (std::vector<std::wstring>{L"数据库.exe"}));
    EXPECT_EQ(selected(form->lstProcessResult), 1);
}

struct IntervalCase {
    const char* name;
    const wchar_t* unit;  // selected by index when it is an item, typed otherwise
    const wchar_t* typed;
    const wchar_t* message;  // nullptr: accepted
    const wchar_t* after;
};

class IntervalCheckTest : public Form2Test, public testing::WithParamInterface<IntervalCase> {};

TEST_P(IntervalCheckTest, LeavingTheBox) {
    const IntervalCase& c = GetParam();
    const std::wstring unit = c.unit;
    if (unit == L"秒(<65)")
        SendMessageW(form->cmbInt, CB_SETCURSEL, 0, 0);
    else if (unit == L"分")
        SendMessageW(form->cmbInt, CB_SETCURSEL, 1, 0);
    else
        setText(form->cmbInt, unit);
    ASSERT_EQ(win32::windowText(form->cmbInt), unit);
    setText(form->txtInt, c.typed);
    leaveIntervalBox();
    if (c.message) {
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0].text, c.message);
        EXPECT_EQ(messages[0].caption, L"");  // the application title
    } else {
        EXPECT_TRUE(messages.empty());
    }
    EXPECT_EQ(win32::windowText(form->txtInt), c.after);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IntervalCheckTest,
    testing::Values(IntervalCase{"SixtyFiveSecondsPass", L"秒(<65)", L"65", nullptr, L"65"},
                    IntervalCase{"SixtySixSecondsAreSetTo60", L"秒(<65)", L"66",
                                 L"请输入小于65的时间间隔", L"60"},
                    IntervalCase{"ZeroPasses", L"秒(<65)", L"0", nullptr, L"0"},
                    IntervalCase{"NegativePasses", L"秒(<65)", L"-3", nullptr, L"-3"},
                    IntervalCase{"HalfRoundsDownToEvenAndPasses", L"秒(<65)", L"64.5", nullptr,
                                 L"64.5"},
                    IntervalCase{"HalfRoundsUpToEvenAndIsTooLarge", L"秒(<65)", L"65.5",
                                 L"请输入小于65的时间间隔", L"60"},
                    IntervalCase{"BeyondThirtyTwoBitsIsTooLarge", L"秒(<65)", L"99999999999",
                                 L"请输入小于65的时间间隔", L"60"},
                    IntervalCase{"NotANumberIsTold", L"秒(<65)", L"abc",
                                 L"“abc”不是数字，请输入小于65的时间间隔", L"60"},
                    IntervalCase{"EmptyIsTold", L"秒(<65)", L"",
                                 L"没有输入时间间隔，请输入小于65的时间间隔", L"60"},
                    IntervalCase{"MinutesAreNotChecked", L"分", L"100", nullptr, L"100"},
                    IntervalCase{"ATypedUnitIsNotChecked", L"小时", L"100", nullptr, L"100"}),
    [](const testing::TestParamInfo<IntervalCase>& info) { return std::string(info.param.name); });

TEST_F(Form2Test, FocusGoingToAnotherWindowIsNoLeave) {
    setText(form->txtInt, L"100");
    SendMessageW(form->txtInt, WM_KILLFOCUS, 0, 0);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(win32::windowText(form->txtInt), L"100");
    // Changing the unit after typing re-checks nothing; leaving the box does.
    SendMessageW(form->cmbInt, CB_SETCURSEL, 1, 0);
    SendMessageW(form->cmbInt, CB_SETCURSEL, 0, 0);
    EXPECT_TRUE(messages.empty());
    leaveIntervalBox();
    EXPECT_EQ(messages.size(), 1u);
}

// A recording's settings and what the record file must hold after three rows.
struct RecordCase {
    const char* name;
    const char* codeset;
    bool minutes;
    const wchar_t* interval;
    int ticks;           // timer ticks that give three rows
    int periodMs;        // the timer's period
    const char* header;  // the header row's bytes in the code page, CR included
};

class RecordBytesTest : public Form2Test, public testing::WithParamInterface<RecordCase> {};

// The figures change between ticks, and an instance ends, so every row differs.
void changeFigures(FakeQuery& q, int tick) {
    q.table[0].figures[procinfo::Metric::Memory] += 1536u * tick;
    q.table[2].figures[procinfo::Metric::Threads] = 5 + tick;
    if (tick == 20) q.table.erase(q.table.begin() + 2);
}

// The file "保存并停止" writes is, byte for byte, what a RecordingSession writes for the same
// ticks: the record the Qt window writes too.
TEST_P(RecordBytesTest, ThreeRowsAsTheSessionWritesThem) {
    const RecordCase& c = GetParam();
    testing_support::TempFolder folder;
    form->codeset = c.codeset;
    choose(L"worker.exe");
    choose(L"数据库.exe");
    win32::checkListSetChecked(form->lstName, 2, true);
    SendMessageW(form->cmbInt, CB_SETCURSEL, c.minutes ? 1 : 0, 0);
    setText(form->txtInt, c.interval);
    chooseFile(folder / "窗口.csv");
    click(form->btnStart);
    ASSERT_TRUE(messages.empty());
    EXPECT_EQ(form->Timer1.interval(), c.periodMs);

    monitor::RecordingSession reference{std::string()};
    monitor::StartRequest request;
    request.chosenNames = {"worker.exe", "数据库.exe"};
    request.chosenLabels = request.chosenNames;
    request.checkedMetrics = {procinfo::Metric::Memory, procinfo::Metric::Threads};
    request.interval = std::stoi(c.interval);
    request.unit = c.minutes ? monitor::IntervalUnit::Minutes : monitor::IntervalUnit::Seconds;
    ASSERT_TRUE(reference.start(request, c.codeset, folder / "session.csv").started());

    for (int i = 1; i <= c.ticks; ++i) {
        changeFigures(*query, i);
        tick();
        reference.tick(request.unit, *query);
    }
    EXPECT_EQ(form->recording().record().rowCount(), 3u);
    click(form->btnStop);
    ASSERT_TRUE(messages.empty()) << win32::utf8(messages[0].text);
    ASSERT_TRUE(reference.save(folder / "session.csv").ok);

    const std::string written = readAll(folder / "窗口.csv");
    EXPECT_EQ(written, readAll(folder / "session.csv"));
    EXPECT_EQ(written.substr(0, std::string(c.header).size()), c.header);
    EXPECT_EQ(std::count(written.begin(), written.end(), '\r'), 4);
    EXPECT_EQ(written.find('\n'), std::string::npos);
}

// 时间 and 内存使用 in GBK; in 1252 every Chinese character is a "?".
INSTANTIATE_TEST_SUITE_P(
    Cases, RecordBytesTest,
    testing::Values(
        RecordCase{"SecondsCp936", "CP936", false, L"2", 3, 2000,
                   "\xca\xb1\xbc\xe4,worker.exe(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),"},
        RecordCase{"MinutesCp936", "CP936", true, L"1", 36, 5000,
                   "\xca\xb1\xbc\xe4,worker.exe(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),"},
        RecordCase{"SecondsCp1252", "CP1252", false, L"2", 3, 2000,
                   "\?\?,worker.exe(\?\?\?\?),worker.exe(\?\?\?\?),\?\?\?.exe(\?\?\?\?),"},
        RecordCase{"MinutesCp1252", "CP1252", true, L"1", 36, 5000,
                   "\?\?,worker.exe(\?\?\?\?),worker.exe(\?\?\?\?),\?\?\?.exe(\?\?\?\?),"}),
    [](const testing::TestParamInfo<RecordCase>& info) { return std::string(info.param.name); });

TEST_F(Form2Test, SecondsRowsFallAtEveryTickAndMinuteRowsAtEveryMinute) {
    testing_support::TempFolder folder;
    choose(L"idle.exe");
    chooseFile(folder / "a.csv");
    SendMessageW(form->cmbInt, CB_SETCURSEL, 1, 0);
    setText(form->txtInt, L"2");
    click(form->btnStart);
    for (int i = 0; i < 23; ++i) tick();
    EXPECT_EQ(form->recording().record().rowCount(), 0u);  // 115 s: not yet two minutes
    tick();
    EXPECT_EQ(form->recording().record().rowCount(), 1u);
    EXPECT_EQ(form->recording().elapsedSeconds(), 120);
}

TEST_F(Form2Test, ClosingWithAnUnsavedRecordAsksFirst) {
    testing_support::TempFolder folder;
    choose(L"idle.exe");
    chooseFile(folder / "a.csv");
    click(form->btnStart);
    tick();
    unsavedAnswer = monitor::UnsavedChoice::Cancel;
    SendMessageW(form->hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(unsavedQuestions, 1);
    ASSERT_NE(form->hwnd, nullptr);  // cancelled: the window stays, and records on
    EXPECT_TRUE(form->Timer1.isEnabled());

    unsavedAnswer = monitor::UnsavedChoice::Save;
    SendMessageW(form->hwnd, WM_CLOSE, 0, 0);
    EXPECT_EQ(unsavedQuestions, 2);
    EXPECT_EQ(form->hwnd, nullptr);
    const std::string saved = readAll(folder / "a.csv");
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\r'), 2);  // the header and one row
}

TEST_F(Form2Test, AboutAndChartButtons) {
    click(form->btnAbout);
    EXPECT_EQ(aboutShown, 1);
    // "图表" opens the chart window, owned by this one, on the chosen name it has selected.
    choose(L"worker.exe");
    choose(L"数据库.exe");
    SendMessageW(form->lstProcessResult, LB_SETCURSEL, 1, 0);
    click(form->btnChart);
    EXPECT_TRUE(messages.empty());
    // The chart windows this window owns.
    auto charts = [this] {
        std::vector<HWND> found;
        for (HWND w = FindWindowExW(nullptr, nullptr, L"TessvaneForm1", nullptr); w;
             w = FindWindowExW(nullptr, w, L"TessvaneForm1", nullptr))
            if (GetWindow(w, GW_OWNER) == form->hwnd) found.push_back(w);
        return found;
    };
    ASSERT_EQ(charts().size(), 1u);
    HWND chart = charts().front();
    EXPECT_TRUE(IsWindowVisible(chart));
    HWND names = FindWindowExW(chart, nullptr, L"ComboBox", nullptr);
    ASSERT_NE(names, nullptr);
    EXPECT_EQ(win32::windowText(names), L"数据库.exe");
    // Again: the same window, not a second one.
    click(form->btnChart);
    EXPECT_EQ(charts(), std::vector<HWND>{chart});
    // It goes with the monitor window.
    DestroyWindow(form->hwnd);
    EXPECT_FALSE(IsWindow(chart));
}

}  // namespace

namespace {

namespace fs = std::filesystem;

// 时间,数据库.exe(内存使用), in the code page; in 1252 every Chinese character is a "?".
struct CodePage {
    const char* codeset;
    const char* header;
};
constexpr CodePage kCp936{
    "CP936", "\xca\xb1\xbc\xe4,\xca\xfd\xbe\xdd\xbf\xe2.exe(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),\r"};
constexpr CodePage kCp1252{"CP1252", "\?\?,\?\?\?.exe(\?\?\?\?),\r"};

std::unique_ptr<FakeQuery> chineseQuery() {
    auto query = std::make_unique<FakeQuery>();
    query->add("数据库.exe", 20, 3);
    return query;
}

// A window whose prompts are recorded instead of shown.
struct QuietForm {
    explicit QuietForm(const std::string& journals)
        : form(std::make_unique<win32::Form2>(chineseQuery(), journals)) {
        form->showMessage = [this](const std::wstring& text, const std::wstring&) {
            messages.push_back(text);
        };
        form->showSaveDialog = [this] {
            form->cdl.fileName = chosenFile;
            return true;
        };
        form->askRecovery = [this](const monitor::RecoveryOffer&,
                                   const monitor::Question& question) {
            questions.push_back(win32::wide(question.text));
            return answer;
        };
        if (form->create()) form->load();
    }

    // Records two rows of 数据库.exe every 2 s into `file` in the code page.
    void recordTwoRows(const std::string& codeset, const std::string& file) {
        form->codeset = codeset;
        SendMessageW(form->lstProcess, LB_SETCURSEL, 0, 0);
        click(form->btnAdd);
        setText(form->txtInt, L"2");
        chosenFile = win32::wide(file);
        click(form->btnSave);
        click(form->btnStart);
        SendMessageW(form->hwnd, WM_TIMER, form->Timer1.id(), 0);
        SendMessageW(form->hwnd, WM_TIMER, form->Timer1.id(), 0);
    }

    std::unique_ptr<win32::Form2> form;
    std::vector<std::wstring> messages;
    std::vector<std::wstring> questions;
    std::wstring chosenFile;
    monitor::RecoveryChoice answer = monitor::RecoveryChoice::Keep;
};

// The UTF-8 path of `name` in the folder, Chinese and all: TempFolder's `/` reads its name in
// the ANSI code page.
std::string inFolder(const testing_support::TempFolder& folder, const char* name) {
    return win32::utf8((folder.path() / fs::u8path(name)).make_preferred().wstring());
}

bool emptyFolder(const std::string& folder) {
    return fs::is_empty(fs::u8path(folder));
}

struct RecoveryCase {
    const char* name;
    CodePage page;
    monitor::RecoveryChoice choice;
};

class Form2RecoveryTest : public testing::TestWithParam<RecoveryCase> {};

// A recording whose program died leaves its journal; the next start offers it with the Qt
// window's question, names and paths whole whatever the code page, and each answer does what
// it says: 保存 writes the record (in the code page) and removes the journal, 不保存 removes it,
// 取消 keeps it for the next start.
TEST_P(Form2RecoveryTest, AJournalLeftByADeadRecordingIsOfferedAndTheAnswerKept) {
    const RecoveryCase& c = GetParam();
    testing_support::TempFolder folder;
    const std::string journals = folder / "state";
    fs::create_directory(fs::u8path(journals));
    fs::create_directory(fs::u8path(inFolder(folder, "记录")));
    const std::string file = inFolder(folder, "记录/数据.csv");
    {
        QuietForm dying(journals);
        dying.recordTwoRows(c.page.codeset, file);
        ASSERT_EQ(dying.form->recording().record().rowCount(), 2u);
        ASSERT_TRUE(dying.messages.empty()) << win32::utf8(dying.messages[0]);
    }  // gone without a save
    ASSERT_FALSE(emptyFolder(journals));

    QuietForm next(journals);
    next.answer = c.choice;
    next.form->recoverJournals();
    ASSERT_EQ(next.questions.size(), 1u);
    const std::wstring& question = next.questions[0];
    EXPECT_NE(question.find(L"数据库.exe"), std::wstring::npos) << win32::utf8(question);
    EXPECT_NE(question.find(win32::wide(file)), std::wstring::npos) << win32::utf8(question);
    EXPECT_NE(question.find(L"2 行"), std::wstring::npos) << win32::utf8(question);

    switch (c.choice) {
        case monitor::RecoveryChoice::Save:
            EXPECT_EQ(readAll(file), std::string(c.page.header) + "2,20,\r4,20,\r");
            EXPECT_TRUE(emptyFolder(journals));
            ASSERT_GE(next.messages.size(), 1u);  // where it went
            EXPECT_NE(next.messages[0].find(win32::wide(file)), std::wstring::npos)
                << win32::utf8(next.messages[0]);
            // In 1252 the header's metrics are "?", so the table cannot read the journal's
            // header; the record is saved all the same, and the word after says so.
            if (std::string_view(c.page.codeset) == kCp936.codeset) {
                EXPECT_TRUE(fs::exists(fs::u8path(inFolder(folder, "记录/数据.instances.csv"))));
                EXPECT_EQ(next.messages.size(), 1u);
            }
            break;
        case monitor::RecoveryChoice::Discard:
            EXPECT_FALSE(fs::exists(fs::u8path(file)));
            EXPECT_TRUE(emptyFolder(journals));
            EXPECT_TRUE(next.messages.empty());
            break;
        case monitor::RecoveryChoice::Keep: {
            EXPECT_FALSE(fs::exists(fs::u8path(file)));
            EXPECT_TRUE(next.messages.empty());
            QuietForm later(journals);
            later.form->recoverJournals();
            EXPECT_EQ(later.questions, next.questions);  // offered again, as it was
            break;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Form2RecoveryTest,
    testing::Values(RecoveryCase{"SaveCp936", kCp936, monitor::RecoveryChoice::Save},
                    RecoveryCase{"SaveCp1252", kCp1252, monitor::RecoveryChoice::Save},
                    RecoveryCase{"DiscardCp936", kCp936, monitor::RecoveryChoice::Discard},
                    RecoveryCase{"KeepCp1252", kCp1252, monitor::RecoveryChoice::Keep}),
    [](const testing::TestParamInfo<RecoveryCase>& info) { return std::string(info.param.name); });

class Form2CodePageTest : public testing::TestWithParam<CodePage> {};

// The record is in the ANSI code page, but a message names a Chinese path as it was chosen:
// paths are not read in the record's code page.
TEST_P(Form2CodePageTest, AMessageNamesAChinesePathWhole) {
    testing_support::TempFolder folder;
    fs::create_directory(fs::u8path(inFolder(folder, "记录")));
    const std::string file = inFolder(folder, "记录/数据.csv");
    // The table beside the record cannot be written: a folder has its name.
    const std::string table = inFolder(folder, "记录/数据.instances.csv");
    fs::create_directory(fs::u8path(table));
    QuietForm window{std::string()};
    window.recordTwoRows(GetParam().codeset, file);
    click(window.form->btnStop);
    EXPECT_EQ(readAll(file), std::string(GetParam().header) + "2,20,\r4,20,\r");
    ASSERT_EQ(window.messages.size(), 1u);
    EXPECT_NE(window.messages[0].find(L"“" + win32::wide(table) + L"”"), std::wstring::npos)
        << win32::utf8(window.messages[0]);
}

INSTANTIATE_TEST_SUITE_P(Cases, Form2CodePageTest, testing::Values(kCp936, kCp1252),
                         [](const testing::TestParamInfo<CodePage>& info) {
                             return std::string(info.param.codeset);
                         });

}  // namespace
