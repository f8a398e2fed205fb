#pragma once

#include <QList>
#include <QMargins>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <utility>

#include "monitor/chart_readout.h"
#include "monitor/chart_source.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QGraphicsLineItem;
class QLabel;
class QLineSeries;
class QLogValueAxis;
class QPainter;
class QRubberBand;
class QValueAxis;
class QWidget;

namespace monitor {

// The drawing of a chart source's lines: memory in one panel and threads in another below it,
// sharing the time axis, each with its own value axis; one series per line, reduced to the
// plot's pixel columns; zoom and pan on time; and a read-out that follows the pointer.
class ChartView : public QObject {
    Q_OBJECT
  public:
    // Draws in a view made a child of `window`, which is shown or not as a whole.
    ChartView(QWidget* window, const ChartSource& source);

    // The view the panels are drawn in; its chart is the memory panel's.
    QChartView* view() const { return view_; }
    // The panels' charts: memory, then threads.
    enum Panel { MemoryPanel, ThreadPanel };
    QChart* panelChart(Panel panel) const { return panels_[panel].chart; }
    // Whether a panel is shown: one is for each kind of line shown (memory when there is none).
    bool panelShown(Panel panel) const { return panels_[panel].shown; }
    // What the plot says above its lines: where they came from, why none is shown.
    QString title() const { return title_; }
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
    // Draws the panels into `target` of `painter`, as they are shown (a picture of them).
    void render(QPainter* painter, const QRectF& target);

    // The times the plot shows: all of them, the last ones of a long recording, or the span
    // zoomed into.
    std::pair<double, double> visibleSpan() const;
    bool zoomed() const { return zoom_.has_value(); }
    // Shows the times `first` to `last` (at least a few seconds), drawn again from their samples.
    void zoomTo(double first, double last);
    // Narrows (factor < 1) or widens the span about the time `around`, which stays in place.
    void zoomBy(double factor, double around);
    // Moves the span by `seconds`, within the times there are.
    void panBy(double seconds);
    void seeAll();
    // Unzoomed, the plot shows only the last `seconds` (and follows new rows); none for all.
    void setRecent(std::optional<double> seconds);
    // Whether the value axes begin at zero, or fit the values shown.
    void setFromZero(bool fromZero);
    // Whether the memory panel's axis is logarithmic.
    void setLogScale(bool logScale);
    bool logScale() const { return logScale_; }
    // Whether the time axis reads clock time; it does only where the source knows its start.
    void setClockTime(bool clockTime);
    bool clockTimeShown() const;
    // The time at a point of the view's viewport.
    double timeAt(QPoint viewportPoint) const;
    // The labels of the time axis, as shown.
    QStringList timeLabels() const;

    // The read-out at a point of the viewport: shown as if the pointer were there; hidden when
    // the point is outside every plot.
    void showReadOut(QPoint viewportPoint);
    void hideReadOut();
    // What the read-out shows now; none when it is hidden.
    const std::optional<ReadOut>& readOut() const { return readOut_; }
    QString readOutText() const;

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
    // A time as the read-out and the hover give it: elapsed, and the clock time when known.
    QString timeText(double seconds) const;

  protected:
    // The wheel zooms about the pointer, a drag zooms to what it spans, a drag with Shift or the
    // middle button pans, a double-click shows all, a move shows the read-out; on the view, + and
    // - zoom about the middle, the arrows pan, Home shows all.
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct PanelParts {
        QChart* chart = nullptr;
        QCategoryAxis* timeAxis = nullptr;
        QValueAxis* valueAxis = nullptr;
        QLogValueAxis* logAxis = nullptr;  // memory only
        bool shown = false;
        QMargins margins;   // its own, before the plots are lined up
        int extraLeft = 0;  // added to the left margin so that both plots line up
    };
    LineFilter currentFilter() const;
    // A key that zooms or pans; false for any other.
    bool keyPressed(int key);
    void applyVisibility();
    // Places the panels shown in the view, one above the other.
    void layoutPanels();
    // Gives both plots the same left edge, whatever their axes' labels take.
    void alignPlots();
    // Sets the axes, then the points.
    void redraw();
    // Sets the points of every series for the plot's width.
    void redrawPoints();
    // Whether the view or the plot changed width since the last drawing.
    bool outOfDate() const;
    // The times the time axis spans.
    std::pair<double, double> timeSpan() const;
    int plotColumns() const;
    // The plot shown first (the top one), and the plot of the panel under a viewport point.
    const PanelParts& mainPanel() const;
    std::optional<Panel> panelAt(QPoint viewportPoint) const;
    QRectF plotInViewport(const PanelParts& panel) const;
    void addSeries(const ChartLine& line, const Trend* trend);
    void attachValueAxis(QLineSeries* series, Metric metric);
    // The width line `line` is drawn at: picked out, among dense lines, or else.
    qreal lineWidth(std::size_t line) const;
    std::vector<std::size_t> shownLines() const;

    QWidget* window_;
    const ChartSource& source_;
    std::array<PanelParts, 2> panels_;
    QChartView* view_;
    QList<QLineSeries*> series_;
    QString title_;
    bool legendShown_ = true;
    std::optional<std::size_t> highlighted_;
    std::optional<std::pair<double, double>> zoom_;
    std::optional<double> recent_;
    bool fromZero_ = true;
    bool logScale_ = false;
    bool clockTime_ = false;
    // A drag under way: where it began, and whether it pans rather than zooms.
    std::optional<QPoint> dragFrom_;
    bool dragPans_ = false;
    double dragLastTime_ = 0;
    QRubberBand* band_ = nullptr;
    QGraphicsLineItem* cursor_ = nullptr;
    QLabel* readOutLabel_ = nullptr;
    std::optional<ReadOut> readOut_;
    std::optional<std::size_t> underPointer_;
    int drawnColumns_ = 0;    // the plot's width the points were reduced for
    int labelledWidth_ = -1;  // the view's width the time labels were chosen for
    bool redrawPending_ = false;
    bool alignPending_ = false;
    bool dense_ = false;  // so many points drawn that lines are thin and not smoothed
};

}  // namespace monitor
