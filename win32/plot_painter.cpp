/*
 * Draws a laid-out chart with GDI and turns mouse and key input on a child window into calls on
 * plot_. The input handlers change the plot or the drag state and invalidate the window; WM_PAINT
 * then goes through paint, render and paintScene. Positions and times are converted by a scene
 * asked for anew, so they fit the current size and view. The scene is laid out with text measured
 * in the plain font, so setDpi must have run before the first layout, which create() sees to.
 */
#include "win32/plot_painter.h"

#include <windowsx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "win32/controls.h"
#include "win32/dpi.h"

namespace win32 {
namespace {

using monitor::LineDash;
using monitor::PlotPanel;
using monitor::PlotRect;
using monitor::PlotScene;

constexpr const wchar_t* kWindowClass = L"TessvanePlot";
// As the core lays the scene out: between a label and what it labels, and around everything.
constexpr double kGap = 4;
constexpr double kMargin = 6;
// The read-out's box, in pixels at 96 dpi: beside the cursor, its rows a line of text high.
constexpr double kBoxOffset = 12;
// Scaled by the fonts' scale when drawn: at 144 dpi the factor is 1.5, which makes this 9 pixels
// and the swatch 15.
constexpr double kBoxPad = 6;
constexpr double kSwatch = 10;
// A drag of a few pixels is a click, which zooms nothing.
constexpr int kLeastDrag = 4;
// A notch of the wheel narrows the span to four fifths.
constexpr double kWheelFactor = 0.8;

const COLORREF kBackground = RGB(0xff, 0xff, 0xff);
const COLORREF kFrame = RGB(0xa0, 0xa0, 0xa0);
const COLORREF kGrid = RGB(0xe2, 0xe2, 0xe2);
const COLORREF kMinorGrid = RGB(0xf2, 0xf2, 0xf2);
const COLORREF kText = RGB(0x20, 0x20, 0x20);
const COLORREF kAxisTitle = RGB(0x40, 0x40, 0x40);
const COLORREF kCursor = RGB(0x50, 0x50, 0x50);
const COLORREF kBoxFrame = RGB(0x90, 0x90, 0x90);

// The scene's colours have red in the high byte, a COLORREF has it in the low one: 0x112233
// becomes 0x332211.
COLORREF colourOf(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Rounds to the nearest pixel, halves away from zero (2.5 gives 3). As all drawing rounds here,
// shapes that share a coordinate meet on the same pixel.
int px(double v) {
    return static_cast<int>(std::lround(v));
}

// Measures in the font now selected in the DC, so select the right one first. If the call fails
// the size stays 0 by 0.
SIZE extent(HDC dc, const std::wstring& text) {
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    return size;
}

int lineHeightOf(HDC dc) {
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    // At least 1, even if the metrics could not be read, so that rows have a height and it can be
    // divided by.
    return std::max<int>(metrics.tmHeight, 1);
}

// DT_VCENTER works only together with DT_SINGLELINE. DT_NOPREFIX prints an ampersand as it is, and
// DT_NOCLIP lets a text larger than its box be drawn whole.
void print(HDC dc, double left, double top, double right, double bottom, const std::wstring& text,
           UINT flags) {
    RECT r{px(left), px(top), px(right), px(bottom)};
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r,
              flags | DT_SINGLELINE | DT_NOPREFIX | DT_NOCLIP);
}

// A pen and what it replaced in the DC, put back when it goes.
class Pen {
  public:
    Pen(HDC dc, HPEN pen) : dc_(dc), pen_(pen), old_(SelectObject(dc, pen)) {}
    // The old pen goes back first, because GDI does not delete a pen that is still selected in a
    // DC. Keep a Pen in a scope that ends before the DC does.
    ~Pen() {
        SelectObject(dc_, old_);
        DeleteObject(pen_);
    }
    Pen(const Pen&) = delete;
    Pen& operator=(const Pen&) = delete;

