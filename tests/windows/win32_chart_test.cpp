// The Win32 chart window, created in this process and driven by the messages a user's wheel,
// drags, clicks, keys and ticks send to it; its plot painted into a memory DC and read back.

#include "win32/chart_form.h"

#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "monitor/chart_flow.h"
#include "monitor/line_list.h"
#include "monitor/recording.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/fixtures/windows/focus_turn.h"
#include "tests/fixtures/windows/glyphs.h"
#include "win32/controls.h"
#include "win32/plot_painter.h"

namespace {

using testing_support::faceOf;
using testing_support::missingGlyphs;

using monitor::ChartSource;
using monitor::PlotRect;
using testing_support::FakeQuery;
using testing_support::TempFolder;

// Two instances of a.exe for ten minutes, a row every 10 s: [11] grows a MiB a row, [12] stays
// at 50 MiB; their threads are 5 and 3. A table's instances are exact, so each has lines of its
// own, and ten minutes of growth is long enough to be called growth.
std::string twoInstancesTable() {
    // The byte order mark opens the table, then come the seconds, the clock time and two columns
    // for each instance. The tests find their lines by the "[11]" and "[12]" in these headings.
    std::string bytes =
        "\xEF\xBB\xBF"
        "经过秒数,时刻,a.exe [11] 内存使用 (KiB),a.exe [11] 线程计数,"
        "a.exe [12] 内存使用 (KiB),a.exe [12] 线程计数\r\n";
    // The memory column is in KiB, so 1024 * k is k MiB. For k = 7 the row is at 70 s, stamped
    // 10:01:10, with 7168 KiB; the last, k = 60, is at 600 s with 60 MiB.
    for (int k = 1; k <= 60; ++k) {
        const int t = 10 * k;
        char row[128];
        std::snprintf(row, sizeof row, "%d,2026-12-25T10:%02d:%02d+00:00,%d,5,51200,3\r\n", t,
                      t / 60, t % 60, 1024 * k);
        bytes += row;
    }
    return bytes;
}

// Read as binary, since a bitmap's bytes may hold "\r\n" or Ctrl-Z, which text mode would alter or
// stop at. A file that cannot be opened gives an empty string.
std::string readAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// What the plot paints, read back: 0xRRGGBB per pixel, top-down.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;

    // The caller keeps x and y inside the picture, as nothing is checked here. The mask drops the
    // fourth byte of a 32-bit pixel, which carries no colour.
    std::uint32_t at(int x, int y) const {
        return pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] & 0xFFFFFF;
    }
    // Counts exact matches, so pixels blended with the background do not count. The area is
    // clipped to the picture and runs up to two pixels past the right and bottom edges, to take in
    // a stroke that lies on the edge.
    int count(std::uint32_t rgb, const PlotRect& r) const {
        int n = 0;
        for (int y = std::max(0, int(r.top)); y < std::min(height, int(r.bottom()) + 2); ++y)
            for (int x = std::max(0, int(r.left)); x < std::min(width, int(r.right()) + 2); ++x)
                if (at(x, y) == rgb) ++n;
        return n;
    }
};

// The system's message font at `dpi`, in the Latin `face` and character set of a Western
// system: in a Chinese one the default set is Chinese, and the mapper would not give `face`.
LOGFONTW latinMessageFont(const std::wstring& face, UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi);
    LOGFONTW font = metrics.lfMessageFont;
    font.lfCharSet = ANSI_CHARSET;
    std::fill(std::begin(font.lfFaceName), std::end(font.lfFaceName), L'\0');
    face.copy(font.lfFaceName, LF_FACESIZE - 1);
    return font;
}

// A face of this machine's with Latin letters and none of the Chinese in `text`: what a system
// without Chinese fonts gives as its message font (Wine's stand-in for "MS Shell Dlg").
std::wstring faceWithoutChineseOf(const std::wstring& text) {
    std::wstring chinese;
    std::copy_if(text.begin(), text.end(), std::back_inserter(chinese),
                 [](wchar_t c) { return c >= 0x3000; });
    std::vector<std::wstring> faces;
    HDC dc = CreateCompatibleDC(nullptr);
    LOGFONTW latin{};
    latin.lfCharSet = ANSI_CHARSET;
    EnumFontFamiliesExW(
        dc, &latin,
        [](const LOGFONTW* font, const TEXTMETRICW*, DWORD type, LPARAM found) -> int {
            if ((type & TRUETYPE_FONTTYPE) && font->lfFaceName[0] != L'@')
                reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(font->lfFaceName);
            return 1;
        },
        reinterpret_cast<LPARAM>(&faces), 0);
    DeleteDC(dc);
    for (const std::wstring& face : faces) {
        const LOGFONTW asked = latinMessageFont(face, 96);
        HFONT font = CreateFontIndirectW(&asked);
        const bool without =
            missingGlyphs(font, chinese) == int(chinese.size()) && missingGlyphs(font, L"MiB") == 0;
        DeleteObject(font);
        if (without) return face;
    }
    return {};
}

class ChartFormTest : public testing::Test {
  protected:
    void SetUp() override {
        // The list view class has to be registered before the form is created, or its list could
        // not be made.
        INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
        InitCommonControlsEx(&controls);
        table = folder.write("two.instances.csv", twoInstancesTable()).string();
        chart = std::make_unique<win32::ChartForm>();
        chart->codeset = "UTF-8";
        // A real message box would wait for a user and hang the test, so the text is kept to be
        // looked at.
        chart->showMessage = [this](const std::wstring& text) { messages.push_back(text); };
        // `asked` is read at the time of the click, so a test sets it just before pressing the
        // button. Left empty, it stands for a cancelled dialog.
        chart->askRecordFile = [this] { return asked; };
        ASSERT_TRUE(chart->create());
    }

    void openTable() {
        asked = win32::wide(table);
        // SendMessageW returns when the click has been handled, so the file has been read, or
        // refused, by the next line.
        SendMessageW(chart->btnOpen, BM_CLICK, 0, 0);
        ASSERT_TRUE(messages.empty()) << win32::utf8(messages.front());
        ASSERT_EQ(chart->source().state(), ChartSource::State::File);
        // The verdicts come from a thread of their own: the cases look at them found.
        chart->settleTrends();
    }

