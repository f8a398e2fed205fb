#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "monitor/chart_lines.h"
#include "monitor/chart_readout.h"
#include "monitor/chart_reduction.h"
#include "monitor/chart_source.h"
#include "monitor/line_list.h"

namespace monitor {

// Everything a chart's face draws is decided here, in pixels of the face: the panels and their
// plots, the axes' ranges, ticks and labels, the title, each line's points reduced to the plot's
// pixel columns, its colour, dash and width, and the read-out. A face (Qt's painter, GDI) only
// strokes and prints what a PlotScene holds, and passes the pointer, the wheel and the keys back.

struct PlotPoint {
    float x = 0;
    float y = 0;
};

struct PlotRect {
    double left = 0;
    double top = 0;
    double width = 0;
    double height = 0;
    double right() const { return left + width; }
    double bottom() const { return top + height; }
    // With a pixel of slack on every side, as a pointer on the frame is on the plot.
    bool contains(double x, double y) const {
        return x >= left - 1 && x <= right() + 1 && y >= top - 1 && y <= bottom() + 1;
    }
};

// How the face measures text in the font it prints the plot's words in.
struct PlotText {
    std::function<double(std::string_view utf8)> width;
    double height = 14;  // one line of text
};

// A label on an axis: where (a y pixel on a value axis, an x pixel on the time axis) and what.
struct PlotLabel {
    double at = 0;
    std::string text;
};

enum class PlotPanelKind { Memory, Threads };

// One panel: its plot (where lines are drawn, clipped to it), its value axis and its grid.
struct PlotPanel {
    PlotPanelKind kind = PlotPanelKind::Memory;
    PlotRect plot;
    std::string axisTitle;  // "内存 (MiB)", "内存 (MiB，对数)", "线程数": printed upward, left
    double min = 0;         // the value axis's range: at plot.bottom() and plot.top()
    double max = 1;
    bool log = false;                    // powers of ten
    std::vector<PlotLabel> valueLabels;  // a grid line and a label left of the plot at each
    std::vector<double> minorGrid;       // y pixels of fainter grid lines (a log axis's 2..9)
    bool timeLabels = false;             // the bottom panel prints the time labels and title

    // The y pixel of a value, and the value at a y pixel (a log axis puts zero on its floor).
    double yOf(double value) const;
    double valueAt(double y) const;
};

// One line as drawn: polyline points in pixels, in time order.
struct PlotStroke {
    std::size_t line = 0;  // its index among the chart's lines
    LineStyle style;
    double width = 2;  // in pixels; a line picked out is wider
    std::vector<PlotPoint> points;
    // How many of the points lead as the last layout laid them out, on the same axes: a live
    // row changes only the ones after, which is all a face needs to paint again.
    std::size_t unchanged = 0;
};

// The dashed line of the read-out across every panel shown, and its box of text.
struct PlotCursor {
    double x = 0;
    double top = 0;
    double bottom = 0;
};

struct PlotScene {
    double width = 0;  // the face's drawing area, in pixels
    double height = 0;
    std::vector<std::string> title;  // lines above the top panel; none when nothing is said
    PlotRect titleRect;
    std::vector<PlotPanel> panels;  // the panels shown, top to bottom
    // Per panel, the lines drawn, in drawing order: the one picked out last, over the others.
    std::vector<std::vector<PlotStroke>> strokes;
    std::vector<PlotLabel> timeLabels;  // below the bottom panel, with grid lines on every panel
    std::string timeTitle;              // "经过时间" or "时钟时间"
    double first = 0;                   // the times at the plots' left and right edges
    double last = 1;
    // So many points that lines are drawn a pixel wide and not smoothed (ten times as fast).
    bool dense = false;
    std::optional<PlotCursor> cursor;

    // The x pixel of a time and the time at an x pixel (clamped to the span).
    double xOf(double seconds) const;
    double timeAt(double x) const;
    // The panel a point is on; none outside every plot.
    std::optional<std::size_t> panelAt(double x, double y) const;
};

// One row of the read-out's box: the line's swatch, its label and value, bold for the line
// picked out and the one under the pointer.
struct PlotReadOutRow {
    std::size_t line = 0;
    LineStyle style;
    std::string text;  // "name [7] 内存使用：12.3 MiB"
    bool bold = false;
};
struct PlotReadOutBox {
    std::string heading;  // the time: "0:01:23（12-25 10:01:23）"
    std::vector<PlotReadOutRow> rows;
    std::string more;  // "…另外 12 条" when rows were left out for room; else empty
};

// A chart's plot: what it shows (span, zoom, scales, the line picked out) and its scene laid out
// for a size. It reads the lines of `source`, which must outlive it.
class ChartPlot {
  public:
    explicit ChartPlot(const ChartSource& source);

    // Which lines the window's controls show; all when unset.
    std::function<LineFilter()> filter;

    // Lays the scene out for a drawing area of `width` × `height` pixels: the same scene when
    // neither the size, the span, the lines shown nor their rows changed since the last call.
    const PlotScene& layout(double width, double height, const PlotText& text);
    // The last scene laid out.
    const PlotScene& scene() const { return scene_; }
    // How many times a scene was laid out anew: a stroke's `unchanged` is against the one
    // before, so a face that painted layout n can paint only the ends in layout n + 1 alone.
    std::uint64_t layoutCount() const { return layoutCount_; }
    // Something the scene depends on changed (the filter, verdicts, the lines' names): the next
    // layout works it out again. New rows need no call: a layout sees them, and reduces only
    // what they added.
    void invalidate();
    // The lines were made anew (another name, a live chart started over): what was reduced of
    // them goes.
    void linesReplaced();