  private:
    HDC dc_;
    HPEN pen_;
    HGDIOBJ old_;
};

void line(HDC dc, double x1, double y1, double x2, double y2) {
    MoveToEx(dc, px(x1), px(y1), nullptr);
    LineTo(dc, px(x2), px(y2));
}

void horizontalLines(HDC dc, const PlotRect& plot, const std::vector<double>& ys, COLORREF colour) {
    Pen pen(dc, CreatePen(PS_SOLID, 1, colour));
    // LineTo leaves out its last pixel: one past the right edge reaches it.
    for (double y : ys) line(dc, plot.left, y, plot.right() + 1, y);
}

// A stroke's pen: its colour, its width in pixels and its dash, with flat ends so that the
// dashes of neighbouring lines stay apart.
HPEN strokePen(const monitor::PlotStroke& stroke) {
    LOGBRUSH brush{BS_SOLID, colourOf(stroke.style.rgb), 0};
    DWORD style = PS_SOLID;
    if (stroke.style.dash == LineDash::Dash) style = PS_DASH;
    if (stroke.style.dash == LineDash::Dot) style = PS_DOT;
    const DWORD ends =
        style == PS_SOLID ? PS_ENDCAP_ROUND | PS_JOIN_ROUND : PS_ENDCAP_FLAT | PS_JOIN_ROUND;
    // A geometric pen keeps its dashes at any width, while the dashed styles of CreatePen hold for
    // one pixel only. Widths are rounded and never below 1: 0.3 gives 1, 2.6 gives 3.
    return ExtCreatePen(PS_GEOMETRIC | style | ends,
                        static_cast<DWORD>(std::max(1L, std::lround(stroke.width))), &brush, 0,
                        nullptr);
}

void paintStrokes(HDC dc, const PlotRect& plot, const std::vector<monitor::PlotStroke>& strokes) {
    // The saved state brings back the old clip region at the end; otherwise this panel's clip
    // would cut off whatever is painted next.
    const int saved = SaveDC(dc);
    // Within the plot, with a pixel for a line along its frame.
    IntersectClipRect(dc, px(plot.left), px(plot.top) - 1, px(plot.right()) + 2,
                      px(plot.bottom()) + 2);
    std::vector<POINT> points;
    for (const monitor::PlotStroke& stroke : strokes) {
        // Nothing to draw, and the code below relies on there being a first point.
        if (stroke.points.empty()) continue;
        points.resize(stroke.points.size());
        for (std::size_t k = 0; k < stroke.points.size(); ++k)
            points[k] = {px(stroke.points[k].x), px(stroke.points[k].y)};
        if (points.size() == 1) {
            // One sample: a dot as wide as the line.
            const int half = std::max(1, px(stroke.width / 2));
            // FillRect leaves out the right and bottom edges, so a half of 2 fills 4 pixels a
            // side, from x - 2 to x + 1. The smallest dot is 2 by 2.
            const RECT dot{points[0].x - half, points[0].y - half, points[0].x + half,
                           points[0].y + half};
            HBRUSH brush = CreateSolidBrush(colourOf(stroke.style.rgb));
            FillRect(dc, &dot, brush);
            DeleteObject(brush);
            continue;
        }
        Pen pen(dc, strokePen(stroke));
        Polyline(dc, points.data(), static_cast<int>(points.size()));
    }
    RestoreDC(dc, saved);
}

// Paints from back to front: minor grid, value grid, time grid, frame, then the words, so that
// each covers what came before. The data lines are not drawn here; paintScene adds them once the
// panel is done.
void paintPanel(HDC dc, const PlotScene& scene, const PlotPanel& panel, const PlotFonts& fonts,
                double lineHeight) {
    const PlotRect& plot = panel.plot;
    horizontalLines(dc, plot, panel.minorGrid, kMinorGrid);
    // The main grid lines stand exactly where the value labels are, so the two cannot drift apart.
    std::vector<double> ys;
    for (const monitor::PlotLabel& label : panel.valueLabels) ys.push_back(label.at);
    horizontalLines(dc, plot, ys, kGrid);
    {
        // The times come from the scene, not the panel, so the vertical lines run at the same
        // places through every panel.
        Pen pen(dc, CreatePen(PS_SOLID, 1, kGrid));
        for (const monitor::PlotLabel& label : scene.timeLabels)
            line(dc, label.at, plot.top, label.at, plot.bottom() + 1);
    }
    {
        Pen pen(dc, CreatePen(PS_SOLID, 1, kFrame));
        // Rectangle fills its inside with the current brush; the empty brush keeps the grid lines
        // just drawn.
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(NULL_BRUSH));
        Rectangle(dc, px(plot.left), px(plot.top), px(plot.right()) + 1, px(plot.bottom()) + 1);
        SelectObject(dc, oldBrush);
    }

