#pragma once

#include <QFont>
#include <QImage>
#include <QPen>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "monitor/chart_plot.h"
#include "monitor/chart_readout.h"
#include "monitor/chart_source.h"

class QPainter;
class QRubberBand;

namespace monitor {

// The Qt face of a chart's plot: it holds the plot, lays its scene out for its own size and font
// when it paints, and paints what the scene holds (the panels, their labels, the lines and the
// read-out). The wheel zooms about the pointer, a drag zooms to what it spans, a drag with Shift
// or the middle button pans, a double-click shows all, a move shows the read-out; + and - zoom
// about the middle, the arrows pan, Home shows all. It decides none of that itself.
class ChartView : public QWidget {
    Q_OBJECT
  public:
    ChartView(QWidget* parent, const ChartSource& source);

    ChartPlot& plot() { return plot_; }
    const ChartPlot& plot() const { return plot_; }
    // The scene as the view paints it now: laid out again for its size when something changed.
    const PlotScene& scene();

    // The panels: memory, then threads.
    enum Panel { MemoryPanel, ThreadPanel };
    // Whether a panel is shown: one is for each kind of line shown (memory when there is none).
    bool panelShown(Panel panel) const;
    // The panel's place in the scene; none when it is not shown.
    std::optional<std::size_t> panelIndex(Panel panel);
    // What the plot says above its lines: where they came from, why none is shown.
    QString title() const;

    // Other lines: nothing is picked out or read out, and they are drawn anew.
    void rebuild();
    // Rows came: drawn at the next paint, and only when the view is shown.
    void addNew();
    // Verdicts came or the filter changed: the lines shown are drawn again.
    void restyle();
    void refilter();
    // Paints the panels into `target` of `painter`, as they are shown at `target`'s size.
    void render(QPainter* painter, const QRectF& target);

    std::pair<double, double> visibleSpan() const { return plot_.visibleSpan(); }
    bool zoomed() const { return plot_.zoomed(); }
    void zoomTo(double first, double last);
    void zoomBy(double factor, double around);
    void panBy(double seconds);
    void seeAll();
    void setRecent(std::optional<double> seconds);
    void setFromZero(bool fromZero);
    void setLogScale(bool logScale);
    bool logScale() const { return plot_.logScale(); }
    void setClockTime(bool clockTime);
    bool clockTimeShown() const { return plot_.clockTimeShown(); }
    // The time at a point of the view.
    double timeAt(QPoint point);
    // The labels of the time axis, as shown.
    QStringList timeLabels();

    // The read-out at a point of the view, as if the pointer were there; hidden outside every
    // plot.
    void showReadOut(QPoint point);
    void hideReadOut();
    const std::optional<ReadOut>& readOut() const { return plot_.readOut(); }
    // The box the read-out shows: as many rows as the view's height has room for.
    PlotReadOutBox readOutBox() const;

    void highlight(std::optional<std::size_t> line);
    std::optional<std::size_t> highlighted() const { return plot_.highlighted(); }

    // The names of the lines the chart draws (the first kMostLines), verdicts included, hidden
    // ones too; and the indices of those shown.
    QStringList lineNames() const;
    std::vector<std::size_t> shownLines() const { return plot_.shownLines(); }
    // The text a hover over line `line` near `seconds` shows.
    QString pointText(std::size_t line, double seconds) const;
    QString timeText(double seconds) const;

    // How many times the view painted itself, so that a test sees that it repaints on change
    // only; and what the last row asked to be painted again (the lines' new ends, or all).
    int paints() const { return paints_; }
    QRect lastRowUpdate() const { return lastRowUpdate_; }

    // The pens the plot draws a line with: its colour, dash and width, in pixels whatever the
    // scale.
    static QPen strokePen(const LineStyle& style, double width);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool event(QEvent* event) override;

  private:
    PlotText plotText() const;
    const PlotScene& sceneFor(double width, double height);
    // Everything but the lines and the read-out: the title, the panels' grids, labels and
    // frames, the time labels.
    void paintFrame(QPainter& painter, const PlotScene& scene) const;
    // The lines of panel `p`; within `within` (all when empty), only the points there.
    void paintStrokes(QPainter& painter, const PlotScene& scene, std::size_t p,
                      const QRectF& within = {}) const;
    void paintReadOut(QPainter& painter, const PlotScene& scene) const;
    // Brings the painted picture up to `scene`: painted anew when more than the lines' ends
    // changed, else only where they did. Returns where it changed; empty for nowhere.
    QRectF refresh(const PlotScene& scene);
    void repaintAll(const PlotScene& scene);
    std::size_t readOutRows() const;
    // Something the picture depends on changed: laid out and painted again.
    void changed();

    const ChartSource& source_;
    ChartPlot plot_;
    // A drag under way: where it began, and whether it pans rather than zooms.
    std::optional<QPoint> dragFrom_;
    bool dragPans_ = false;
    double dragLastTime_ = 0;
    QRubberBand* band_ = nullptr;
    int paints_ = 0;
    QRect lastRowUpdate_;
    // The scene as painted into `picture_` (its frame into `frame_`): a row paints only where the
    // lines grew, on the frame.
    PlotScene painted_;
    bool paintedValid_ = false;
    std::uint64_t paintedLayout_ = 0;  // the plot's layout painted
    // Per line painted, in the scene's order: how many points it had and its last one's x.
    std::vector<std::pair<std::size_t, double>> paintedEnds_;
    QImage frame_;
    QImage picture_;
    // The widths of texts the plot measured, for the font they were measured in.
    mutable QFont measuredFont_;
    mutable std::unordered_map<std::string, double> textWidths_;
    // What restyle compares to tell whether the verdicts changed what is drawn.
    std::string styledTitle_;
    std::vector<std::size_t> styledLines_;
};

}  // namespace monitor
