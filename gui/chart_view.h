#pragma once

#include <QList>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <functional>
#include <optional>
#include <utility>

#include "monitor/chart_source.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QLineSeries;
class QRubberBand;
class QValueAxis;
class QWidget;

namespace monitor {

// The drawing of a chart source's lines: one series per line, a memory axis, a thread axis and
// a time axis, each line reduced to the plot's pixel columns, and a hover that names a point.
class ChartView : public QObject {
    Q_OBJECT
  public:
    // Draws in a view made a child of `window`, which is shown or not as a whole.
    ChartView(QWidget* window, const ChartSource& source);

    QChartView* view() const { return view_; }
    // Which lines the window's controls show; all when unset.
    std::function<LineFilter()> filter;

    // Makes one series per line shown, then draws.
    void rebuild();
    // Adds series for lines that are new, then draws.
    void addNew();
    // Names the series again, for verdicts that came, and shows the lines the filter shows.
    void restyle();
    // Shows the lines the filter shows and draws them.
    void refilter();
    // Draws again what a new width of the view or the plot changed.
    void catchUp();
    // Lays the chart out and draws until that settles, as a picture wants it.
    void settleLayout();

    // The times the plot shows: all of them, or the span zoomed into.
    std::pair<double, double> visibleSpan() const;
    bool zoomed() const { return zoom_.has_value(); }
    // Shows the times `first` to `last` (at least a few seconds), drawn again from their samples.
    void zoomTo(double first, double last);
    // Narrows (factor < 1) or widens the span about the time `around`, which stays in place.
    void zoomBy(double factor, double around);
    // Moves the span by `seconds`, within the times there are.
    void panBy(double seconds);
    void seeAll();
    // Whether the value axes begin at zero, or fit the values shown.
    void setFromZero(bool fromZero);
    // The time at a point of the view's viewport.
    double timeAt(QPoint viewportPoint) const;

    // Whether the legend names the lines (as long as they are few); off where a list does.
    void setLegendShown(bool shown);
    // Draws line `line` wider and over the others; none draws every line alike.
    void highlight(std::optional<std::size_t> line);
    std::optional<std::size_t> highlighted() const { return highlighted_; }

    // The series drawing the lines shown, hidden ones included.
    const QList<QLineSeries*>& series() const { return series_; }
    // The text a hover over `series` near `point` shows: the line, the time and the value of
    // the drawn point nearest in time.
    QString pointText(const QLineSeries* series, QPointF point) const;

  protected:
    // The wheel zooms about the pointer, a drag zooms to what it spans, a drag with Shift or the
    // middle button pans, a double-click shows all.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    LineFilter currentFilter() const;
    void applyVisibility();
    // Sets the axes, then the points.
    void redraw();
    // Sets the points of every series for the plot's width.
    void redrawPoints();
    // Whether the view or the plot changed width since the last drawing.
    bool outOfDate() const;
    // The times the time axis spans.
    std::pair<double, double> timeSpan() const;
    int plotColumns() const;
    void addSeries(const ChartLine& line, const Trend* trend);

    QWidget* window_;
    const ChartSource& source_;
    QChart* chart_;
    QChartView* view_;
    QValueAxis* memoryAxis_;
    QValueAxis* threadAxis_;
    QCategoryAxis* timeAxis_;
    QList<QLineSeries*> series_;
    bool legendShown_ = true;
    std::optional<std::size_t> highlighted_;
    std::optional<std::pair<double, double>> zoom_;
    bool fromZero_ = true;
    // A drag under way: where it began, and whether it pans rather than zooms.
    std::optional<QPoint> dragFrom_;
    bool dragPans_ = false;
    double dragLastTime_ = 0;
    QRubberBand* band_ = nullptr;
    int drawnColumns_ = 0;    // the plot's width the points were reduced for
    int labelledWidth_ = -1;  // the view's width the time labels were chosen for
    bool redrawPending_ = false;
};

}  // namespace monitor