    // What the plot says above its lines: where they came from, why none is shown, lines past
    // the most drawn (lines joined by '\n').
    std::string title() const;
    // Whether a panel is shown: one for each kind of line shown (memory when there is none).
    bool panelShown(PlotPanelKind kind) const;
    // The lines the filter shows, of the first kMostLines.
    std::vector<std::size_t> shownLines() const;

    // The times the plot shows: all of them, the last ones of a long recording, or the span
    // zoomed into.
    std::pair<double, double> visibleSpan() const;
    // The times the time axis spans: the visible span, except that a live chart that follows
    // its rows runs its axis on past the last row to a round time (a step of about an eighth of
    // the span), so that the rows in between only lengthen the lines; the axis, its labels and
    // the points drawn so far stay where they are, and a face paints only the lines' new ends.
    std::pair<double, double> axisSpan() const;
    // From the first sample to the last.
    std::pair<double, double> timeSpan() const;
    bool zoomed() const { return zoom_.has_value(); }
    // Shows the times `first` to `last` (at least a few seconds).
    void zoomTo(double first, double last);
    // Narrows (factor < 1) or widens the span about the time `around`, which stays in place.
    void zoomBy(double factor, double around);
    // Moves the span by `seconds`, within the times there are.
    void panBy(double seconds);
    void seeAll();
    // Unzoomed, the plot shows only the last `seconds` (and follows new rows); none for all.
    void setRecent(std::optional<double> seconds);
    std::optional<double> recent() const { return recent_; }
    void setFromZero(bool fromZero);
    bool fromZero() const { return fromZero_; }
    void setLogScale(bool logScale);
    bool logScale() const { return logScale_; }
    // The time axis reads clock time only where the source knows its start.
    void setClockTime(bool clockTime);
    bool clockTimeShown() const;

    // Line `line` is drawn wider and over the others; none draws every line alike.
    void highlight(std::optional<std::size_t> line);
    std::optional<std::size_t> highlighted() const { return highlighted_; }

    // A key on the focused plot: + and - zoom about the middle, the arrows pan by a fifth of the
    // span, Home (or 0) shows all. False for any other key.
    enum class Key { ZoomIn, ZoomOut, Left, Right, Home };
    void press(Key key);

    // The read-out at a point of the last scene: the sample time nearest the pointer across the
    // panels, the line under the pointer, the cursor in the scene. False (and the read-out
    // hidden) outside every plot or where no line has a sample.
    bool pointAt(double x, double y);
    void hideReadOut();
    const std::optional<ReadOut>& readOut() const { return readOut_; }
    std::optional<std::size_t> underPointer() const { return underPointer_; }
    // The read-out's box, with at most `rows` rows.
    PlotReadOutBox readOutBox(std::size_t rows) const;

    // A time as the read-out and the hover give it: elapsed, and the clock time when known.
    std::string timeText(double seconds) const;
    // The text a hover over line `line` near `seconds` gives: its name with the verdict, the
    // time and the value of its sample nearest in time.
    std::string pointText(std::size_t line, double seconds) const;

    // Rough room a time label takes, so that labels do not run into each other.
    static constexpr int kPixelsPerTimeLabel = 90;
    static constexpr int kPixelsPerClockLabel = 120;  // "12-25 10:00:05"

  private:
    LineFilter currentFilter() const;
    void layoutPanels(double width, double height, const PlotText& text);
    void fitAxes();
    void labelTime();
    void reduceLines();

    const ChartSource& source_;
    PlotScene scene_;
    bool stale_ = true;
    std::optional<std::pair<double, double>> zoom_;
    std::optional<double> recent_;
    bool fromZero_ = true;
    bool logScale_ = false;
    bool clockTime_ = false;
    std::optional<std::size_t> highlighted_;
    std::optional<ReadOut> readOut_;
    std::optional<std::size_t> underPointer_;
    // What the last layout was for, to tell what changed.
    double laidWidth_ = -1;
    double laidHeight_ = -1;
    std::pair<double, double> laidSpan_{0, 0};
    const ChartLines* laidLines_ = nullptr;
    std::size_t laidRows_ = 0;
    // Per line, what was reduced of it, so that a row more reduces one step.
    std::vector<ColumnReduction> reductions_;
    std::vector<std::size_t> kept_;
    // Per line, the samples last kept and what they were laid out on, so that a row more
    // places only the points it changed (the points themselves are the last scene's).
    struct StrokeAxes {
        double first = 0, last = 0, origin = 0, perSecond = 0;
        double left = 0, width = 0, top = 0, height = 0, min = 0, max = 0;
        bool log = false;
        bool operator==(const StrokeAxes&) const = default;
    };
    struct LaidStroke {
        StrokeAxes axes;
        std::vector<std::size_t> kept;
    };
    std::vector<LaidStroke> laidStrokes_;
    std::uint64_t layoutCount_ = 0;
};

// A value as the read-out and the list give it: "12.3 MiB", "7".
std::string plotValueText(Metric metric, double value);

}  // namespace monitor
