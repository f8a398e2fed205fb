/*
 * Runs the resource chart window: two rows of controls above a plot and a list of its lines, fed
 * by its own sampling timer, by the monitor window's recording, or by a record file. A change of
 * name or source ends in rebuild(), which starts over with new lines; a new live row ends in
 * liveRowAdded(), which keeps the ticks and the scrolling. Growth verdicts are fitted on one
 * worker thread, which hands them back through found_ and a posted message, so the rest of the
 * form's state belongs to the window's thread. The plot asks for its filter when it needs it, so a
 * changed tick has to invalidate it. create() must succeed before any method that touches the
 * controls, and a chart made by openChart() is deleted by its own window.
 */
#include "win32/chart_form.h"

#include <commctrl.h>
#include <commdlg.h>
#include <windowsx.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

#include "app/app_info.h"
#include "app/file_paths.h"
#include "monitor/chart_flow.h"
#include "monitor/metric.h"
#include "monitor/monitor_flow.h"
#include "monitor/record_file.h"
#include "monitor/text_encoding.h"
#include "monitor/trend.h"
#include "monitor/window_fit.h"
#include "win32/controls.h"
#include "win32/dpi.h"
#include "win32/monitor_form.h"

namespace win32 {
namespace {

using monitor::ChartFlow;
using monitor::ChartSource;
using monitor::LineColumn;

constexpr const wchar_t* kWindowClass = L"TessvaneForm1";
// One property name with two uses: on the monitor window it finds the chart already made for it,
// on the chart's own window it marks that the window owns its ChartForm and deletes it.
constexpr const wchar_t* kChartProperty = L"TessvaneChart";
// WS_CLIPCHILDREN keeps the erased background off the controls; layout() invalidates the whole
// window with erasing each time it is resized.
constexpr DWORD kStyle = WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN;

// Control ids, which come back in the low word of WM_COMMAND. They start at 100, clear of IDOK and
// IDCANCEL.
enum Id : int {
    kProcess = 100,
    kMemory,
    kPeak,
    kThreads,
    kStart,
    kStop,
    kOpen,
    kImage,
    kGrowingOnly,
    kFromZero,
    kLogScale,
    kClock,
    kSpan,
    kSeeAll,
    kLines,
    kPlot,
};

// Sizes in pixels at 96 dpi.
constexpr int kMargin = 8;
constexpr int kSpacing = 6;
constexpr int kRowHeight = 24;
// Added once to the caption's width, so it is the room of both sides together.
constexpr int kButtonPad = 24;
constexpr int kLeastButton = 75;
constexpr int kNameBoxWidth = 170;  // some sixteen characters of a name
// Room beside the widest entry for the arrow and the borders.
constexpr int kComboArrow = 30;
constexpr int kDropHeight = 240;  // a drop-down list's room below its box
constexpr int kLeastWidth = 760;  // the first row of controls whole
constexpr int kLeastHeight = 400;
// The plot keeps most of the window; the list scrolls sideways to the columns past its width.
constexpr double kPlotShare = 0.56;
constexpr int kSwatchWidth = 28;
constexpr int kSwatchHeight = 12;
constexpr UINT kFollowMs = 250;  // the recording is looked at four times a second

monitor::WindowBox boxOf(const RECT& r) {
    return {int(r.left), int(r.top), int(r.right - r.left), int(r.bottom - r.top)};
}

// Widths at 96 dpi in the order of LineColumn. A column added to the enum without a width here
// still compiles and gets width 0, which cannot be seen in the list.
constexpr int kColumnWidths[monitor::kLineColumnCount] = {150, 72, 78, 78, 78, 78, 96, 72};

// Columns of numbers are set right so that their digits line up. A new column counts as a number
// unless it is excluded here.
bool isFigure(LineColumn column) {
    return column != LineColumn::Line && column != LineColumn::Metric &&
           column != LineColumn::Verdict;
}

bool checked(HWND box) {
    return SendMessageW(box, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void setChecked(HWND box, bool on) {
    SendMessageW(box, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Takes either kind of slash: in "D:\logs\a.csv" the last one is at 7 and "a.csv" is left. A path
// without a slash comes back whole, one that ends in a slash gives an empty name.
std::string fileNameOf(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `i` must be an entry the list has. LB_GETTEXTLEN leaves out the terminator, which LB_GETTEXT
// writes, hence one character more.
std::wstring listText(HWND list, int i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    // Cut to the count LB_GETTEXT returns, which drops the terminator from the string.
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Form2 keeps the bytes of each name of its lists as the entry's item data.
std::string listName(HWND list, int i) {
    const auto* bytes =
        reinterpret_cast<const std::string*>(SendMessageW(list, LB_GETITEMDATA, i, 0));
    // The list answers a bad index with LB_ERR in the place of the pointer, so -1 has to be told
    // from an address before it is followed. Both that and a null pointer give an empty name.
    return bytes && reinterpret_cast<LRESULT>(bytes) != LB_ERR ? *bytes : std::string();
}

// The BMP file of a 32-bit top-down picture, its rows turned bottom-up as the format keeps them.
std::string bmpBytes(const std::vector<std::uint32_t>& pixels, int width, int height) {
    // `pixels` must hold width * height values. A picture of 760 x 400 gives rows of 3040 bytes
    // and 1216000 bytes of picture, after headers of 14 + 40 = 54 bytes.
    BITMAPFILEHEADER file{};
    BITMAPINFOHEADER info{};
    info.biSize = sizeof info;
    info.biWidth = width;
    // A positive height is what declares the rows bottom-up; the loop below has to agree with it.
    info.biHeight = height;
    info.biPlanes = 1;
    info.biBitCount = 32;
    info.biCompression = BI_RGB;
    // BMP rows are padded to a multiple of four bytes; at 32 bits a pixel they are one already, so
    // no padding is added.
    const std::size_t row = std::size_t(width) * 4;
    info.biSizeImage = DWORD(row * std::size_t(height));
    file.bfType = 0x4D42;  // "BM"
    file.bfOffBits = sizeof file + sizeof info;
    file.bfSize = file.bfOffBits + info.biSizeImage;
    std::string bytes(file.bfSize, '\0');
    std::memcpy(bytes.data(), &file, sizeof file);
    std::memcpy(bytes.data() + sizeof file, &info, sizeof info);
    // Row y of the picture goes to slot height - 1 - y: with three rows, row 0 lands in slot 2 and
    // row 2 right after the headers.
    for (int y = 0; y < height; ++y)
        std::memcpy(bytes.data() + file.bfOffBits + std::size_t(height - 1 - y) * row,
                    pixels.data() + std::size_t(y) * std::size_t(width), row);
    return bytes;
}

// Returns an empty string when no file was chosen, which callers take as "do nothing".
std::wstring openDialog(HWND owner, const std::wstring& folder) {
    std::vector<wchar_t> name(32768, L'\0');
    // Pairs of label and pattern, closed by an empty string: the last \0 written here and the
    // literal's own terminator make up that end.
    const wchar_t filter[] = L"*.csv\0*.csv\0所有文件 (*.*)\0*.*\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    // A null folder leaves the choice of where to start to the system.
    dialog.lpstrInitialDir = folder.empty() ? nullptr : folder.c_str();
    dialog.lpstrTitle = L"打开记录";
    // OFN_NOCHANGEDIR keeps the process's current directory as it was, so relative paths elsewhere
    // in the program keep their meaning.
    dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_HIDEREADONLY | OFN_NOCHANGEDIR;
    if (!runOpenDialog(dialog)) return {};
    return name.data();
}

// As openDialog(), empty when nothing was chosen. OFN_OVERWRITEPROMPT has the dialog ask about an
// existing file, since nothing after it asks again.
std::wstring saveDialog(HWND owner, const std::wstring& suggested) {
    std::vector<wchar_t> name(32768, L'\0');
    // The buffer is zeroed and at most size - 1 characters are copied, so the name stays
    // terminated even if a long suggestion is cut.
    suggested.copy(name.data(), name.size() - 1);
    const wchar_t filter[] = L"*.bmp\0*.bmp\0";
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filter;
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    // The dialog adds this to a name typed without an extension; btnImage_Click() does the same
    // for paths that come from a replaced askImageFile.
    dialog.lpstrDefExt = L"bmp";
    dialog.lpstrTitle = L"保存图片";
    dialog.Flags =
        OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR;
    if (!runSaveDialog(dialog)) return {};
    return name.data();
}

constexpr UINT_PTR kTabSubclass = 1;

// The program's loop takes the dialog keys of the monitor window alone: Tab and Shift+Tab move
// through this window's controls here, in the order they were made.
LRESULT CALLBACK tabProc(HWND control, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                         DWORD_PTR) {
    if (message == WM_KEYDOWN && wParam == VK_TAB) {
        // The high bit of GetKeyState is the key being down, which makes the SHORT negative.
        const bool back = GetKeyState(VK_SHIFT) < 0;
        // GA_ROOT climbs parents but not owners, so it stops at the chart window and Tab stays
        // within it. GetNextDlgTabItem passes over disabled and hidden controls and goes round at
        // the ends.
        if (HWND next = GetNextDlgTabItem(GetAncestor(control, GA_ROOT), control, back))
            SetFocus(next);
        return 0;
    }
    // The same key press also arrives as a character; it is swallowed here so that the control
    // does not act on a Tab that has already moved the focus.
    if (message == WM_CHAR && wParam == L'\t') return 0;
    // A subclass has to be taken off before its window is gone; the message still goes on to the
    // control below.
    if (message == WM_NCDESTROY) RemoveWindowSubclass(control, tabProc, kTabSubclass);
    return DefSubclassProc(control, message, wParam, lParam);
}

}  // namespace

// Sets the dialogs as members that can be replaced. They read hwnd when they are called, not here,
// so they may be set before create() has made the window.
ChartForm::ChartForm() : codeset(app::systemCodeset()), chartView(plot_), plot_(source_) {
    showMessage = [this](const std::wstring& text) { messageBox(hwnd, text, L""); };
    askRecordFile = [this] { return openDialog(hwnd, dialogFolder()); };
    askImageFile = [this] {
        std::wstring suggested;
        if (source_.state() == ChartSource::State::File) {
            // The picture is offered beside the record, named after it.
            std::wstring record = wide(filePath_);
            const std::size_t dot = record.find_last_of(L'.');
            const std::size_t slash = record.find_last_of(L"/\\");
            // Only a dot after the last slash starts an extension. In "C:\data.d\run" the dot is
            // at 7 and the slash at 9, so the name is kept whole and "C:\data.d\run.bmp" is
            // offered.
            if (dot != std::wstring::npos && (slash == std::wstring::npos || dot > slash))
                record.resize(dot);
            suggested = record + L".bmp";
        } else if (const std::wstring folder = dialogFolder(); !folder.empty()) {
            suggested = folder + L"\\chart.bmp";
        }
        return saveDialog(hwnd, suggested);
    };
    // The plot fetches the filter through this call and is not told when a tick changes: whoever
    // changes one calls refilter(), or the plot goes on with the old answer.
    plot_.filter = [this] { return lineFilter(); };
}

ChartForm::~ChartForm() {
    // The worker writes found_ and locks foundMutex_ through `this`, so it must have ended before
    // any member goes. A fit under way is waited for.
    if (trendWorker_.joinable()) trendWorker_.join();
    // The window's handlers read the plot and the source, which go after it.
    if (hwnd) DestroyWindow(hwnd);
    // The font goes after the window, whose controls draw with it.
    if (font_) DeleteObject(font_);
    if (swatches_) ImageList_Destroy(swatches_);
}

// Makes the window without showing it. False means that the class could not be registered or the
// window not created; the object may then be deleted but not used.
bool ChartForm::create(HWND owner) {
    // A function's static is set once, so the class is registered by the first chart and a failure
    // is remembered for the later ones.
    static const bool registered = registerFormClass(kWindowClass, windowProc);
    if (!registered) return false;
    // The returned handle is not used: windowProc sets hwnd at WM_NCCREATE, so that messages sent
    // during creation already find the form, and WM_NCDESTROY clears it again.
    CreateWindowExW(0, kWindowClass, L"资源图表", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    CW_USEDEFAULT, CW_USEDEFAULT, owner, nullptr, GetModuleHandleW(nullptr), this);
    if (!hwnd) return false;
    // The controls come before the resizing, since WM_SIZE runs layout(), which moves them.
    // applyDpi() then lays them out again in the right font.
    createControls();
    const UINT dpi = GetDpiForWindow(hwnd);
    const SIZE size{MulDiv(monitor::kChartWidth, int(dpi), 96),
                    MulDiv(monitor::kChartHeight, int(dpi), 96)};
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    applyDpi(dpi);
    setButtons();
    return true;
}

// The order of creation is the order of Tab and of the walks over the children. BM_SETCHECK sends
// no BN_CLICKED, so the starting ticks for zero, log scale and clock time do not reach the plot
// from here; a start value changed here has to be matched there.
void ChartForm::createControls() {
    auto button = [this](const wchar_t* caption, int id) {
        return makeControl(hwnd, L"BUTTON", caption, WS_TABSTOP | BS_PUSHBUTTON, id);
    };
    auto box = [this](const std::wstring& caption, int id, bool on) {
        HWND made = makeControl(hwnd, L"BUTTON", caption.c_str(), WS_TABSTOP | BS_AUTOCHECKBOX, id);
        setChecked(made, on);
        return made;
    };
    cmbProcess =
        makeControl(hwnd, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kProcess);
    chkMemory = box(wide(monitor::metricLabel(monitor::Metric::Memory)), kMemory, true);
    chkPeak = box(wide(monitor::metricLabel(monitor::Metric::PeakMemory)), kPeak, true);
    chkThreads = box(wide(monitor::metricLabel(monitor::Metric::Threads)), kThreads, true);
    btnStart = button(L"开始", kStart);
    btnStop = button(L"停止", kStop);
    btnOpen = button(L"打开记录...", kOpen);
    btnImage = button(L"保存图片...", kImage);
    chkGrowingOnly = box(L"只显示增长", kGrowingOnly, false);
    chkFromZero = box(L"从零开始", kFromZero, true);
    chkLogScale = box(L"对数刻度", kLogScale, false);
    chkClock = box(L"时钟时间", kClock, false);
    cmbSpan =
        makeControl(hwnd, L"COMBOBOX", L"", WS_TABSTOP | WS_VSCROLL | CBS_DROPDOWNLIST, kSpan);
    // The seconds travel as each entry's item data and are read back in onCommand(). Entry 0 has
    // to stay the one for all times: the button that shows everything selects it by its index.
    for (const ChartFlow::SpanChoice& choice : ChartFlow::spanChoices()) {
        const std::wstring text = wide(choice.label);
        const auto i =
            SendMessageW(cmbSpan, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        SendMessageW(cmbSpan, CB_SETITEMDATA, static_cast<WPARAM>(i), choice.seconds);
    }
    SendMessageW(cmbSpan, CB_SETCURSEL, 0, 0);
    btnSeeAll = button(L"显示全部", kSeeAll);
    chartView.create(hwnd, kPlot);
    lstLines = makeControl(hwnd, WC_LISTVIEWW, L"",
                           WS_TABSTOP | LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS, kLines,
                           WS_EX_CLIENTEDGE);
    // LVS_EX_CHECKBOXES gives the items the state images that onNotify() reads as ticks.
    ListView_SetExtendedListViewStyle(
        lstLines, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    // Reaches the children that exist at this point. A control made after this loop would not pass
    // Tab on.
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SetWindowSubclass(child, tabProc, kTabSubclass, 0);
    for (std::size_t c = 0; c < monitor::kLineColumnCount; ++c) {
        const LineColumn column = static_cast<LineColumn>(c);
        std::wstring title = wide(monitor::lineColumnTitle(column));
        LVCOLUMNW info{};
        info.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        info.fmt = isFigure(column) ? LVCFMT_RIGHT : LVCFMT_LEFT;
        info.cx = kColumnWidths[c];
        info.pszText = title.data();
        // The subitem is the LineColumn itself; a click on the heading hands it to sortBy()
        // unchanged.
        info.iSubItem = static_cast<int>(c);
        SendMessageW(lstLines, LVM_INSERTCOLUMNW, c, reinterpret_cast<LPARAM>(&info));
    }
}

// Makes anew everything that depends on the resolution: the font, the plot's scale, the column
// widths and the swatches. It ends in layout(), which measures the captions in the new font.
void ChartForm::applyDpi(UINT dpi) {
    dpi_ = dpi;
    HFONT font = messageFont(dpi);
    for (HWND child = GetWindow(hwnd, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        SendMessageW(child, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // The old font is deleted only after the controls have been given the new one, so none of them
    // is left drawing with a deleted handle.
    if (font_) DeleteObject(font_);
    font_ = font;
    chartView.setDpi(dpi);
    for (std::size_t c = 0; c < monitor::kLineColumnCount; ++c)
        ListView_SetColumnWidth(lstLines, int(c), MulDiv(kColumnWidths[c], int(dpi), 96));

    // One swatch per look, beside each line's name: they come round after thirty lines.
    if (swatches_) ImageList_Destroy(swatches_);
    const int width = MulDiv(kSwatchWidth, int(dpi), 96);
    const int height = MulDiv(kSwatchHeight, int(dpi), 96);
    // The image at index n shows look n; fillList() counts on that when it takes a line's number
    // modulo the number of looks.
    swatches_ = ImageList_Create(width, height, ILC_COLOR32, 0,
                                 int(monitor::kLineColours * monitor::kLineDashes));
    HDC screen = GetDC(hwnd);
    HDC dc = CreateCompatibleDC(screen);
    const PlotFonts fonts(dpi);
    for (std::size_t look = 0; look < monitor::kLineColours * monitor::kLineDashes; ++look) {
        HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
        HGDIOBJ old = SelectObject(dc, bitmap);
        const RECT all{0, 0, width, height};
        FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
        monitor::PlotStroke stroke;
        stroke.style = monitor::lineStyle(look);
        // Two pixels at 96 dpi, three at 144. The 96.0 makes the division one of doubles, so 120
        // dpi gives 2.5 and not 2.
        stroke.width = 2 * dpi / 96.0;
        // A level line halfway down, from one pixel in to the last column: at 96 dpi from (1, 6)
        // to (27, 6).
        stroke.points = {{1, height / 2.0f}, {float(width - 1), height / 2.0f}};
        monitor::PlotScene scene;
        scene.width = width;
        scene.height = height;
        // The swatch is a stroke as the plot draws it, in a plot as large as the swatch.
        monitor::PlotPanel panel;
        panel.plot = {0, 0, double(width), double(height)};
        scene.panels = {panel};
        scene.strokes = {{stroke}};
        paintScene(dc, scene, fonts, nullptr);
        // The frame of the plot is not part of a swatch.
        HPEN white = CreatePen(PS_SOLID, 1, RGB(255, 255, 255));
        HGDIOBJ oldPen = SelectObject(dc, white);
        // Without the null brush Rectangle would fill the inside too and wipe out the stroke just
        // drawn.
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, 0, 0, width, height);
        SelectObject(dc, oldBrush);
        SelectObject(dc, oldPen);
        DeleteObject(white);
        // The bitmap has to leave the DC before the image list can read it. The list keeps a copy,
        // so the bitmap is deleted right after.
        SelectObject(dc, old);
        ImageList_Add(swatches_, bitmap, nullptr);
        DeleteObject(bitmap);
    }
    DeleteDC(dc);
    ReleaseDC(hwnd, screen);
    ListView_SetImageList(lstLines, swatches_, LVSIL_SMALL);
    layout();
}

// Places two rows of controls from the left, each as wide as its text needs, and shares the rest
// between plot and list. It measures with font_, so a changed font calls for a new layout; a
// changed list of names does not, as that box has a fixed width.
void ChartForm::layout() {
    RECT client;
    GetClientRect(hwnd, &client);
    const int dpi = int(dpi_);
    auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
    HDC dc = GetDC(hwnd);
    HGDIOBJ old = SelectObject(dc, font_);
    auto textWidth = [dc](HWND control) {
        const std::wstring text = windowText(control);
        SIZE size{0, 0};
        GetTextExtentPoint32W(dc, text.c_str(), int(text.size()), &size);
        return int(size.cx);
    };
    auto comboWidth = [&](HWND combo) {
        int widest = 0;
        const auto count = SendMessageW(combo, CB_GETCOUNT, 0, 0);
        for (LRESULT i = 0; i < count; ++i) {
            // CB_GETLBTEXTLEN leaves out the terminator that CB_GETLBTEXT writes; the string keeps
            // the extra character, hence the wcslen below.
            std::wstring text(std::size_t(SendMessageW(combo, CB_GETLBTEXTLEN, i, 0)) + 1, L'\0');
            SendMessageW(combo, CB_GETLBTEXT, i, reinterpret_cast<LPARAM>(text.data()));
            SIZE size{0, 0};
            GetTextExtentPoint32W(dc, text.c_str(), int(std::wcslen(text.c_str())), &size);
            widest = std::max<int>(widest, size.cx);
        }
        return widest + scaled(kComboArrow);
    };
    const int check = GetSystemMetricsForDpi(SM_CXMENUCHECK, dpi_) + scaled(kSpacing);
    const int height = scaled(kRowHeight);
    auto placeRow = [&](int top, std::initializer_list<HWND> row) {
        int x = scaled(kMargin);
        for (HWND control : row) {
            wchar_t className[16] = {};
            GetClassNameW(control, className, 16);
            int width;
            int tall = height;
            // Windows reports the class under its registered spelling, "ComboBox", although it was
            // asked for as "COMBOBOX".
            if (std::wstring_view(className) == L"ComboBox") {
                width = control == cmbProcess ? scaled(kNameBoxWidth) : comboWidth(control);
                // A combo box's height includes its opened list, 24 + 240 at 96 dpi. With the
                // row's height alone the list would have no room to drop down.
                tall = height + scaled(kDropHeight);
            } else if ((GetWindowLongW(control, GWL_STYLE) & BS_TYPEMASK) == BS_AUTOCHECKBOX) {
                width = check + textWidth(control) + scaled(2);
            } else {
                width = std::max(scaled(kLeastButton), textWidth(control) + scaled(kButtonPad));
            }
            SetWindowPos(control, nullptr, x, top, width, tall, SWP_NOZORDER | SWP_NOACTIVATE);
            x += width + scaled(kSpacing);
        }
    };
    const int first = scaled(kMargin);
    placeRow(first,
             {cmbProcess, chkMemory, chkPeak, chkThreads, btnStart, btnStop, btnOpen, btnImage});
    const int second = first + height + scaled(kSpacing);
    placeRow(second, {chkGrowingOnly, chkFromZero, chkLogScale, chkClock, cmbSpan, btnSeeAll});
    // The DC's own font goes back before the DC is released, so that font_ is not left selected
    // and can be deleted later.
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);

    // At 96 dpi the rows start at 8 and 38, and the plot and the list at 68.
    const int top = second + height + scaled(kSpacing);
    // The lower limits keep the sizes positive when the client area is smaller than the rows, as
    // in a minimized window.
    const int bottom = std::max<int>(client.bottom - scaled(kMargin), top + 1);
    const int inner = std::max<int>(client.right - 2 * scaled(kMargin) - scaled(kSpacing), 2);
    // In a client area 760 wide at 96 dpi: inner is 760 - 16 - 6 = 738, the plot gets 413, the
    // list starts at 427 and is 325 wide.
    const int plotWidth = int(inner * kPlotShare);
    SetWindowPos(chartView.hwnd, nullptr, scaled(kMargin), top, plotWidth, bottom - top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    const int listLeft = scaled(kMargin) + plotWidth + scaled(kSpacing);
    SetWindowPos(lstLines, nullptr, listLeft, top,
                 std::max<int>(client.right - scaled(kMargin) - listLeft, 1), bottom - top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd, nullptr, TRUE);
}

// Ties the chart to a monitor window's recording, names and query. An empty link is allowed: there
// are then no names to offer and the follow timer is stopped.
void ChartForm::setMonitor(ChartLink link) {
    link_ = std::move(link);
    source_.setMonitor(link_.recording, link_.query);
    // Marks the rows that are there already as seen, so that the first look of the timer does not
    // take them for new ones.
    seenRecording();
    if (hwnd) {
        if (link_.recording)
            SetTimer(hwnd, kFollowTimerId, kFollowMs, nullptr);
        else
            KillTimer(hwnd, kFollowTimerId);
    }
    offerMonitorNames({});
    setButtons();
}

// Adds to the box and to offered_ together: an index in one must mean the same name in the other,
// so neither is filled anywhere else. The box has no CBS_SORT for the same reason. `entry` is the
// name's place in an opened file, or -1 for a live name.
void ChartForm::offer(std::string bytes, std::wstring text, int entry) {
    SendMessageW(cmbProcess, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    offered_.push_back({std::move(bytes), std::move(text), entry});
}

// Refills the box with the monitor window's names and selects `chosen`, or the first one if
// `chosen` is empty. CB_SETCURSEL sends no CBN_SELCHANGE, so nameChosen() does not run and the
// caller has to bring the chart in line.
void ChartForm::offerMonitorNames(const std::string& chosen) {
    SendMessageW(cmbProcess, CB_RESETCONTENT, 0, 0);
    offered_.clear();
    std::vector<OfferedName> names = link_.names ? link_.names() : std::vector<OfferedName>{};
    int chosenAt = -1;
    for (OfferedName& name : names) {
        // Names are compared by their bytes and the first of equal ones stays: a, b, a is offered
        // as a, b.
        const bool known = std::any_of(offered_.begin(), offered_.end(),
                                       [&](const Offered& o) { return o.bytes == name.bytes; });
        if (known) continue;
        if (name.bytes == chosen) chosenAt = int(offered_.size());
        offer(std::move(name.bytes), std::move(name.text), -1);
    }
    // A name that is in neither list any more is still offered, at the end: after two others it
    // gets index 2.
    if (!chosen.empty() && chosenAt < 0) {
        // Names are the system's UTF-16 names kept as UTF-8.
        chosenAt = int(offered_.size());
        offer(chosen, wide(monitor::processNameLabel(chosen, app::programCodeset())), -1);
    }
    SendMessageW(cmbProcess, CB_SETCURSEL, static_cast<WPARAM>(std::max(chosenAt, 0)), 0);
}

std::string ChartForm::chosenName() const {
    const auto i = SendMessageW(cmbProcess, CB_GETCURSEL, 0, 0);
    // CB_GETCURSEL is -1 with nothing selected; the name is then empty, as it is for an index past
    // offered_.
    return i >= 0 && std::size_t(i) < offered_.size() ? offered_[std::size_t(i)].bytes
                                                      : std::string();
}

std::wstring ChartForm::chosenText() const {
    const auto i = SendMessageW(cmbProcess, CB_GETCURSEL, 0, 0);
    return i >= 0 && std::size_t(i) < offered_.size() ? offered_[std::size_t(i)].text
                                                      : std::wstring();
}

// Reads the check boxes afresh on every call, so nothing has to be kept in step with them.
monitor::LineFilter ChartForm::lineFilter() const {
    monitor::LineFilter filter;
    const std::pair<monitor::Metric, HWND> ticks[] = {{monitor::Metric::Memory, chkMemory},
                                                      {monitor::Metric::PeakMemory, chkPeak},
                                                      {monitor::Metric::Threads, chkThreads}};
    for (const auto& [metric, box] : ticks)
        filter.metrics[static_cast<std::size_t>(metric)] = checked(box);
    filter.growingOnly = checked(chkGrowingOnly);
    // hidden_ may be shorter than the number of lines: lines past its end have not been unticked
    // and are shown.
    for (std::size_t i = 0; i < hidden_.size(); ++i)
        if (hidden_[i]) filter.hidden.push_back(i);
    return filter;
}

void ChartForm::chooseName(const std::string& name) {
    // The name charted now, live: nothing starts over.
    if (source_.isLive() && source_.running() && chosenName() == name) return;
    offerMonitorNames(name);
    restartLive(false);
}

// With a file open the box picks one of its names. Live, it starts over with the new name and goes
// on running only if the chart was running before.
void ChartForm::nameChosen() {
    if (source_.state() == ChartSource::State::File) {
        const auto i = SendMessageW(cmbProcess, CB_GETCURSEL, 0, 0);
        // Live names carry -1, which as an index would be far out of range.
        if (i >= 0 && std::size_t(i) < offered_.size() && offered_[std::size_t(i)].entry >= 0)
            source_.showEntry(std::size_t(offered_[std::size_t(i)].entry));
        rebuild();
        setButtons();
    } else {
        restartLive(source_.running());
    }
}

// Throws away the live rows and begins with the name now in the box, at once if `start` is set or
// the name is being recorded. The timer is stopped first, so no sample of the old chart follows.
void ChartForm::restartLive(bool start) {
    setTimer1(false);
    source_.clearLive();
    // A live chart finds its verdicts at the shortest period again.
    forgetTrends();
    // A name being recorded is shown at once: its rows are there already.
    if (start || source_.recordedEntry(chosenName())) {
        startLive();
    } else {
        rebuild();
        setButtons();
    }
}

void ChartForm::startLive() {
    // With no name to chart, or with a file open, there is nothing to start.
    if (offered_.empty() || source_.state() == ChartSource::State::File) return;
    setTimer1(false);
    forgetTrends();
    if (source_.startLive(chosenName(), utf8(chosenText()))) {
        rebuild();
        // A chart that follows a recording needs no timer of its own; its rows come through
        // followRecording(). When sampling, the first row is taken now and not one period later.
        if (source_.state() == ChartSource::State::Sampling) {
            Timer1_Timer();
            setTimer1(true);
        }
    }
    // Whatever the recording held up to now is part of the chart already; without this the next
    // look would count those rows again.
    seenRecording();
    setButtons();
}

// Setting a running timer again starts its period over. timer1_ is kept even while there is no
// window.
void ChartForm::setTimer1(bool enabled) {
    timer1_ = enabled;
    if (!hwnd) return;
    if (enabled)
        SetTimer(hwnd, kTimer1Id, UINT(ChartSource::kSampleSeconds * 1000), nullptr);
    else
        KillTimer(hwnd, kTimer1Id);
}

// Brings the title, which names the source and its state, and the enabled controls in line with
// the chart. It is to be called after any change of source, name, running state or recording.
void ChartForm::setButtons() {
    if (!hwnd) return;
    const bool recording = link_.recording && link_.recording->isRunning();
    setWindowText(hwnd, wide(ChartFlow::windowTitle(source_, recording, utf8(chosenText()),
                                                    fileNameOf(filePath_))));
    const ChartFlow::Buttons buttons = ChartFlow::buttons(source_, !offered_.empty());
    EnableWindow(btnStart, buttons.start);
    EnableWindow(btnStop, buttons.stop);
    EnableWindow(chkClock, buttons.clock);
}

void ChartForm::btnStart_Click() {
    startLive();
}

// Nothing is rebuilt, so the plot and the list keep what they show.
void ChartForm::btnStop_Click() {
    setTimer1(false);
    source_.stop();
    setButtons();
}

void ChartForm::Timer1_Timer() {
    if (source_.sample(chosenName())) liveRowAdded();
}

// Remembers start, row count and running state of the recording; followRecording() finds out what
// happened by comparing against these.
void ChartForm::seenRecording() {
    if (!link_.recording) return;
    seenStart_ = link_.recording->startedAt();
    seenRows_ = link_.recording->record().rowCount();
    seenRunning_ = link_.recording->isRunning();
}

// Runs on the follow timer and compares the recording with the last look. It tells apart a new
// recording, one more row, several rows, and a start or stop.
void ChartForm::followRecording() {
    if (!link_.recording) return;
    const monitor::Recording& recording = *link_.recording;
    const std::size_t rows = recording.record().rowCount();
    // Fewer rows than before also mean a new recording, even if its start time reads the same.
    if (recording.startedAt() != seenStart_ || rows < seenRows_) {
        // A new recording: the chart follows it when it records the name charted live.
        seenRecording();
        if (!source_.isLive() || !source_.running()) return setButtons();
        if (source_.recordingStarted(chosenName()))
            startLive();
        else
            setButtons();
        return;
    }
    if (rows > seenRows_) {
        // Worked out before seenRecording() moves seenRows_. With 10 rows seen, 11 is one new row
        // and is simply added; 13 makes the chart read the recording whole again.
        const bool one = rows == seenRows_ + 1;
        seenRecording();
        // A row at a time is taken as it comes; rows missed between two looks come back whole
        // from the recording.
        if (one) {
            if (source_.takeRecordedRow()) liveRowAdded();
        } else if (source_.state() == ChartSource::State::Recording && source_.running()) {
            startLive();
        }
    }
    if (recording.isRunning() != seenRunning_) {
        seenRecording();
        setButtons();
    }
}

// The lines stay the same here, so ticks, highlight and zoom are left alone, unlike in rebuild().
void ChartForm::liveRowAdded() {
    refreshLineList(false);
    trendsDue();
    chartView.update();
}

void ChartForm::rebuild() {
    // Other lines: none is hidden, and their verdicts are found meanwhile.
    hidden_.clear();
    plot_.linesReplaced();
    plot_.highlight(std::nullopt);
    plot_.hideReadOut();
    refreshLineList(true);
    // A sampling chart has its first rows still to come; its fits are asked for by liveRowAdded().
    if (source_.state() != ChartSource::State::Sampling) startTrends();
    chartView.update();
}

// Starts a fit unless one is running; then the wish is only noted, and trendsFound() sees to it.
// Without a job from the source nothing is started.
void ChartForm::startTrends() {
    if (trendRunning_) {
        trendWanted_ = true;
        return;
    }
    std::optional<monitor::TrendJob> job = source_.trendJob();
    if (!job) return;
    trendRunning_ = true;
    trendWanted_ = false;
    // Assigning to a std::thread that is still joinable would end the program.
    if (trendWorker_.joinable()) trendWorker_.join();
    // The job holds what it reads: the lines go on meanwhile.
    trendWorker_ =
        std::thread([this, job = std::move(*job), generation = trendGeneration_, window = hwnd] {
            const auto start = std::chrono::steady_clock::now();
            std::vector<monitor::Trend> trends = job.fit();
            {
                const std::lock_guard<std::mutex> lock(foundMutex_);
                found_ = {true, generation, job.entry, std::move(trends),
                          std::chrono::steady_clock::now() - start};
            }
            // Posted and not sent: sending would wait for the window's thread, which may itself be
            // waiting in join() for this one. The lock is released by then.
            PostMessageW(window, kTrendsFound, 0, 0);
        });
}

// Asks for a fit of live lines, now or when the period since the last one is over.
void ChartForm::trendsDue() {
    if (trendRunning_) {
        trendWanted_ = true;
        return;
    }
    // Live lines are fitted at most once a period, however many rows come.
    const auto now = std::chrono::steady_clock::now();
    if (now >= trendsDue_) {
        startTrends();
    } else if (hwnd) {
        // Rounded up, since the timer starts the fit without looking at the time again: 250.2 ms
        // left waits 251. Setting the same timer for every row leaves one timer, not many.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(trendsDue_ - now);
        SetTimer(hwnd, kTrendTimerId, UINT(std::max<long long>(wait.count(), 1)), nullptr);
    }
}

void ChartForm::forgetTrends() {
    // A fit on its way finishes, and is dropped.
    ++trendGeneration_;
    // The clock's zero lies in the past, so the next fit is due at once.
    trendsDue_ = {};
    trendWanted_ = false;
    if (hwnd) KillTimer(hwnd, kTrendTimerId);
}

// Takes a finished fit over on the window's thread, from the posted message or from
// settleTrends(). Joining first is cheap when the message brought it here: posting is the worker's
// last act.
void ChartForm::trendsFound() {
    if (trendWorker_.joinable()) trendWorker_.join();
    FoundTrends found;
    {
        const std::lock_guard<std::mutex> lock(foundMutex_);
        // settleTrends() may have taken the result before its message arrived; the message then
        // finds nothing and ends here.
        if (!found_.done) return;
        found = std::move(found_);
        found_ = {};
    }
    trendRunning_ = false;
    // A result from before forgetTrends() belongs to other lines and is dropped, but the worker
    // still counts as finished, so the next fit can start.
    if (found.generation == trendGeneration_) {
        // The pause before the next fit is derived from what this one cost.
        trendsDue_ = std::chrono::steady_clock::now() + monitor::liveTrendPeriod(found.cost);
        source_.takeTrends(found.entry, std::move(found.trends));
        // Lines that came after the figures were taken show no verdict until the next fit.
        if (source_.trendsKnown()) {
            // Only growth shown: the verdicts decide which lines are.
            plot_.invalidate();
            refreshLineList(false);
            chartView.update();
        }
    }
    // Another name of a file is fitted at once; rows that came meanwhile, when due.
    if (source_.state() == ChartSource::State::File) {
        // For a file this repeats, one job after another, until the source has no further job to
        // give.
        startTrends();
    } else if (trendWanted_) {
        trendWanted_ = false;
        trendsDue();
    }
}

// Waits until no fit is running. It has to loop because trendsFound() may start the next one; the
// window does not answer meanwhile.
void ChartForm::settleTrends() {
    while (trendRunning_) {
        if (trendWorker_.joinable()) trendWorker_.join();
        trendsFound();
    }
}

// Builds the rows again from the source, sorts them as the headings say and writes them to the
// list. With no lines the list becomes empty. `anew` also forgets which lines were unticked, as
// their numbers now mean others.
void ChartForm::refreshLineList(bool anew) {
    const monitor::ChartLines* lines = source_.lines();
    rows_ = lines ? monitor::lineRows(
                        *lines, [this](std::size_t i) { return source_.trendOf(i); },
                        ChartSource::kMostLines)
                  : std::vector<monitor::LineRow>{};
    if (anew) hidden_.clear();
    monitor::sortRows(rows_, order_);
    fillList();
}

void ChartForm::fillList() {
    // Inserting, ticking and selecting below all send LVN_ITEMCHANGED while the call runs;
    // onNotify() ignores them as long as this is set, so they are not taken for the user's clicks.
    filling_ = true;
    std::vector<std::size_t> lines;
    for (const monitor::LineRow& row : rows_) lines.push_back(row.line);
    auto setCell = [this](int at, std::size_t column, const std::wstring& text) {
        LVITEMW cell{};
        cell.iSubItem = int(column);
        cell.pszText = const_cast<wchar_t*>(text.c_str());
        SendMessageW(lstLines, LVM_SETITEMTEXTW, at, reinterpret_cast<LPARAM>(&cell));
    };
    if (lines == listedLines()) {
        // The same lines in the same order (a live row came): only the figures that changed are
        // written, so that nothing flickers and the ticks, the selection and the scrolling stay.
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            for (std::size_t c = 0; c < monitor::kLineColumnCount; ++c) {
                const std::wstring text = wide(rows_[r].text(static_cast<LineColumn>(c)));
                wchar_t shown[256] = {};
                ListView_GetItemText(lstLines, int(r), int(c), shown, 256);
                if (text != shown) setCell(int(r), c, text);
            }
        }
    } else {
        SendMessageW(lstLines, WM_SETREDRAW, FALSE, 0);
        // Read before the rows are deleted, which would reset it.
        const int top = ListView_GetTopIndex(lstLines);
        ListView_DeleteAllItems(lstLines);
        const std::size_t looks = monitor::kLineColours * monitor::kLineDashes;
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            const monitor::LineRow& row = rows_[r];
            std::wstring label = wide(row.text(LineColumn::Line));
            LVITEMW item{};
            item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
            item.iItem = int(r);
            item.pszText = label.data();
            item.iImage = int(row.line % looks);
            // The line's number stays with the item; ticks, selection and listedLines() find the
            // line through it when rows and lines are in different order.
            item.lParam = LPARAM(row.line);
            const int at =
                int(SendMessageW(lstLines, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
            for (std::size_t c = 1; c < monitor::kLineColumnCount; ++c)
                setCell(at, c, wide(row.text(static_cast<LineColumn>(c))));
            // Unticked lines are found in hidden_ again after a refill; a line past its end is
            // ticked.
            ListView_SetCheckState(lstLines, at, !(row.line < hidden_.size() && hidden_[row.line]));
            if (plot_.highlighted() == row.line)
                ListView_SetItemState(lstLines, at, LVIS_SELECTED | LVIS_FOCUSED,
                                      LVIS_SELECTED | LVIS_FOCUSED);
        }
        // Reordered or grown, the list shows the rows it was scrolled to: the last row first,
        // then the one that was on top, which puts that one on top again.
        if (top > 0 && top < int(rows_.size())) {
            ListView_EnsureVisible(lstLines, int(rows_.size()) - 1, FALSE);
            ListView_EnsureVisible(lstLines, top, FALSE);
        }
        // Turning redrawing on again does not paint what changed meanwhile, hence the invalidation
        // of the whole list.
        SendMessageW(lstLines, WM_SETREDRAW, TRUE, 0);
        InvalidateRect(lstLines, nullptr, TRUE);
    }
    // The heading of the column the rows are ordered by shows which way.
    HWND header = ListView_GetHeader(lstLines);
    for (int c = 0; c < int(monitor::kLineColumnCount); ++c) {
        HDITEMW heading{};
        heading.mask = HDI_FORMAT;
        // The format is read first, so that only the arrow bits change and the heading keeps its
        // alignment.
        Header_GetItem(header, c, &heading);
        heading.fmt &= ~(HDF_SORTUP | HDF_SORTDOWN);
        if (c == int(order_.column)) heading.fmt |= order_.descending ? HDF_SORTDOWN : HDF_SORTUP;
        Header_SetItem(header, c, &heading);
    }
    filling_ = false;
}

// Reads the numbers from the list itself, so the comparison in fillList() holds against what is
// really shown.
std::vector<std::size_t> ChartForm::listedLines() const {
    std::vector<std::size_t> lines;
    const int count = ListView_GetItemCount(lstLines);
    for (int i = 0; i < count; ++i) {
        LVITEMW item{};
        item.mask = LVIF_PARAM;
        item.iItem = i;
        ListView_GetItem(lstLines, &item);
        lines.push_back(std::size_t(item.lParam));
    }
    return lines;
}

// A column out of range is brought to the nearest one there is.
void ChartForm::sortBy(int column) {
    const LineColumn by =
        static_cast<LineColumn>(std::clamp(column, 0, int(monitor::kLineColumnCount) - 1));
    // The same heading again turns the order round; another orders by it, upward.
    order_ = by == order_.column ? monitor::LineOrder{by, !order_.descending}
                                 : monitor::LineOrder{by, false};
    // Back to the order of the lines first, so that the result depends on order_ alone and not on
    // the headings clicked earlier.
    std::sort(rows_.begin(), rows_.end(),
              [](const monitor::LineRow& a, const monitor::LineRow& b) { return a.line < b.line; });
    monitor::sortRows(rows_, order_);
    fillList();
}

// For changed ticks: the plot has to ask for its filter again, and a read-out could belong to a
// line that is no longer drawn. The list is not filtered, so an unticked line can be ticked again.
void ChartForm::refilter() {
    plot_.hideReadOut();
    plot_.invalidate();
    chartView.update();
}

// The folder of the file shown, or else that of the monitor window's record; empty without either.
std::wstring ChartForm::dialogFolder() const {
    const std::string path = source_.state() == ChartSource::State::File
                                 ? filePath_
                                 : (link_.recordFile ? link_.recordFile() : std::string());
    return path.empty() ? std::wstring() : wide(app::parentFolder(path));
}

void ChartForm::btnOpen_Click() {
    const std::wstring path = askRecordFile();
    if (!path.empty()) openRecord(utf8(path));
}

// Replaces the chart by a record file. On failure it shows the reason and returns false.
bool ChartForm::openRecord(const std::string& path) {
    try {
        // The lines take the chart's place only once the whole file has read: a file that
        // fails halfway leaves the chart as it was.
        ChartFlow::Opened opened = ChartFlow::openRecord(path, path, codeset);
        if (!opened.ok) {
            showMessage(wide(opened.error));
            return false;
        }
        // From here on the old chart is given up: its timer stops, and a fit still running for its
        // lines will be dropped.
        setTimer1(false);
        forgetTrends();
        source_.showFile(std::move(opened.file.names), std::move(opened.file.note),
                         opened.file.startedAt);
        filePath_ = path;
        // Read before the box is emptied, which loses the selection.
        const std::wstring chosen = chosenText();
        SendMessageW(cmbProcess, CB_RESETCONTENT, 0, 0);
        offered_.clear();
        int keep = 0;
        for (std::size_t k = 0; k < source_.fileNames().size(); ++k) {
            const std::string& name = source_.fileNames()[k].name();
            // The shown texts are compared, not the bytes, since a file may hold a name in another
            // encoding than the monitor window does. Without a match the first name is shown.
            if (wide(name) == chosen) keep = int(k);
            offer(name, wide(name), int(k));
        }
        SendMessageW(cmbProcess, CB_SETCURSEL, static_cast<WPARAM>(keep), 0);
        // Selecting in the box by message does not call nameChosen(), so the source is told here.
        source_.showEntry(std::size_t(keep));
        rebuild();
        setButtons();
        return true;
    } catch (const std::bad_alloc&) {
        // The monitor window may be recording: the program goes on without this chart.
        showMessage(wide(ChartFlow::outOfMemory(path)));
        return false;
    }
}

void ChartForm::btnImage_Click() {
    std::wstring path = askImageFile();
    if (path.empty()) return;
    const std::size_t slash = path.find_last_of(L"/\\");
    // The search starts at the last slash, so a dot in a folder's name does not count as an
    // extension.
    if (path.find(L'.', slash == std::wstring::npos ? 0 : slash) == std::wstring::npos)
        path += L".bmp";
    std::string error;
    if (!saveImage(utf8(path), error)) showMessage(wide(error));
}

// Draws title and plot into a bitmap in memory and writes it as a BMP file. On failure it returns
// false with the text to show in `error`, and leaves the showing to the caller.
bool ChartForm::saveImage(const std::string& path, std::string& error) {
    // The verdicts being found belong in the picture's plot.
    settleTrends();
    // The picture may not take the place of the very record it shows.
    if (source_.state() == ChartSource::State::File && app::samePath(path, filePath_)) {
        error = ChartFlow::pictureOverRecord(path);
        return false;
    }
    RECT view{};
    GetClientRect(chartView.hwnd, &view);
    // A bitmap needs at least one pixel each way, even if the plot's window has no area.
    const int width = std::max<int>(view.right, 1);
    const int plotHeight = std::max<int>(view.bottom, 1);
    // Which name, from where, since when, above the plot: the picture is read away from here.
    const bool recording = link_.recording && link_.recording->isRunning();
    const std::wstring title = wide(
        ChartFlow::pictureTitle(source_, recording, utf8(chosenText()), fileNameOf(filePath_)));
    PlotFonts fonts(dpi_);
    const int line = int(gdiPlotText(fonts.bold()).height);
    // The title's height with a margin above and below: a line of 16 at 96 dpi gives a band of 32,
    // and a plot of 332 a picture of 364.
    const int band = line + 2 * MulDiv(kMargin, int(dpi_), 96);
    const int height = plotHeight + band;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap || !bits) {
        error = "无法保存图片“" + path + "”：内存不足";
        if (bitmap) DeleteObject(bitmap);
        return false;
    }
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    const RECT all{0, 0, width, height};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, fonts.bold());
    RECT titleRect{MulDiv(kMargin, int(dpi_), 96), 0, width, band};
    DrawTextW(dc, title.c_str(), int(title.size()), &titleRect,
              DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
    // The plot as it is shown; the read-out is the pointer's and stays out of it.
    SetViewportOrgEx(dc, 0, band, nullptr);
    chartView.render(dc, width, plotHeight, false);
    SetViewportOrgEx(dc, 0, 0, nullptr);
    // GDI may still hold drawing back in its batch; it has to be carried out before the bits are
    // read directly.
    GdiFlush();
    // At 32 bits the rows have no padding, so the whole picture is copied in one piece, before the
    // bitmap that owns `bits` is deleted.
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    std::memcpy(pixels.data(), bits, pixels.size() * 4);
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bitmap);

    const monitor::SaveResult saved =
        monitor::writeRecordFile(path, bmpBytes(pixels, width, height));
    if (!saved.ok) {
        error = "无法保存图片“" + path + "”：" + saved.error;
        return false;
    }
    return true;
}

// Finds the form through the window's user data and passes the message on to handle().
LRESULT CALLBACK ChartForm::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<ChartForm*>(create->lpCreateParams);
        self->hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ChartForm*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE has set the pointer, WM_GETMINMAXINFO among them;
    // others could come after WM_NCDESTROY has cleared hwnd. Both get the default handling.
    if (!self || !self->hwnd) return DefWindowProcW(window, message, wParam, lParam);
    const LRESULT result = self->handle(message, wParam, lParam);
    // A chart opened for a monitor window goes with its window.
    if (message == WM_NCDESTROY && GetPropW(window, kChartProperty)) {
        RemovePropW(window, kChartProperty);
        delete self;
    }
    return result;
}

void ChartForm::onCommand(int id, int code, HWND control) {
    // Menus and accelerators send WM_COMMAND without a control.
    if (!control) return;
    if (code == CBN_SELCHANGE) {
        if (control == cmbProcess) nameChosen();
        if (control == cmbSpan) {
            const auto i = SendMessageW(cmbSpan, CB_GETCURSEL, 0, 0);
            const int seconds = int(SendMessageW(cmbSpan, CB_GETITEMDATA, WPARAM(i), 0));
            plot_.setRecent(ChartFlow::recentSpan(seconds));
            chartView.update();
        }
        return;
    }
    // A click sent to the window in the name of a disabled button has no effect.
    if (code != BN_CLICKED || !IsWindowEnabled(control)) return;
    switch (id) {
        case kStart:
            btnStart_Click();
            break;
        case kStop:
            btnStop_Click();
            break;
        case kOpen:
            btnOpen_Click();
            break;
        case kImage:
            btnImage_Click();
            break;
        case kMemory:
        case kPeak:
        case kThreads:
        case kGrowingOnly:
            // Nothing is passed on: lineFilter() reads the boxes when the plot asks.
            refilter();
            break;
        case kFromZero:
            plot_.setFromZero(checked(chkFromZero));
            chartView.update();
            break;
        case kLogScale:
            plot_.setLogScale(checked(chkLogScale));
            chartView.update();
            break;
        case kClock:
            plot_.setClockTime(checked(chkClock));
            chartView.update();
            break;
        case kSeeAll:
            // Every time there is, however it was narrowed.
            SendMessageW(cmbSpan, CB_SETCURSEL, 0, 0);
            plot_.setRecent(std::nullopt);
            plot_.seeAll();
            chartView.update();
            break;
    }
}

// Turns clicks in the list into sorting, hiding and highlighting.
LRESULT ChartForm::onNotify(const NMHDR& header) {
    if (header.hwndFrom != lstLines) return 0;
    if (header.code == LVN_COLUMNCLICK) {
        sortBy(reinterpret_cast<const NMLISTVIEW&>(header).iSubItem);
        return 0;
    }
    if (header.code != LVN_ITEMCHANGED || filling_) return 0;
    const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
    // An index of -1 stands for all items at once and names no line.
    if (!(change.uChanged & LVIF_STATE) || change.iItem < 0) return 0;
    const std::size_t line = std::size_t(change.lParam);
    // The state image is the tick: 1 off, 2 on; 0 before the list gives it one.
    const UINT before = (change.uOldState & LVIS_STATEIMAGEMASK) >> 12;
    const UINT after = (change.uNewState & LVIS_STATEIMAGEMASK) >> 12;
    // A tick changed only if there was one before: 0x1000 to 0x2000 reads as 1 to 2, while 0 to 2
    // is the list setting up a new item.
    if (before != 0 && after != 0 && before != after) {
        if (line >= hidden_.size()) hidden_.resize(line + 1, false);
        hidden_[line] = after == 1;
        refilter();
    }
    // Only a row newly selected moves the highlight; losing the selection leaves it where it is.
    if ((change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED)) {
        plot_.highlight(line);
        chartView.update();
    }
    return 0;
}

LRESULT ChartForm::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_NOTIFY:
            return onNotify(*reinterpret_cast<const NMHDR*>(lParam));
        case WM_TIMER:
            if (wParam == kTimer1Id) Timer1_Timer();
            if (wParam == kFollowTimerId) followRecording();
            if (wParam == kTrendTimerId) {
                // A window timer repeats until it is killed; this one is meant to fire once for
                // each wait.
                KillTimer(hwnd, kTrendTimerId);
                startTrends();
            }
            return 0;
        case kTrendsFound:
            trendsFound();
            return 0;
        case WM_SIZE:
            layout();
            return 0;
        case WM_SETFOCUS:
            // The plot takes the keys first: + and - zoom at once.
            SetFocus(chartView.hwnd);
            return 0;
        case WM_GETMINMAXINFO: {
            auto* limits = reinterpret_cast<MINMAXINFO*>(lParam);
            // Follows the resolution: 760 x 400 at 96 dpi becomes 1140 x 600 at 144.
            limits->ptMinTrackSize = {MulDiv(kLeastWidth, int(dpi_), 96),
                                      MulDiv(kLeastHeight, int(dpi_), 96)};
            return 0;
        }
        case WM_MOUSEWHEEL: {
            // The wheel zooms the plot under the pointer, whichever control has the focus.
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // The wheel's position is in screen coordinates, so it is held against the plot's
            // window rectangle and not its client area.
            RECT plot;
            GetWindowRect(chartView.hwnd, &plot);
            if (PtInRect(&plot, at)) return SendMessageW(chartView.hwnd, message, wParam, lParam);
            break;
        }
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // Set before the window is resized, because the resizing already runs layout() and
            // asks for the least size, and both scale by dpi_. The font follows in applyDpi().
            dpi_ = HIWORD(wParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            applyDpi(HIWORD(wParam));
            return 0;
        }
        case WM_CLOSE:
            // Closed, it keeps what it shows and follows, for the next "图表".
            ShowWindow(hwnd, SW_HIDE);
            return 0;
        case WM_DESTROY:
            KillTimer(hwnd, kTimer1Id);
            KillTimer(hwnd, kFollowTimerId);
            return 0;
        case WM_NCDESTROY: {
            HWND window = hwnd;
            // Cleared before the form may be deleted, so that the destructor does not destroy the
            // window a second time. The handle is kept aside for the default handling.
            hwnd = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

// Shows the chart of a monitor window, making it on the first call; later calls find the same one
// through the property. Returns null if the window could not be created.
ChartForm* openChart(Form2& form, procinfo::ProcessQuery* query) {
    auto* chart = static_cast<ChartForm*>(GetPropW(form.hwnd, kChartProperty));
    const bool first = chart == nullptr;
    if (first) {
        auto made = std::make_unique<ChartForm>();
        made->codeset = form.codeset;
        // Until the window has been created the unique_ptr owns the chart and deletes it on this
        // way out.
        if (!made->create(form.hwnd)) return nullptr;
        chart = made.release();
        // The window holds the chart from now on: it is deleted when its window goes, with the
        // monitor window that owns it.
        SetPropW(chart->hwnd, kChartProperty, chart);
        // Closing the chart only hides it, which keeps this pointer good while the monitor window
        // lives.
        SetPropW(form.hwnd, kChartProperty, chart);
        ChartLink link;
        link.query = query;
        link.recording = &form.recording();
        HWND chosen = form.lstProcessResult;
        HWND running = form.lstProcess;
        // The lists are read each time the names are wanted, so the chart offers what they hold
        // then. The chosen processes come first, and of equal names the first is the one kept.
        // Only handles are captured, valid as long as the monitor window.
        link.names = [chosen, running] {
            std::vector<OfferedName> names;
            for (HWND list : {chosen, running}) {
                const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
                for (int i = 0; i < count; ++i)
                    names.push_back({listName(list, i), listText(list, i)});
            }
            return names;
        };
        // The chart's dialogs start beside the record the window saves.
        HWND fileName = form.txtFileName;
        link.recordFile = [fileName] {
            return monitor::recordFilePath(utf8(windowText(fileName)), app::executableFolder());
        };
        chart->setMonitor(std::move(link));
        // Beside the monitor window, not over it, where the screen has room; never larger than
        // the screen's free area.
        RECT owner;
        GetWindowRect(form.hwnd, &owner);
        RECT mine;
        GetWindowRect(chart->hwnd, &mine);
        MONITORINFO screen{sizeof screen, {}, {}, 0};
        GetMonitorInfoW(MonitorFromWindow(form.hwnd, MONITOR_DEFAULTTONEAREST), &screen);
        // Works from the size create() gave the window; the gap is scaled by the monitor window's
        // resolution.
        const monitor::WindowBox box = monitor::besideWindow(
            boxOf(owner), mine.right - mine.left, mine.bottom - mine.top, boxOf(screen.rcWork),
            MulDiv(monitor::kBesideGap, int(GetDpiForWindow(form.hwnd)), 96));
        SetWindowPos(chart->hwnd, nullptr, box.left, box.top, box.width, box.height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ShowWindow(chart->hwnd, SW_SHOW);
    SetForegroundWindow(chart->hwnd);
    const std::optional<std::size_t> entry = monitor::MonitorFlow::chartEntry(
        int(SendMessageW(form.lstProcessResult, LB_GETCURSEL, 0, 0)),
        std::size_t(SendMessageW(form.lstProcessResult, LB_GETCOUNT, 0, 0)));
    const std::string name = entry ? listName(form.lstProcessResult, int(*entry)) : std::string();
    // Opened again without a name, it keeps what it shows.
    if (first || !name.empty()) chart->chooseName(name);
    return chart;
}

}  // namespace win32