    // The line whose label holds `part` ("[11] 内存使用").
    std::size_t lineOf(const std::string& part) const {
        // Gives the line's index in the source, which does not change with the order of the list;
        // rowOf turns it into a row. The first label that holds `part` wins, so `part` has to name
        // both the instance and the metric where both matter.
        const auto& lines = chart->source().lines()->lines();
        for (std::size_t i = 0; i < lines.size(); ++i)
            if (lines[i].label.find(part) != std::string::npos) return i;
        ADD_FAILURE() << "no line " << part;
        return 0;
    }

    SIZE plotSize() const {
        RECT r;
        GetClientRect(chart->chartView.hwnd, &r);
        return {r.right, r.bottom};
    }
    // A reference to the view's own scene: a test that needs the layout from before a zoom or
    // another change copies that part first.
    const monitor::PlotScene& scene() { return chart->chartView.scene(); }

    Picture paint(bool withReadOut = false) {
        const SIZE size = plotSize();
        return capture(size,
                       [&](HDC dc) { chart->chartView.render(dc, size.cx, size.cy, withReadOut); });
    }
    // What `draw` paints into a DC of `size`.
    Picture capture(SIZE size, const std::function<void(HDC)>& draw) {
        Picture picture{int(size.cx), int(size.cy), {}};
        BITMAPINFO info{};
        info.bmiHeader = {sizeof info.bmiHeader, size.cx, -size.cy, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* bits = nullptr;
        HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        HDC dc = CreateCompatibleDC(nullptr);
        HGDIOBJ old = SelectObject(dc, bitmap);
        draw(dc);
        GdiFlush();
        const auto* first = static_cast<const std::uint32_t*>(bits);
        picture.pixels.assign(first, first + std::size_t(size.cx) * std::size_t(size.cy));
        SelectObject(dc, old);
        DeleteDC(dc);
        DeleteObject(bitmap);
        return picture;
    }

    // Takes client pixels of the plot and cuts fractions off. A test that compares times closely
    // therefore rounds its positions down itself before it asks the scene for their times.
    void mouse(UINT message, double x, double y, WPARAM keys = 0) {
        SendMessageW(chart->chartView.hwnd, message, keys, MAKELPARAM(int(x), int(y)));
    }
    // The wheel, as the system sends it to the window with the focus: in screen pixels.
    void wheel(double x, double y, int delta) {
        POINT at{int(x), int(y)};
        // The message goes to the form and not to the plot, so the form has to tell from the
        // screen position whether the pointer is over the plot.
        ClientToScreen(chart->chartView.hwnd, &at);
        SendMessageW(chart->hwnd, WM_MOUSEWHEEL, MAKEWPARAM(0, delta), MAKELPARAM(at.x, at.y));
    }
    double width(std::pair<double, double> span) const { return span.second - span.first; }

    // The column's enum value is used as the list's subitem index, so the two have to keep the
    // same order. Text of 128 characters or more would come back cut.
    std::wstring cell(int row, monitor::LineColumn column) const {
        wchar_t text[128] = {};
        ListView_GetItemText(chart->lstLines, row, int(column), text, 128);
        return text;
    }
    // The opposite of listedLines, which gives the line shown in each row. Rows move when the list
    // is sorted or gains lines, so the row is asked for again after such a change; -1 means the
    // line is not listed.
    int rowOf(std::size_t line) const {
        const std::vector<std::size_t> listed = chart->listedLines();
        for (std::size_t r = 0; r < listed.size(); ++r)
            if (listed[r] == line) return int(r);
        return -1;
    }
    // Builds the notification the list sends to its parent when a heading is clicked, so no
    // pointer has to be moved. The item is -1 because a heading belongs to no row.
    void clickHeading(monitor::LineColumn column) {
        NMLISTVIEW click{};
        click.hdr = {chart->lstLines, UINT_PTR(GetDlgCtrlID(chart->lstLines)),
                     UINT(LVN_COLUMNCLICK)};
        click.iItem = -1;
        click.iSubItem = int(column);
        SendMessageW(chart->hwnd, WM_NOTIFY, click.hdr.idFrom, reinterpret_cast<LPARAM>(&click));
    }
    // Null when the line is not drawn, which is how tests see that it is hidden. The pointer leads
    // into the scene and is to be used before the plot is laid out again.
    const monitor::PlotStroke* strokeOf(std::size_t line) {
        for (const auto& panel : scene().strokes)
            for (const monitor::PlotStroke& stroke : panel)
                if (stroke.line == line) return &stroke;
        return nullptr;
    }

    // Declared before the chart, so it is destroyed after it: the window is gone before the folder
    // with its table is.
    TempFolder folder;
    std::string table;
    std::unique_ptr<win32::ChartForm> chart;
    std::vector<std::wstring> messages;
    std::wstring asked;
};

TEST_F(ChartFormTest, OpeningATableListsARowPerLineAndNamesIt) {
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表");
    openTable();
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表 - a.exe（two.instances.csv）");
    EXPECT_EQ(win32::windowText(chart->cmbProcess), L"a.exe");
    const auto& lines = chart->source().lines()->lines();
    // Two instances with two metrics each.
    ASSERT_EQ(lines.size(), 4u);
    const std::vector<std::size_t> listed = chart->listedLines();
    ASSERT_EQ(listed.size(), lines.size());
    for (int r = 0; r < int(listed.size()); ++r) {
        // A label is the line cell and the metric cell joined by one space. The row's line is
        // looked up through `listed`, because the rows need not be in the order of the source.
        EXPECT_EQ(cell(r, monitor::LineColumn::Line) + L" " + cell(r, monitor::LineColumn::Metric),
                  win32::wide(lines[listed[r]].label))
            << r;
        EXPECT_NE(ListView_GetCheckState(chart->lstLines, r), 0) << r;
    }
    // Every line once.
    EXPECT_EQ(std::set<std::size_t>(listed.begin(), listed.end()).size(), lines.size());
    // A file is not live; its start is known, so clock time is offered.
    EXPECT_FALSE(IsWindowEnabled(chart->btnStart));
    EXPECT_FALSE(IsWindowEnabled(chart->btnStop));
    EXPECT_TRUE(IsWindowEnabled(chart->chkClock));
}

// A fit runs beside the window, which goes on taking messages, and its verdicts come to the
// list through the window's queue.
TEST_F(ChartFormTest, AFilesVerdictsComeToTheListOnTheirOwn) {
    // openTable is not used here, because it settles the trends itself and would hide whether the
    // verdicts arrive without help.
    asked = win32::wide(table);
    SendMessageW(chart->btnOpen, BM_CLICK, 0, 0);
    ASSERT_EQ(chart->source().state(), ChartSource::State::File);
    const std::size_t growing = lineOf("[11] 内存使用");
    // A fit that does not come back ends the wait after 20 seconds and fails at the assertion
    // below instead of hanging the run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!chart->source().trendsKnown() && std::chrono::steady_clock::now() < deadline) {
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        Sleep(10);
    }
    ASSERT_TRUE(chart->source().trendsKnown());
    // An otherwise blank row is asked for the text of its verdict, so the test follows the list's
    // wording rather than repeating it.
    monitor::LineRow grows;
    grows.verdict = monitor::Verdict::Growing;
    EXPECT_EQ(cell(rowOf(growing), monitor::LineColumn::Verdict),
              win32::wide(grows.text(monitor::LineColumn::Verdict)));
    // The memory of [12] stays at 51200 KiB in every row, so it must not get the verdict of the
    // growing line.
    EXPECT_NE(cell(rowOf(lineOf("[12] 内存使用")), monitor::LineColumn::Verdict),
              cell(rowOf(growing), monitor::LineColumn::Verdict));
    // The fastest growing line is on top.
    EXPECT_EQ(chart->listedLines().front(), growing);
}

