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

#include "monitor/form_layout.h"
#include "monitor/recording_session.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/temp_folder.h"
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
    ASSERT_EQ(ListView_GetItemCount(form->lstName), 3);
    const wchar_t* metrics[] = {L"内存使用", L"内存高峰", L"线程计数"};
    for (int i = 0; i < 3; ++i) {
        wchar_t text[32] = {};
        ListView_GetItemText(form->lstName, i, 0, text, 32);
        EXPECT_STREQ(text, metrics[i]);
        EXPECT_EQ(ListView_GetCheckState(form->lstName, i) != 0, i == 0) << i;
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
    EXPECT_EQ(ListView_GetItemCount(other.lstName), 3);
}

// Every control sits at its twips rectangle at the window's DPI, and the window's client area
// is the form's.
TEST_F(Form2Test, ControlsSitAtTheirTwipsAtTheWindowsDpi) {
    const UINT dpi = GetDpiForWindow(form->hwnd);
    RECT client;
    GetClientRect(form->hwnd, &client);
    EXPECT_EQ(client.right, win32::twipsToPixels(7260, dpi));
    EXPECT_EQ(client.bottom, win32::twipsToPixels(5220, dpi));
    for (const monitor::layout::Control& control : monitor::layout::kForm2.controls) {
        if (control.kind == monitor::layout::Kind::Line) continue;
        // The control of this row, by the id the window gives it: 100 and its row.
        HWND hwnd = GetDlgItem(
            form->hwnd, 100 + static_cast<int>(&control - monitor::layout::kForm2.controls.data()));
        ASSERT_NE(hwnd, nullptr) << control.name;
        RECT r;
        GetWindowRect(hwnd, &r);
        MapWindowPoints(HWND_DESKTOP, form->hwnd, reinterpret_cast<POINT*>(&r), 2);
        const monitor::layout::TwipsRect t =
            win32::FormControls::windowTwips(monitor::layout::kForm2, control);
        const RECT expected = win32::twipsRect(t.left, t.top, t.width, t.height, dpi);
        EXPECT_EQ(r.left, expected.left) << control.name;
        EXPECT_EQ(r.top, expected.top) << control.name;
        EXPECT_EQ(r.right, expected.right) << control.name;
        // A drop-down combo box's window holds its list below the text.
        if (control.kind != monitor::layout::Kind::Combo) {
            EXPECT_EQ(r.bottom, expected.bottom) << control.name;
        }
    }
    // Frame1 at (120, 120) twips: lstProcess at (240, 360).
    RECT list;
    GetWindowRect(form->lstProcess, &list);
    MapWindowPoints(HWND_DESKTOP, form->hwnd, reinterpret_cast<POINT*>(&list), 2);
    EXPECT_EQ(list.left, win32::twipsToPixels(240, dpi));
    EXPECT_EQ(list.top, win32::twipsToPixels(360, dpi));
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
    ListView_SetCheckState(form->lstName, 2, TRUE);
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
    click(form->btnChart);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, win32::kChartUnavailable);
}

}  // namespace