    // The values left of the plot, each beside its grid line.
    SetTextColor(dc, kText);
    for (const monitor::PlotLabel& label : panel.valueLabels)
        print(dc, 0, label.at - lineHeight / 2, plot.left - kGap, label.at + lineHeight / 2,
              wide(label.text), DT_RIGHT | DT_VCENTER);

    // The axis's title reads upward at the left edge, centred on the plot: a font turned a
    // quarter left prints from its start point upward, its glyphs to the right of it.
    {
        const std::wstring title = wide(panel.axisTitle);
        HGDIOBJ old = SelectObject(dc, fonts.upward());
        // GDI measures a turned font as if it were level, so cx is the length along the text,
        // which here runs upward. With the middle at 200 and a length of 100, the title starts at
        // 250 and ends at 150.
        const SIZE size = extent(dc, title);
        SetTextColor(dc, kAxisTitle);
        const double middle = plot.top + plot.height / 2;
        TextOutW(dc, px(kMargin), px(middle + size.cx / 2.0), title.c_str(),
                 static_cast<int>(title.size()));
        SelectObject(dc, old);
    }

    if (panel.timeLabels) {
        SetTextColor(dc, kText);
        const double top = plot.bottom() + kGap;
        for (const monitor::PlotLabel& label : scene.timeLabels) {
            const std::wstring text = wide(label.text);
            const double width = extent(dc, text).cx + 2;
            // Centres the label on its line but keeps it within the scene: 40 wide at 10 would
            // start at -10 and is moved to 0. The inner maximum keeps the upper bound from falling
            // below the lower one, which std::clamp does not allow.
            const double left =
                std::clamp(label.at - width / 2, 0.0, std::max(scene.width - width, 0.0));
            print(dc, left, top, left + width, top + lineHeight, text, DT_CENTER | DT_VCENTER);
        }
        SetTextColor(dc, kAxisTitle);
        // The axis title takes the line below the labels, so a panel with time labels needs two
        // lines of room under its plot.
        print(dc, plot.left, top + lineHeight, plot.right(), top + 2 * lineHeight,
              wide(scene.timeTitle), DT_CENTER | DT_VCENTER);
    }
}

// The cursor line is drawn even when the box has no heading; the box then is left out. The box is
// measured in a first pass and painted in a second, because its frame and fill must lie under the
// text.
void paintReadOut(HDC dc, const PlotScene& scene, const PlotFonts& fonts,
                  const monitor::PlotReadOutBox& box) {
    if (!scene.cursor) return;
    const monitor::PlotCursor& cursor = *scene.cursor;
    {
        Pen pen(dc, CreatePen(PS_DASH, 1, kCursor));
        line(dc, cursor.x, cursor.top, cursor.x, cursor.bottom);
    }
    if (box.heading.empty()) return;
    const double scale = fonts.scale();
    const double pad = kBoxPad * scale;
    const double swatch = kSwatch * scale;
    const double indent = swatch + pad;

    // The font found here is the one put back at the end; the fonts selected in between are all
    // from the same set and need no remembering.
    HGDIOBJ old = SelectObject(dc, fonts.bold());
    const int boldHeight = lineHeightOf(dc);
    const std::wstring heading = wide(box.heading);
    double width = extent(dc, heading).cx;
    std::vector<std::wstring> rows;
    for (const monitor::PlotReadOutRow& row : box.rows) {
        rows.push_back(wide(row.text));
        // Each row is measured in the font it will be printed in, as bold text is wider. The
        // indent counts too, since a row's text starts after its swatch.
        SelectObject(dc, row.bold ? fonts.bold() : fonts.plain());
        width = std::max(width, indent + extent(dc, rows.back()).cx);
    }
    SelectObject(dc, fonts.plain());
    const int plainHeight = lineHeightOf(dc);
    const std::wstring more = wide(box.more);
    if (!more.empty()) width = std::max(width, double(extent(dc, more).cx));
    // All rows share the height of the taller font, so plain and bold ones are evenly spaced.
    const double lineHeight = std::max(boldHeight, plainHeight);
    // The heading, the rows and, if there is one, the closing line. With 3 rows, no closing line,
    // a line height of 16 and a pad of 6, the box is 4 * 16 + 12 = 76 high.
    const double count = 1 + double(rows.size()) + (more.empty() ? 0 : 1);
    const double boxWidth = std::ceil(width) + 2 * pad + 2;
    const double boxHeight = count * lineHeight + 2 * pad;
    // Right of the cursor, or left of it where the plot ends first.
    double left = cursor.x + kBoxOffset * scale;
    // At scale 1 with the cursor at 300, a box 120 wide would end at 432. In a scene 400 wide it
    // therefore goes to the left, from 300 - 12 - 120 = 168, and never starts before 0.
    if (left + boxWidth > scene.width)
        left = std::max(0.0, cursor.x - kBoxOffset * scale - boxWidth);
    const double top = std::floor(cursor.top);
    left = std::floor(left);
    // Opaque, so that the lines under it do not cross its text.
    {
        Pen pen(dc, CreatePen(PS_SOLID, 1, kBoxFrame));
        HGDIOBJ oldBrush = SelectObject(dc, GetStockObject(WHITE_BRUSH));
        Rectangle(dc, px(left), px(top), px(left + boxWidth) + 1, px(top + boxHeight) + 1);
        SelectObject(dc, oldBrush);
    }
    SetTextColor(dc, kText);
    const double x = left + pad;
    double y = top + pad;
    SelectObject(dc, fonts.bold());
    print(dc, x, y, left + boxWidth, y + lineHeight, heading, DT_LEFT | DT_VCENTER);
    y += lineHeight;
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // The swatch is centred in its row: 10 high in a line of 16, it runs from y + 3 to y + 13.
        const RECT patch{px(x), px(y + (lineHeight - swatch) / 2), px(x + swatch),
                         px(y + (lineHeight + swatch) / 2)};
        HBRUSH brush = CreateSolidBrush(colourOf(box.rows[k].style.rgb));
        FillRect(dc, &patch, brush);
        DeleteObject(brush);
        SelectObject(dc, box.rows[k].bold ? fonts.bold() : fonts.plain());
        print(dc, x + indent, y, left + boxWidth, y + lineHeight, rows[k], DT_LEFT | DT_VCENTER);
        y += lineHeight;
    }
    if (!more.empty()) {
        SelectObject(dc, fonts.plain());
        print(dc, x, y, left + boxWidth, y + lineHeight, more, DT_LEFT | DT_VCENTER);
    }
    SelectObject(dc, old);
}

