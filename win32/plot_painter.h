#pragma once

#include <windows.h>

#include <cstddef>
#include <optional>

#include "monitor/chart_plot.h"

namespace win32 {

// The fonts a plot prints in at one DPI: its words, the read-out's bold rows, and the value
// axes' titles, which read upward.
class PlotFonts {
  public:
    // From the system's message font at `dpi`, or from `font` given for that DPI.
    explicit PlotFonts(UINT dpi);
    PlotFonts(UINT dpi, LOGFONTW font);
    ~PlotFonts();
    PlotFonts(const PlotFonts&) = delete;
    PlotFonts& operator=(const PlotFonts&) = delete;

    HFONT plain() const { return plain_; }
    HFONT bold() const { return bold_; }
    HFONT upward() const { return upward_; }
    // Pixels of the scene per pixel at 96 dpi, for the read-out box's paddings.
    double scale() const { return scale_; }

  private:
    HFONT plain_ = nullptr;
    HFONT bold_ = nullptr;
    HFONT upward_ = nullptr;
    double scale_ = 1;
};

// How GDI measures the plot's words in `font`, through a DC of its own that lives as long as
// the result.
monitor::PlotText gdiPlotText(HFONT font);

// Paints a scene with GDI onto `dc` at its origin: titles, grid, labels, the strokes clipped
// to their plots, and, when `box` is given, the read-out's cursor and box.
void paintScene(HDC dc, const monitor::PlotScene& scene, const PlotFonts& fonts,
                const monitor::PlotReadOutBox* box);

// The plot of a chart as a child window: it paints the plot's scene double-buffered, and passes
// the wheel, drags, double-clicks, the pointer and the keys back to the plot.
class PlotView {
  public:
    explicit PlotView(monitor::ChartPlot& plot);
    ~PlotView();
    PlotView(const PlotView&) = delete;
    PlotView& operator=(const PlotView&) = delete;

    // Creates the child window of `parent`, with `id`.
    bool create(HWND parent, int id);
    // The fonts follow the parent's DPI.
    void setDpi(UINT dpi);

    // The scene laid out for the window's size.
    const monitor::PlotScene& scene();
    // Paints what the window shows into `dc`, `width` x `height` pixels, read-out included.
    void render(HDC dc, int width, int height, bool withReadOut = true);
    // The read-out's box as it is painted now: as many rows as the height has room for.
    monitor::PlotReadOutBox readOutBox() const;
    // Redraws after a change of the plot.
    void update();

    HWND hwnd = nullptr;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void paint();
    void mouseMoved(int x, int y, WPARAM keys);
    void pointerLeft();
    bool key(WPARAM virtualKey);
    SIZE size() const;

    monitor::ChartPlot& plot_;
    std::optional<PlotFonts> fonts_;
    monitor::PlotText text_;
    double lineHeight_ = 14;
    // A drag: where it began, and whether it pans (else it zooms into the band).
    std::optional<POINT> dragFrom_;
    bool dragPans_ = false;
    double dragLastTime_ = 0;
    std::optional<RECT> band_;
    bool tracking_ = false;  // the pointer's leaving is asked for
};

}  // namespace win32