TEST_F(ChartFormTest, ARecordThatCannotBeOpenedIsToldAndTheChartStaysAsItWas) {
    // A table is opened first, so that there is a chart which the failed open could spoil.
    openTable();
    asked = win32::wide(folder / "none.csv");
    SendMessageW(chart->btnOpen, BM_CLICK, 0, 0);
    ASSERT_EQ(messages.size(), 1u);
    // With position 0, rfind matches at the very start or not at all. Just the beginning of the
    // message is fixed, and what follows the opening quotation mark is left free.
    EXPECT_EQ(messages[0].rfind(L"无法打开记录文件“", 0), 0u) << win32::utf8(messages[0]);
    EXPECT_EQ(chart->listedLines().size(), 4u);
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表 - a.exe（two.instances.csv）");
    // A cancelled dialog does nothing.
    asked.clear();
    SendMessageW(chart->btnOpen, BM_CLICK, 0, 0);
    EXPECT_EQ(messages.size(), 1u);
}

TEST_F(ChartFormTest, EachLineIsPaintedInItsOwnPanelAndTheAxisTitlesReadUpward) {
    openTable();
    const monitor::PlotScene& laid = scene();
    ASSERT_EQ(laid.panels.size(), 2u);
    const std::vector<monitor::PlotPanel> panels = laid.panels;
    const auto strokes = laid.strokes;
    const Picture picture = paint();
    int painted = 0;
    for (std::size_t p = 0; p < panels.size(); ++p) {
        for (const monitor::PlotStroke& stroke : strokes[p]) {
            ++painted;
            const std::string name = chart->source().lines()->lines()[stroke.line].label;
            EXPECT_GT(picture.count(stroke.style.rgb, panels[p].plot), 20) << name;
            EXPECT_EQ(picture.count(stroke.style.rgb, panels[1 - p].plot), 0) << name;
        }
    }
    EXPECT_EQ(painted, 4);
    // Zoomed in, each line runs on to its sample past either edge, and is cut at the plot's.
    chart->plot().zoomTo(200, 400);
    const PlotRect zoomed = scene().panels.front().plot;
    const Picture cut = paint();
    const PlotRect leftOfPlot{0, zoomed.top, zoomed.left - 2, zoomed.height};
    const PlotRect rightOfPlot{zoomed.right() + 2, zoomed.top, cut.width - zoomed.right() - 2,
                               zoomed.height};
    for (const monitor::PlotStroke& stroke : scene().strokes.front()) {
        EXPECT_GT(cut.count(stroke.style.rgb, zoomed), 20);
        EXPECT_EQ(cut.count(stroke.style.rgb, leftOfPlot), 0);
        EXPECT_EQ(cut.count(stroke.style.rgb, rightOfPlot), 0);
    }
    // Painted from a message font with no Chinese in it, as a system without Chinese fonts
    // gives: every word has its glyphs, not boxes, in the font it is printed in, and left of
    // each plot, at the left edge, the title's ink is taller than it is wide.
    chart->plot().seeAll();
    const monitor::PlotScene& shown = scene();
    std::wstring words = win32::wide(shown.timeTitle);
    for (const std::string& line : shown.title) words += L" " + win32::wide(line);
    for (const monitor::PlotPanel& panel : shown.panels)
        words += L" " + win32::wide(panel.axisTitle);
    const std::wstring latin = faceWithoutChineseOf(words);
    ASSERT_FALSE(latin.empty()) << "no font here to stand for a message font without Chinese";
    const UINT dpi = GetDpiForWindow(chart->chartView.hwnd);
    const win32::PlotFonts fonts(dpi, latinMessageFont(latin, dpi));
    for (HFONT font : {fonts.plain(), fonts.bold(), fonts.upward()})
        EXPECT_EQ(missingGlyphs(font, words), 0)
            << win32::utf8(words) << " in " << faceOf(font) << ", asked in " << win32::utf8(latin);
    const Picture titled =
        capture(plotSize(), [&](HDC dc) { win32::paintScene(dc, shown, fonts, nullptr); });
    for (const monitor::PlotPanel& panel : shown.panels) {
        int top = titled.height, bottom = -1, left = titled.width, right = -1;
        for (int y = int(panel.plot.top); y < int(panel.plot.bottom()); ++y)
            for (int x = 0; x < int(panel.plot.left) / 2; ++x)
                if (titled.at(x, y) != 0xFFFFFF) {
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
        ASSERT_GE(bottom, 0) << panel.axisTitle;
        EXPECT_GT(bottom - top, 2 * (right - left)) << panel.axisTitle;
    }
}

TEST_F(ChartFormTest, TheWheelZoomsAboutThePointerAndADoubleClickShowsAll) {
    openTable();
    const auto all = chart->plot().visibleSpan();
    const PlotRect plot = scene().panels.front().plot;
    // Off the middle on purpose. With a span W, zooming to 0.8 W about the middle would move the
    // time here from 0.75 W to 0.1 W + 0.75 * 0.8 W = 0.7 W, which the check of `under` would
    // notice.
    const double x = plot.left + plot.width * 0.75;
    const double y = plot.top + plot.height / 2;
    const double under = scene().timeAt(x);
    wheel(x, y, WHEEL_DELTA);
    EXPECT_TRUE(chart->plot().zoomed());
    EXPECT_NEAR(width(chart->plot().visibleSpan()), width(all) * 0.8, 0.01);
    // The time under the pointer stays under it.
    EXPECT_NEAR(scene().timeAt(x), under, 0.2);
    // Each notch keeps 0.8 of the span, so a message with two notches keeps 0.8 * 0.8 = 0.64, and
    // all three together keep 0.512 of the whole.
    wheel(x, y, 2 * WHEEL_DELTA);
    EXPECT_NEAR(width(chart->plot().visibleSpan()), width(all) * 0.8 * 0.64, 0.01);

    mouse(WM_LBUTTONDBLCLK, x, y);
    EXPECT_FALSE(chart->plot().zoomed());
    // Compared exactly: showing all restores the very span from before, not one worked back
    // through the zoom factors.
    EXPECT_EQ(chart->plot().visibleSpan(), all);
    // The wheel away from the plot zooms nothing.
    wheel(-50, y, WHEEL_DELTA);
    EXPECT_FALSE(chart->plot().zoomed());
}

TEST_F(ChartFormTest, ADragZoomsIntoItsBandAndAShiftDragPans) {
    openTable();
    const PlotRect plot = scene().panels.front().plot;
    // Whole pixels, as the pointer gives them.
    const double y = std::floor(plot.top + 10);
    const double from = std::floor(plot.left + plot.width / 4);
    const double to = std::floor(plot.left + plot.width / 2);
    // Both times are read before the drag, because the zoom changes which time lies under a pixel.
    const double first = scene().timeAt(from);
    const double last = scene().timeAt(to);
    // Pressing, moving and releasing are sent one by one, as a hand would do it. The release
    // carries no MK_LBUTTON, since the button is up by then.
    mouse(WM_LBUTTONDOWN, from, y, MK_LBUTTON);
    mouse(WM_MOUSEMOVE, to, y, MK_LBUTTON);
    mouse(WM_LBUTTONUP, to, y);
    auto span = chart->plot().visibleSpan();
    EXPECT_NEAR(span.first, first, 0.01);
    EXPECT_NEAR(span.second, last, 0.01);

    // Dragged left with Shift by a quarter of the plot, the plot shows times a quarter of its
    // span later, at the same width.
    const double shown = width(span);
    mouse(WM_LBUTTONDOWN, to, y, MK_LBUTTON | MK_SHIFT);
    mouse(WM_MOUSEMOVE, from, y, MK_LBUTTON | MK_SHIFT);
    mouse(WM_LBUTTONUP, from, y, MK_SHIFT);
    const auto panned = chart->plot().visibleSpan();
    EXPECT_NEAR(width(panned), shown, 0.01);
    // Moving the plot by some pixels moves its times by the same share of the span. The real
    // distance is used rather than a quarter, as `from` and `to` were rounded down.
    EXPECT_NEAR(panned.first - span.first, shown * (to - from) / plot.width, 0.05);

    // The middle button pans too; a drag of a few pixels is a click, which zooms nothing.
    mouse(WM_MBUTTONDOWN, from, y, MK_MBUTTON);
    mouse(WM_MOUSEMOVE, to, y, MK_MBUTTON);
    mouse(WM_MBUTTONUP, to, y);
    // The middle drag goes right over the same distance as the Shift drag went left, so the span
    // is back where it was before that.
    EXPECT_NEAR(chart->plot().visibleSpan().first, span.first, 0.05);
    const auto before = chart->plot().visibleSpan();
    // Three pixels are still a click. The span is compared exactly, so even a tiny zoom or pan
    // would fail.
    mouse(WM_LBUTTONDOWN, from, y, MK_LBUTTON);
    mouse(WM_LBUTTONUP, from + 3, y);
    EXPECT_EQ(chart->plot().visibleSpan(), before);
}

TEST_F(ChartFormTest, KeysZoomPanAndShowAll) {
    openTable();
    const auto all = chart->plot().visibleSpan();
    struct Case {
        WPARAM key;
        const char* what;
        double widthShare;  // of all the times
        int moved;          // the first time shown went earlier (-1), later (1), or stayed
    };
    // The order counts, since each key works on what the last one left: 1 * 0.8 = 0.8, then 0.8 *
    // 0.8 = 0.64, panned twice at that width, then 0.64 / 0.8 = 0.8 and back to 1. Zooming in
    // makes the first time later, and zooming out makes it earlier.
    const Case cases[] = {
        {VK_ADD, "+", 0.8, 1},        {VK_OEM_PLUS, "=", 0.64, 1}, {VK_LEFT, "left", 0.64, -1},
        {VK_RIGHT, "right", 0.64, 1}, {VK_SUBTRACT, "-", 0.8, -1}, {VK_HOME, "Home", 1, -1},
        {VK_ADD, "+ again", 0.8, 1},  {'0', "0", 1, -1},
    };
    for (const Case& c : cases) {
        const auto before = chart->plot().visibleSpan();
        // Keys go to the plot's own window, which has the focus when the chart is in use.
        SendMessageW(chart->chartView.hwnd, WM_KEYDOWN, c.key, 0);
        const auto after = chart->plot().visibleSpan();
        EXPECT_NEAR(width(after), width(all) * c.widthShare, 0.05) << c.what;
        if (c.moved > 0) {
            EXPECT_GT(after.first, before.first) << c.what;
        } else {
            EXPECT_LT(after.first, before.first) << c.what;
        }
    }
    EXPECT_FALSE(chart->plot().zoomed());
}

TEST_F(ChartFormTest, ThePointerShowsAReadOutWithTheNearestLineFirst) {
    openTable();
    const std::size_t growing = lineOf("[11] 内存使用");
    const std::size_t flat = lineOf("[12] 内存使用");
    const monitor::PlotPanel memory = scene().panels.front();
    const double x = scene().xOf(300);
    // At 300 s [11] is at 30 MiB, under [12]'s 50: near it, it is named first all the same.
    mouse(WM_MOUSEMOVE, x, memory.yOf(30) + 2);
    ASSERT_TRUE(chart->plot().readOut().has_value());
    // The pointer stands on a whole pixel, yet the time has to be within a hundredth of a second
    // of 300: it is expected to be that of the sample and not of the pixel.
    EXPECT_NEAR(chart->plot().readOut()->seconds, 300, 0.01);
    ASSERT_FALSE(chart->plot().readOut()->entries.empty());
    EXPECT_EQ(chart->plot().readOut()->entries.front().line, growing);
    const monitor::PlotReadOutBox box = chart->chartView.readOutBox();
    ASSERT_FALSE(box.rows.empty());
    EXPECT_TRUE(box.rows.front().bold);
    EXPECT_NE(box.rows.front().text.find("[11]"), std::string::npos) << box.rows.front().text;
    ASSERT_TRUE(scene().cursor.has_value());
    // Allows for the fraction of a pixel that mouse() cuts off.
    EXPECT_NEAR(scene().cursor->x, x, 1.5);
    // The box is painted, opaque, beside the cursor: its frame's grey is there.
    const Picture shown = paint(true);
    EXPECT_GT(shown.count(0x909090, memory.plot), 40);
    // Without the read-out the same grey is absent from this plot, which shows that the pixels
    // counted above come from the box.
    EXPECT_EQ(paint(false).count(0x909090, memory.plot), 0);

    // Two pixels above the line at 50 MiB, at the same time as before: just the height of the
    // pointer changes which line is named first.
    mouse(WM_MOUSEMOVE, x, memory.yOf(50) - 2);
    ASSERT_TRUE(chart->plot().readOut().has_value());
    EXPECT_EQ(chart->plot().readOut()->entries.front().line, flat);

    // Leaving the plot hides it.
    SendMessageW(chart->chartView.hwnd, WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(chart->plot().readOut().has_value());
    // The read-out is brought back first, so that the next move is what hides it. The point 1, 1
    // is inside the view but in its margin, outside the plot, and no leave message is sent.
    mouse(WM_MOUSEMOVE, x, memory.yOf(50));
    mouse(WM_MOUSEMOVE, 1, 1);
    EXPECT_FALSE(chart->plot().readOut().has_value());
}

TEST_F(ChartFormTest, UntickingALineRemovesItsStrokeAndTickingBringsItBack) {
    openTable();
    const std::size_t growing = lineOf("[11] 内存使用");
    // The colour comes from the line's index alone, so it can be looked for in the picture even
    // while the line is not drawn.
    const std::uint32_t colour = monitor::lineStyle(growing).rgb;
    const PlotRect memory = scene().panels.front().plot;
    ASSERT_NE(strokeOf(growing), nullptr);
    ASSERT_GT(paint().count(colour, memory), 20);

    const int row = rowOf(growing);
    ASSERT_GE(row, 0);
    // Changing the tick makes the list notify its parent, as a click on the box would, so the
    // form's own handling is what removes the stroke.
    ListView_SetCheckState(chart->lstLines, row, FALSE);
    EXPECT_EQ(strokeOf(growing), nullptr);
    EXPECT_EQ(paint().count(colour, memory), 0);
    // The row stays, unticked, and the others are drawn still.
    EXPECT_EQ(chart->listedLines().size(), 4u);
    EXPECT_EQ(ListView_GetCheckState(chart->lstLines, row), 0);
    EXPECT_NE(strokeOf(lineOf("[12] 内存使用")), nullptr);

    ListView_SetCheckState(chart->lstLines, row, TRUE);
    EXPECT_NE(strokeOf(growing), nullptr);
    EXPECT_GT(paint().count(colour, memory), 20);
}

TEST_F(ChartFormTest, TheMetricBoxesShowOrHideTheirLinesAndPanels) {
    openTable();
    // The click turns the box off, since it starts ticked. With no thread line left to draw, the
    // whole panel goes and not just its strokes; the second click below brings it back.
    SendMessageW(chart->chkThreads, BM_CLICK, 0, 0);
    ASSERT_EQ(scene().panels.size(), 1u);
    EXPECT_EQ(scene().panels.front().kind, monitor::PlotPanelKind::Memory);
    EXPECT_EQ(strokeOf(lineOf("[11] 线程计数")), nullptr);
    SendMessageW(chart->chkThreads, BM_CLICK, 0, 0);
    EXPECT_EQ(scene().panels.size(), 2u);
    // Only growth: [11]'s memory grows, nothing else does.
    SendMessageW(chart->chkGrowingOnly, BM_CLICK, 0, 0);
    // Gathered over all the panels, so a line wrongly left in another panel would show as well.
    std::vector<std::size_t> drawn;
    for (const auto& panel : scene().strokes)
        for (const monitor::PlotStroke& stroke : panel) drawn.push_back(stroke.line);
    EXPECT_EQ(drawn, std::vector<std::size_t>{lineOf("[11] 内存使用")});
}

TEST_F(ChartFormTest, AHeadingOrdersTheRowsAndAgainTurnsTheOrderRound) {
    openTable();
    // Reads the column as the user sees it, from top to bottom, and turns the text into numbers.
    auto lasts = [this] {
        std::vector<double> values;
        for (int r = 0; r < ListView_GetItemCount(chart->lstLines); ++r)
            values.push_back(std::stod(cell(r, monitor::LineColumn::Last)));
        return values;
    };
    clickHeading(monitor::LineColumn::Last);
    // The last row's values: 3 and 5 threads, 50 and 60 MiB. Lines of both metrics are ordered
    // together by the bare number.
    EXPECT_EQ(lasts(), (std::vector<double>{3, 5, 50, 60}));
    clickHeading(monitor::LineColumn::Last);
    EXPECT_EQ(lasts(), (std::vector<double>{60, 50, 5, 3}));
    // Each row still shows its own line.
    for (int r = 0; r < 4; ++r)
        EXPECT_EQ(cell(r, monitor::LineColumn::Line) + L" " + cell(r, monitor::LineColumn::Metric),
                  win32::wide(chart->source().lines()->lines()[chart->listedLines()[r]].label));
}

TEST_F(ChartFormTest, ChoosingARowPicksItsLineOut) {
    openTable();
    const std::size_t flat = lineOf("[12] 内存使用");
    // Selecting the row in code makes the list send the same change notification as a click or an
    // arrow key.
    ListView_SetItemState(chart->lstLines, rowOf(flat), LVIS_SELECTED | LVIS_FOCUSED,
                          LVIS_SELECTED | LVIS_FOCUSED);
    EXPECT_EQ(chart->plot().highlighted(), flat);
    // Drawn over the others and wider.
    const std::vector<monitor::PlotStroke>& memory = scene().strokes.front();
    ASSERT_FALSE(memory.empty());
    EXPECT_EQ(memory.back().line, flat);
    // The panel holds two memory strokes, so the front one is the line that was not chosen. Were
    // there one alone, front and back would be the same and the check would fail.
    EXPECT_GT(memory.back().width, memory.front().width);
}

TEST_F(ChartFormTest, ASavedPictureIsABitmapOfThePlotAndNeverTakesTheRecordsPlace) {
    openTable();
    const std::string path = folder / "chart.bmp";
    std::string error;
    // Saves straight to a path, without a file dialog.
    ASSERT_TRUE(chart->saveImage(path, error)) << error;
    const std::string bytes = readAll(path);
    ASSERT_GT(bytes.size(), sizeof(BITMAPFILEHEADER) + sizeof(BITMAPINFOHEADER));
    EXPECT_EQ(bytes.substr(0, 2), "BM");
    BITMAPINFOHEADER info;
    // Copied out rather than read through a cast pointer: the header starts at byte 14, which is
    // not a multiple of four.
    std::memcpy(&info, bytes.data() + sizeof(BITMAPFILEHEADER), sizeof info);
    const SIZE plot = plotSize();
    EXPECT_EQ(info.biWidth, plot.cx);
    EXPECT_GT(info.biHeight, plot.cy);  // the title above the plot
    // Both headers and four bytes for each pixel, with no padding at the ends of rows. A picture
    // of 800 by 600 would be 14 + 40 + 1920000 = 1920054 bytes.
    EXPECT_EQ(bytes.size(), sizeof(BITMAPFILEHEADER) + sizeof info +
                                std::size_t(info.biWidth) * std::size_t(info.biHeight) * 4);
    // The lines are in it.
    const std::uint32_t colour = monitor::lineStyle(lineOf("[11] 内存使用")).rgb;
    std::size_t found = 0;
    // Walks over the pixels as they are stored. Whether the rows run upward or downward does not
    // matter for a count.
    for (std::size_t at = sizeof(BITMAPFILEHEADER) + sizeof info; at + 4 <= bytes.size(); at += 4) {
        std::uint32_t pixel;
        std::memcpy(&pixel, bytes.data() + at, 4);
        if ((pixel & 0xFFFFFF) == colour) ++found;
    }
    EXPECT_GT(found, 20u);

    // Kept from before the attempt, so that the comparison after the refusal shows the record
    // unchanged byte for byte.
    const std::string record = readAll(table);
    EXPECT_FALSE(chart->saveImage(table, error));
    EXPECT_EQ(error, monitor::ChartFlow::pictureOverRecord(table));
    EXPECT_EQ(readAll(table), record);
}

TEST_F(ChartFormTest, AChangeOfDpiLaysTheWindowAndThePlotsWordsOutAgain) {
    openTable();
    auto height = [](HWND control) {
        RECT r;
        GetWindowRect(control, &r);
        return int(r.bottom - r.top);
    };
    const UINT dpi = GetDpiForWindow(chart->hwnd);
    // Sizes are given for 96 DPI and scaled: 24 stays 24 at 96 and becomes 36 at 144.
    EXPECT_EQ(height(chart->btnStart), MulDiv(24, int(dpi), 96));
    const double left = scene().panels.front().plot.left;
    RECT suggested;
    GetWindowRect(chart->hwnd, &suggested);
    // Twice the size at the same corner, as Windows would suggest for a monitor of twice the DPI.
    suggested.right = suggested.left + 2 * (suggested.right - suggested.left);
    suggested.bottom = suggested.top + 2 * (suggested.bottom - suggested.top);
    // The window does not really change monitors, so GetDpiForWindow would still give the old
    // value: the new layout has to come from the DPI in the message.
    SendMessageW(chart->hwnd, WM_DPICHANGED, MAKEWPARAM(2 * dpi, 2 * dpi),
                 reinterpret_cast<LPARAM>(&suggested));
    EXPECT_EQ(height(chart->btnStart), MulDiv(24, int(2 * dpi), 96));
    // The value labels are printed larger, so the plot begins further right.
    EXPECT_GT(scene().panels.front().plot.left, left + 8);
    const Picture picture = paint();
    EXPECT_GT(
        picture.count(monitor::lineStyle(lineOf("[11] 内存使用")).rgb, scene().panels.front().plot),
        20);
}

// Lines 0, 10 and 20 share a colour and are told apart by the pen: solid, dashed, dotted.
TEST_F(ChartFormTest, LinesPastTheTenColoursAreDashedThenDotted) {
    std::string bytes = "\xEF\xBB\xBF经过秒数,时刻";
    // Instances 100 to 120 make 21 lines, one more than two full rounds of ten colours, so the
    // third pen is reached by a single line, [120].
    for (int k = 0; k < 21; ++k) bytes += ",a.exe [" + std::to_string(100 + k) + "] 内存使用 (KiB)";
    bytes += "\r\n";
    // The clock column is the same in each row; it is the seconds that spread the ten rows over
    // the axis.
    for (int t = 10; t <= 100; t += 10) {
        bytes += std::to_string(t) + ",2026-12-25T10:00:00+00:00";
        // Each line is flat at its own height, 10 MiB above the one before: 10 MiB for [100], 110
        // for [110] and 210 for [120]. They do not cross, so a gap in a line is the pen's own.
        for (int k = 0; k < 21; ++k) bytes += "," + std::to_string(10240 * (k + 1));
        bytes += "\r\n";
    }
    asked = win32::wide(folder.write("many.instances.csv", bytes).string());
    SendMessageW(chart->btnOpen, BM_CLICK, 0, 0);
    ASSERT_TRUE(messages.empty()) << win32::utf8(messages.front());
    const monitor::PlotPanel panel = scene().panels.front();
    const Picture picture = paint();
    // Along each line's height, across the middle of the plot: its longest stretch of colour and
    // how many times it breaks off.
    struct Runs {
        int longest = 0;
        int breaks = 0;
    };
    // Finds the line by its process number and walks along its height: [110] lies at 10 * (110 -
    // 99) = 110 MiB. The outer tenths of the plot are left out, so the ends of a line do not count
    // as breaks.
    auto runs = [&](const char* pid) {
        const std::size_t line = lineOf(std::string("[") + pid + "]");
        const std::uint32_t colour = monitor::lineStyle(line).rgb;
        const int y = int(std::lround(panel.yOf(10 * (std::stoi(pid) - 99))));
        Runs found;
        int run = 0;
        for (int x = int(panel.plot.left + panel.plot.width * 0.1);
             x < int(panel.plot.left + panel.plot.width * 0.9); ++x) {
            // The rows above and below count too, because rounding the height may land a pixel
            // beside a thin stroke.
            const bool on = picture.at(x, y - 1) == colour || picture.at(x, y) == colour ||
                            picture.at(x, y + 1) == colour;
            if (on) {
                found.longest = std::max(found.longest, ++run);
            } else {
                // A gap is counted at its first empty pixel, since `run` is zero for the rest of
                // it: five empty pixels in a row are one break.
                if (run > 0) ++found.breaks;
                run = 0;
            }
        }
        return found;
    };
    // Makes sure that the colours do repeat; otherwise the pens would not be what tells these
    // lines apart.
    ASSERT_EQ(monitor::lineStyle(lineOf("[100]")).rgb, monitor::lineStyle(lineOf("[110]")).rgb);
    const Runs solid = runs("100");
    const Runs dashed = runs("110");
    const Runs dotted = runs("120");
    EXPECT_EQ(solid.breaks, 0);
    EXPECT_GT(solid.longest, 100);
    EXPECT_GT(dashed.breaks, 5);
    // Dots are shorter than dashes and closer together, so over the same width there are more
    // breaks and the longest stretch is shorter.
    EXPECT_GT(dotted.breaks, dashed.breaks);
    EXPECT_LT(dotted.longest, dashed.longest);
}

using testing_support::FocusTurn;

TEST_F(ChartFormTest, ThePlotHasTheKeysFirstAndTabWalksTheControls) {
    const FocusTurn turn;
    openTable();
    ShowWindow(chart->hwnd, SW_SHOW);
    // The activation is asked for again until it holds: another program's window may have it
    // for a moment.
    for (int attempt = 0; attempt < 250 && GetFocus() != chart->chartView.hwnd; ++attempt) {
        // The activation and then the focus go to the form, not to the plot; the loop ends when
        // the form has passed the focus on to the plot.
        SetForegroundWindow(chart->hwnd);
        SetFocus(chart->hwnd);
        MSG message;
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
        // With at most 250 attempts the wait lasts about five seconds, after which the assertion
        // below fails.
        if (GetFocus() != chart->chartView.hwnd) Sleep(20);
    }
    ASSERT_EQ(GetFocus(), chart->chartView.hwnd);
    // WM_KEYDOWN says nothing about Shift, so Shift is set in this thread's key state, where the
    // high bit means held down. The key goes to whichever control has the focus, and the one that
    // has it afterwards is returned.
    auto tab = [](bool back) {
        BYTE keys[256];
        GetKeyboardState(keys);
        keys[VK_SHIFT] = back ? 0x80 : 0;
        SetKeyboardState(keys);
        SendMessageW(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
        return GetFocus();
    };
    EXPECT_EQ(tab(false), chart->lstLines);
    EXPECT_EQ(tab(false), chart->cmbProcess);  // round to the first
    EXPECT_EQ(tab(false), chart->chkMemory);
    EXPECT_EQ(tab(true), chart->cmbProcess);
    // Going back from the first control leads round to the list, the reverse of the step made
    // above.
    EXPECT_EQ(tab(true), chart->lstLines);
    // "开始" and "停止" are disabled for a file: Tab passes them.
    SetFocus(chart->chkThreads);
    EXPECT_EQ(tab(false), chart->btnOpen);
    tab(false);
    EXPECT_EQ(GetFocus(), chart->btnImage);
    // The key state belongs to the thread and outlasts the window, so Shift is left up for the
    // tests that run after this one.
    BYTE keys[256];
    GetKeyboardState(keys);
    keys[VK_SHIFT] = 0;
    SetKeyboardState(keys);
}

// Live charts, over a fake process table.
class LiveChartTest : public ChartFormTest {
  protected:
    void SetUp() override {
        // The chart has to exist before it can be given its link, so the base goes first.
        ChartFormTest::SetUp();
        query.add("worker.exe", 300, 7);
        query.add("worker.exe", 45, 5);
        query.add("idle.exe", 1, 1);
        win32::ChartLink link;
        // The link points at the fixture's own objects: processes added to `query` and rows taken
        // by `recording` later in a test are what the chart sees at its next look.
        link.query = &query;
        link.recording = &recording;
        link.names = [] {
            return std::vector<win32::OfferedName>{{"worker.exe", L"worker.exe"},
                                                   {"idle.exe", L"idle.exe"}};
        };
        chart->setMonitor(std::move(link));
    }
    // The source has no lines until something is charted, which counts as no rows.
    std::size_t rows() const {
        const monitor::ChartLines* lines = chart->source().lines();
        return lines ? lines->rows() : 0;
    }
    // Moves the recording on by hand, without a clock. At an interval of 1 in seconds each tick
    // takes one row.
    void record(int ticks) {
        for (int k = 0; k < ticks; ++k) recording.tick(monitor::IntervalUnit::Seconds, query);
    }
    // Called again while a recording runs, it starts a new one in its place, which the tests below
    // rely on. It records two metrics, where sampling by the chart itself takes three.
    void startRecording(const char* name) {
        monitor::StartRequest request;
        request.chosenNames = {name};
        request.checkedMetrics = {monitor::Metric::Memory, monitor::Metric::Threads};
        request.interval = 1;
        ASSERT_TRUE(recording.start(request).started());
    }

    FakeQuery query;
    monitor::Recording recording;
};

TEST_F(LiveChartTest, AStartedNameIsSampledOnceASecondUntilStopped) {
    chart->chooseName("worker.exe");
    // A name that is not recorded waits for "开始".
    EXPECT_EQ(chart->source().state(), ChartSource::State::None);
    EXPECT_TRUE(IsWindowEnabled(chart->btnStart));
    SendMessageW(chart->btnStart, BM_CLICK, 0, 0);
    EXPECT_EQ(chart->source().state(), ChartSource::State::Sampling);
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表 - worker.exe（每秒采样）");
    // The first sample is taken at the click, without waiting a second for the timer.
    EXPECT_EQ(rows(), 1u);
    // Two instances, three metrics each.
    EXPECT_EQ(chart->listedLines().size(), 6u);
    EXPECT_FALSE(IsWindowEnabled(chart->btnStart));
    // A line unticked stays unticked as rows come, and when new instances bring lines of their
    // own.
    const std::size_t hidden = chart->listedLines().front();
    // `hidden` is remembered as a line and not as row 0, because new rows and new lines may change
    // the order of the list.
    ListView_SetCheckState(chart->lstLines, 0, FALSE);
    // The timer's message is sent by hand and the test pumps no queue, so the rows come from these
    // ticks and not from real time.
    SendMessageW(chart->hwnd, WM_TIMER, win32::ChartForm::kTimer1Id, 0);
    EXPECT_EQ(rows(), 2u);
    EXPECT_EQ(ListView_GetCheckState(chart->lstLines, rowOf(hidden)), 0);
    // A third instance appears while sampling and brings three more lines, 6 + 3 = 9. The form has
    // to put the ticks back on the right lines when the list grows.
    query.add("worker.exe", 900, 9);
    SendMessageW(chart->hwnd, WM_TIMER, win32::ChartForm::kTimer1Id, 0);
    EXPECT_EQ(rows(), 3u);
    EXPECT_EQ(chart->listedLines().size(), 9u);
    EXPECT_EQ(ListView_GetCheckState(chart->lstLines, rowOf(hidden)), 0);
    EXPECT_EQ(strokeOf(hidden), nullptr);
    // The lines of the new instance start ticked, and no tick has moved to another line.
    for (std::size_t line : chart->listedLines()) {
        if (line != hidden) {
            EXPECT_NE(ListView_GetCheckState(chart->lstLines, rowOf(line)), 0) << line;
        }
    }
    SendMessageW(chart->btnStop, BM_CLICK, 0, 0);
    // A tick that was already in the queue when sampling stopped must add no row.
    SendMessageW(chart->hwnd, WM_TIMER, win32::ChartForm::kTimer1Id, 0);
    EXPECT_EQ(rows(), 3u);
    EXPECT_TRUE(IsWindowEnabled(chart->btnStart));
    EXPECT_FALSE(IsWindowEnabled(chart->btnStop));
}

TEST_F(LiveChartTest, TheRecordingOfTheNameIsFollowedRowByRowAndAfreshWhenItStartsAgain) {
    startRecording("worker.exe");
    // Taken before the chart looks at all: choosing the name has to bring in the rows that are
    // there already.
    record(2);
    chart->chooseName("worker.exe");
    ASSERT_EQ(chart->source().state(), ChartSource::State::Recording);
    EXPECT_EQ(rows(), 2u);
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表 - worker.exe（正在记录）");
    // Each row as it comes, and rows that came between two looks all the same.
    record(1);
    // Called directly, as the follow timer would do, so the moment of each look is fixed.
    chart->followRecording();
    EXPECT_EQ(rows(), 3u);
    record(3);
    chart->followRecording();
    // Three rows came between two looks, and all are taken: 3 + 3 = 6.
    EXPECT_EQ(rows(), 6u);
    // A new recording of the name is followed from its start.
    startRecording("worker.exe");
    record(1);
    chart->followRecording();
    EXPECT_EQ(chart->source().state(), ChartSource::State::Recording);
    // One row and not seven: the rows of the earlier recording are dropped rather than continued.
    EXPECT_EQ(rows(), 1u);
    // One of another name freezes the chart where it was.
    startRecording("idle.exe");
    chart->followRecording();
    // The recording runs on, but for another name, so the chart no longer follows it. The row
    // recorded next must not be added to the lines of worker.exe.
    EXPECT_FALSE(chart->source().running());
    record(1);
    chart->followRecording();
    EXPECT_EQ(rows(), 1u);
    // The timer looks at the recording.
    recording.stop();
    // This time the look is started through the timer's own message, which shows that the timer is
    // wired to it.
    SendMessageW(chart->hwnd, WM_TIMER, win32::ChartForm::kFollowTimerId, 0);
    EXPECT_EQ(win32::windowText(chart->hwnd), L"资源图表 - worker.exe（已停止的记录）");
}

}  // namespace