// Gives the description of the font rather than a font, so that the bold and the turned one can be
// derived from it. If the system metrics cannot be read, the stock GUI font is described instead.
LOGFONTW messageFontAt(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof metrics;
    LOGFONTW font{};
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0, dpi)) {
        font = metrics.lfMessageFont;
    } else {
        GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font);
    }
    return font;
}

}  // namespace

PlotFonts::PlotFonts(UINT dpi) : PlotFonts(dpi, messageFontAt(dpi)) {}

// The scale is 1 at 96 dpi and 1.5 at 144. The three fonts differ from one description in weight
// or direction alone, so they go together in face and size.
PlotFonts::PlotFonts(UINT dpi, LOGFONTW font) : scale_(dpi / 96.0) {
    // The plot's words are Chinese. Asked for by that character set, the mapper passes over a
    // message font that would print them as boxes for one with their glyphs: Wine, having no
    // Chinese fonts of its own, stands a Latin face (Liberation Sans, DejaVu Sans) in for
    // "MS Shell Dlg".
    font.lfCharSet = GB2312_CHARSET;
    plain_ = CreateFontIndirectW(&font);
    LOGFONTW bold = font;
    bold.lfWeight = FW_BOLD;
    bold_ = CreateFontIndirectW(&bold);
    // A quarter turn left, in tenths of a degree: the glyphs turn with the line.
    LOGFONTW upward = font;
    upward.lfEscapement = 900;
    // In GDI's default graphics mode the angle of the glyphs and that of the line must be equal.
    upward.lfOrientation = 900;
    upward_ = CreateFontIndirectW(&upward);
}

PlotFonts::~PlotFonts() {
    // A font that could not be created is null and is passed over.
    for (HFONT font : {plain_, bold_, upward_})
        if (font) DeleteObject(font);
}

// Gives the layout a way to measure text without a window. The font stays the caller's and must
// live as long as the result is used, because it remains selected in the measuring DC.
monitor::PlotText gdiPlotText(HFONT font) {
    HDC made = CreateCompatibleDC(nullptr);
    SelectObject(made, font);
    // A std::function may be copied, so the copies share the DC, and the last one to go deletes
    // it.
    std::shared_ptr<std::remove_pointer_t<HDC>> dc(made, [](HDC d) { DeleteDC(d); });
    monitor::PlotText text;
    text.height = lineHeightOf(made);
    text.width = [dc](std::string_view utf8Text) {
        return double(extent(dc.get(), wide(utf8Text)).cx);
    };
    return text;
}

void paintScene(HDC dc, const PlotScene& scene, const PlotFonts& fonts,
                const monitor::PlotReadOutBox* box) {
    const RECT all{0, 0, px(scene.width), px(scene.height)};
    HBRUSH background = CreateSolidBrush(kBackground);
    FillRect(dc, &all, background);
    DeleteObject(background);
    // Text is printed without a background of its own, so the grid stays visible around the
    // letters.
    const int oldMode = SetBkMode(dc, TRANSPARENT);
    HGDIOBJ oldFont = SelectObject(dc, fonts.plain());
    const double lineHeight = lineHeightOf(dc);

    SetTextColor(dc, kText);
    for (std::size_t k = 0; k < scene.title.size(); ++k) {
        const double top = scene.titleRect.top + double(k) * lineHeight;
        print(dc, scene.titleRect.left, top, scene.titleRect.right(), top + lineHeight,
              wide(scene.title[k]), DT_LEFT | DT_VCENTER);
    }
    for (std::size_t p = 0; p < scene.panels.size(); ++p) {
        paintPanel(dc, scene, scene.panels[p], fonts, lineHeight);
        // Strokes are matched to panels by index; a panel with no entry is drawn with its grid
        // only. Coming after the panel, the lines lie over its grid.
        if (p < scene.strokes.size()) paintStrokes(dc, scene.panels[p].plot, scene.strokes[p]);
    }
    // Last of all, so that the read-out lies over every panel.
    if (box) paintReadOut(dc, scene, fonts, *box);
    SelectObject(dc, oldFont);
    SetBkMode(dc, oldMode);
}

PlotView::PlotView(monitor::ChartPlot& plot) : plot_(plot) {}

PlotView::~PlotView() {
    // When the parent was destroyed first, WM_NCDESTROY has already cleared hwnd and nothing is
    // left to do.
    if (hwnd) DestroyWindow(hwnd);
}

bool PlotView::create(HWND parent, int id) {
    static const ATOM registered = [] {
        WNDCLASSEXW windowClass{};
        windowClass.cbSize = sizeof windowClass;
        // Double-clicks show all; every pixel is painted, so no background is erased.
        windowClass.style = CS_DBLCLKS;
        windowClass.lpfnWndProc = windowProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.hCursor = LoadCursorW(nullptr, IDC_CROSS);
        windowClass.lpszClassName = kWindowClass;
        return RegisterClassExW(&windowClass);
    }();
    if (!registered) return false;
    // The result is not needed: windowProc stores the handle at WM_NCCREATE, and hwnd is tested
    // below. The window starts with no size, so the parent has to place it.
    CreateWindowExW(0, kWindowClass, L"", WS_CHILD | WS_VISIBLE | WS_TABSTOP, 0, 0, 0, 0, parent,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr),
                    this);
    if (!hwnd) return false;
    // Makes the fonts and the text measure, without which nothing can be laid out or painted.
    setDpi(GetDpiForWindow(parent));
    return true;
}

// The order matters: the new fonts first, then the measure made from the plain one, and only then
// is the old layout dropped, so that the next one uses the new measure.
void PlotView::setDpi(UINT dpi) {
    fonts_.reset();
    fonts_.emplace(dpi);
    text_ = gdiPlotText(fonts_->plain());
    lineHeight_ = text_.height;
    // The labels' room changed with the font.
    plot_.invalidate();
    update();
}

SIZE PlotView::size() const {
    RECT client{};
    if (hwnd) GetClientRect(hwnd, &client);
    // A client rectangle starts at 0, 0, so its right and bottom are the size; without a window
    // both are 0.
    return {client.right, client.bottom};
}

const monitor::PlotScene& PlotView::scene() {
    const SIZE s = size();
    return plot_.layout(s.cx, s.cy, text_);
}

monitor::PlotReadOutBox PlotView::readOutBox() const {
    // As many rows as the plot has room for; the rest are counted.
    const double lines = std::max(lineHeight_, 1.0);
    // With a client height of 440 and a line height of 16 this gives (440 - 40) / 16 = 25, less 2,
    // so 23 rows. A small or empty window still asks for 3.
    return plot_.readOutBox(
        static_cast<std::size_t>(std::max(3, int((size().cy - 40) / lines) - 2)));
}

// Draws to any DC at the size given, which need not be the window's. The plot is then laid out for
// that size until scene() is called again.
void PlotView::render(HDC dc, int width, int height, bool withReadOut) {
    const monitor::PlotScene& laid = plot_.layout(width, height, text_);
    const monitor::PlotReadOutBox box = withReadOut ? readOutBox() : monitor::PlotReadOutBox{};
    paintScene(dc, laid, *fonts_, withReadOut ? &box : nullptr);
    // DrawFocusRect inverts pixels, so drawing it twice would remove it. Here it goes once onto a
    // freshly painted picture, and no earlier band has to be undone.
    if (band_) DrawFocusRect(dc, &*band_);
}

void PlotView::update() {
    if (hwnd) InvalidateRect(hwnd, nullptr, FALSE);
}

void PlotView::paint() {
    PAINTSTRUCT paintInfo;
    HDC dc = BeginPaint(hwnd, &paintInfo);
    const SIZE s = size();
    // An empty window needs no bitmap, but BeginPaint and EndPaint must run even so: they mark the
    // window as painted, and without them WM_PAINT would keep coming.
    if (s.cx > 0 && s.cy > 0) {
        // Drawn whole off the screen, then copied: nothing flickers as the pointer moves.
        HDC memory = CreateCompatibleDC(dc);
        // Made to match the window's DC; a new memory DC holds a monochrome bitmap, and one made
        // to match that would have no colours.
        HBITMAP bitmap = CreateCompatibleBitmap(dc, s.cx, s.cy);
        HGDIOBJ old = SelectObject(memory, bitmap);
        render(memory, s.cx, s.cy);
        BitBlt(dc, 0, 0, s.cx, s.cy, memory, 0, 0, SRCCOPY);
        // The bitmap has to leave the DC before it can be deleted.
        SelectObject(memory, old);
        DeleteObject(bitmap);
        DeleteDC(memory);
    }
    EndPaint(hwnd, &paintInfo);
}

// A move does one of three things: with no drag it moves the read-out, in a panning drag it shifts
// the view, and in any other drag it stretches the band.
void PlotView::mouseMoved(int x, int y, WPARAM) {
    // Windows reports the pointer leaving once per request, so pointerLeft clears the flag and the
    // next move asks again.
    if (!tracking_) {
        TRACKMOUSEEVENT track{sizeof track, TME_LEAVE, hwnd, 0};
        tracking_ = TrackMouseEvent(&track) != FALSE;
    }
    if (!dragFrom_) {
        // Brings the layout up to the current size before the pointer's pixels are looked up.
        scene();
        plot_.pointAt(x, y);
        update();
        return;
    }
    if (dragPans_) {
        // The time under the pointer stays under it.
        const double at = scene().timeAt(x);
        // If 10 was under the pointer and 12 is there now, the view moves by -2.
        plot_.panBy(dragLastTime_ - at);
        // Read again from the moved view, so the next step starts from what is really under the
        // pointer, even if the plot moved less than asked.
        dragLastTime_ = scene().timeAt(x);
        update();
        return;
    }
    const monitor::PlotScene& laid = scene();
    if (laid.panels.empty()) return;
    // The band runs from the top of the first panel to the bottom of the last. Taking the smaller
    // and the larger x lets the drag go either way, and the added pixel keeps the band visible
    // before the pointer has moved.
    band_ = RECT{std::min<int>(dragFrom_->x, x), px(laid.panels.front().plot.top),
                 std::max<int>(dragFrom_->x, x) + 1, px(laid.panels.back().plot.bottom()) + 1};
    update();
}

void PlotView::pointerLeft() {
    tracking_ = false;
    // The start of a drag has hidden the read-out already, so there is nothing to repaint.
    if (dragFrom_ || !plot_.readOut()) return;
    plot_.hideReadOut();
    update();
}

// False for a key that is not the plot's, which then goes on to the default procedure.
bool PlotView::key(WPARAM virtualKey) {
    using Key = monitor::ChartPlot::Key;
    Key pressed;
    switch (virtualKey) {
        case VK_ADD:
        case VK_OEM_PLUS:
            pressed = Key::ZoomIn;
            break;
        case VK_SUBTRACT:
        case VK_OEM_MINUS:
            pressed = Key::ZoomOut;
            break;
        case VK_LEFT:
            pressed = Key::Left;
            break;
        case VK_RIGHT:
            pressed = Key::Right;
            break;
        case VK_HOME:
        case '0':
        case VK_NUMPAD0:
            pressed = Key::Home;
            break;
        default:
            return false;
    }
    plot_.press(pressed);
    update();
    return true;
}

LRESULT CALLBACK PlotView::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        auto* self = static_cast<PlotView*>(create->lpCreateParams);
        // Set at the first chance, so that the rest of the messages sent during creation reach
        // handle(); create() relies on it as well.
        self->hwnd = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<PlotView*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->hwnd) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT PlotView::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_PAINT:
            paint();
            return 0;
        case WM_ERASEBKGND:
            // Tells Windows that the background is done; erasing it would flicker before the copy.
            return 1;
        case WM_SIZE:
            // The read-out was for the old size's pixels.
            plot_.hideReadOut();
            band_.reset();
            update();
            return 0;
        case WM_GETDLGCODE:
            // Keeps the arrows and characters from the dialog manager, which would use them to
            // move the focus. Tab is not claimed, so it still leaves the plot.
            return DLGC_WANTARROWS | DLGC_WANTCHARS;
        case WM_MOUSEWHEEL: {
            POINT at{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            // Wheel messages give screen coordinates, unlike the other mouse messages here.
            ScreenToClient(hwnd, &at);
            const double notches = GET_WHEEL_DELTA_WPARAM(wParam) / double(WHEEL_DELTA);
            if (notches == 0) return 0;
            // The factors multiply: two notches in give 0.64, one notch out gives 1.25, and a fine
            // wheel that reports half a notch gives about 0.89. The time under the pointer is the
            // centre of the zoom.
            plot_.zoomBy(std::pow(kWheelFactor, notches), scene().timeAt(at.x));
            update();
            return 0;
        }
        case WM_LBUTTONDOWN:
        case WM_MBUTTONDOWN: {
            SetFocus(hwnd);
            // The capture brings the moves and the release here even when the pointer leaves the
            // window.
            SetCapture(hwnd);
            dragFrom_ = POINT{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
            dragPans_ = message == WM_MBUTTONDOWN || (wParam & MK_SHIFT) != 0;
            dragLastTime_ = scene().timeAt(dragFrom_->x);
            plot_.hideReadOut();
            update();
            return 0;
        }
        case WM_MOUSEMOVE:
            mouseMoved(GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam), wParam);
            return 0;
        case WM_LBUTTONUP:
        case WM_MBUTTONUP: {
            if (!dragFrom_) return 0;
            // Copied and cleared before the capture is released, because ReleaseCapture sends
            // WM_CAPTURECHANGED at once; that case then finds no drag to drop.
            const POINT from = *dragFrom_;
            const bool pans = dragPans_;
            dragFrom_.reset();
            band_.reset();
            if (GetCapture() == hwnd) ReleaseCapture();
            const int x = GET_X_LPARAM(lParam);
            // A move of 4 pixels is still a click, one of 5 zooms. The times are passed in the
            // order of the drag, so after a drag to the left the later one comes first.
            if (!pans && std::abs(x - from.x) > kLeastDrag) {
                const monitor::PlotScene& laid = scene();
                plot_.zoomTo(laid.timeAt(from.x), laid.timeAt(x));
            }
            update();
            return 0;
        }
        case WM_CAPTURECHANGED:
            // Another window took the capture in the middle of a drag: the drag is dropped and
            // nothing is zoomed.
            if (reinterpret_cast<HWND>(lParam) != hwnd && dragFrom_) {
                dragFrom_.reset();
                band_.reset();
                update();
            }
            return 0;
        case WM_LBUTTONDBLCLK:
            // This message stands in for the second button press, so no drag is begun, and the
            // release that follows finds none and does nothing.
            dragFrom_.reset();
            band_.reset();
            plot_.seeAll();
            update();
            return 0;
        case WM_MOUSELEAVE:
            pointerLeft();
            return 0;
        case WM_KEYDOWN:
            if (key(wParam)) return 0;
            break;
        case WM_SETFOCUS:
        case WM_KILLFOCUS:
            update();
            return 0;
        case WM_NCDESTROY: {
            // Cleared so that the destructor leaves the window alone; the copy is for the default
            // procedure, which still needs the handle.
            HWND window = hwnd;
            hwnd = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace win32
