#include "gui/chart_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QGraphicsLineItem>
#include <QGraphicsScene>
#include <QLabel>
#include <QLineSeries>
#include <QLogValueAxis>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QRubberBand>
#include <QToolTip>
#include <QValueAxis>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "gui/chart_line_list.h"
#include "monitor/chart_reduction.h"

namespace monitor {
namespace {

// Room a time label takes, so that labels do not run into each other.
constexpr int kPixelsPerTimeLabel = 90;
constexpr int kPixelsPerClockLabel = 120;  // "12-25 10:00:05"
constexpr int kMostLegendEntries = 16;
// Lines are two pixels wide, smoothed; where they are dense (a day of many lines), a pixel wide
// and not smoothed, which the painter draws ten times as fast, dashes and all. A line picked out
// in the list is drawn wider than the rest.
constexpr qreal kLineWidth = 2;
constexpr qreal kDenseLineWidth = 1;
constexpr qreal kHighlightWidth = 3.5;

QPen plotPen(std::size_t line, qreal width) {
    return linePen(line, width);
}
constexpr qsizetype kMostSmoothPoints = 20'000;
// The memory panel's share of the height when the thread panel is shown below it.
constexpr double kMemoryShare = 0.6;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// The view of the panels: its chart is the memory panel's, the thread panel's chart is in the
// same scene, and both are placed again whenever the view's size changes.
class PanelView : public QChartView {
  public:
    PanelView(QChart* chart, QWidget* parent, std::function<void()> resized)
        : QChartView(chart, parent), resized_(std::move(resized)) {}

  protected:
    void resizeEvent(QResizeEvent* event) override {
        QChartView::resizeEvent(event);
        resized_();
    }

  private:
    std::function<void()> resized_;
};

// A round range for values from `lowest` to `highest`: ticks at a step of 1, 2 or 5 times a
// power of ten (whole numbers for a count), at most `most` of them.
struct AxisRange {
    double min = 0;
    double max = 1;
    int ticks = 5;
    double step = 0.25;
};
AxisRange niceRange(double lowest, double highest, bool count, int most = 5) {
    AxisRange range;
    const double span = std::max(highest - lowest, count ? 1.0 : 1e-9);
    const double rough = span / std::max(most - 1, 1);
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power * 10;
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (power * m >= rough) {
            step = power * m;
            break;
        }
    }
    if (count) step = std::max(1.0, std::round(step));
    range.step = step;
    range.min = std::floor(lowest / step + 1e-9) * step;
    range.max = std::max(std::ceil(highest / step - 1e-9) * step, range.min + step);
    range.ticks = int(std::lround((range.max - range.min) / step)) + 1;
    return range;
}

// An axis range from 0 (or, when `lowest` is given, from a little below it) to a little above
// `highest`, in round numbers, with as many decimals as its step needs; a count axis (threads)
// steps by whole numbers. The axis is set once: every change of its range lays out every line on
// it again.
void fitRange(QValueAxis* axis, std::optional<double> lowest, double highest, bool count) {
    constexpr int kSmallestCountRange = 4;  // 0 to 4 in steps of 1
    AxisRange range;
    if (lowest && *lowest < highest) {
        // Slow growth far from zero reads as growth, not as a flat line at the top.
        const double pad = (highest - *lowest) * 0.05;
        range = niceRange(std::max(*lowest - pad, 0.0), highest + pad, count);
    } else if (count && highest * 1.05 <= kSmallestCountRange) {
        range = {0, kSmallestCountRange, kSmallestCountRange + 1, 1};
    } else {
        range = niceRange(0, highest > 0 ? highest * 1.05 : 1, count);
    }
    if (axis->min() != range.min || axis->max() != range.max) axis->setRange(range.min, range.max);
    if (axis->tickCount() != range.ticks) axis->setTickCount(range.ticks);
    const QString format = range.step >= 1 || count ? QStringLiteral("%.0f")
                           : range.step >= 0.1      ? QStringLiteral("%.1f")
                                                    : QStringLiteral("%.2f");
    if (axis->labelFormat() != format) axis->setLabelFormat(format);
}

// A logarithmic range around the positive values from `lowest` to `highest`, at powers of ten.
void fitLogRange(QLogValueAxis* axis, std::optional<double> lowest, double highest) {
    constexpr double kLeast = 1.0 / 1024;  // 1 KiB
    const double top = std::max(highest, kLeast * 10);
    const double bottom = std::clamp(lowest.value_or(top / 10), kLeast, top);
    const double min = std::pow(10.0, std::floor(std::log10(bottom)));
    const double max = std::pow(10.0, std::ceil(std::log10(top * 1.0001)));
    if (axis->min() != min || axis->max() != max) axis->setRange(min, max);
}

LineFilter everyLine() {
    LineFilter all;
    all.metrics.fill(true);
    return all;
}

QString valueText(Metric metric, double value) {
    const MetricInfo& info = metricInfo(metric);
    return isBytes(metric)
               ? QStringLiteral("%1 %2").arg(value, 0, 'f', info.decimals).arg(qs(info.unitText))
               : QString::number(qRound64(value));
}

}  // namespace

ChartView::ChartView(QWidget* window, const ChartSource& source)
    : window_(window), source_(source) {
    for (std::size_t p = 0; p < panels_.size(); ++p) {
        PanelParts& panel = panels_[p];
        panel.chart = new QChart;
        panel.chart->legend()->setAlignment(Qt::AlignBottom);
        panel.timeAxis = new QCategoryAxis(panel.chart);
        panel.timeAxis->setTitleText(QStringLiteral("经过时间"));
        panel.timeAxis->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
        panel.chart->addAxis(panel.timeAxis, Qt::AlignBottom);
        panel.valueAxis = new QValueAxis(panel.chart);
        panel.chart->addAxis(panel.valueAxis, Qt::AlignLeft);
    }
    PanelParts& memory = panels_[MemoryPanel];
    memory.valueAxis->setTitleText(QStringLiteral("内存 (MiB)"));
    memory.logAxis = new QLogValueAxis(memory.chart);
    memory.logAxis->setTitleText(QStringLiteral("内存 (MiB，对数)"));
    memory.logAxis->setBase(10);
    memory.logAxis->setLabelFormat(QStringLiteral("%g"));
    memory.logAxis->setMinorTickCount(8);
    memory.logAxis->setVisible(false);
    memory.chart->addAxis(memory.logAxis, Qt::AlignLeft);
    panels_[ThreadPanel].valueAxis->setTitleText(QStringLiteral("线程数"));
    // The panels sit close, as one chart: little room between them.
    constexpr int kBetween = 2;
    for (PanelParts& panel : panels_) panel.margins = panel.chart->margins();
    memory.margins.setBottom(kBetween);
    panels_[ThreadPanel].margins.setTop(kBetween);
    for (PanelParts& panel : panels_) panel.chart->setMargins(panel.margins);

    view_ = new PanelView(memory.chart, window, [this] { layoutPanels(); });
    view_->setObjectName(QStringLiteral("chartView"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->scene()->addItem(panels_[ThreadPanel].chart);
    view_->viewport()->installEventFilter(this);
    view_->viewport()->setMouseTracking(true);
    // The keys zoom and pan too, once a click gave the plot the focus.
    view_->setFocusPolicy(Qt::StrongFocus);
    view_->installEventFilter(this);
    band_ = new QRubberBand(QRubberBand::Rectangle, view_->viewport());
    cursor_ = new QGraphicsLineItem;
    cursor_->setPen(QPen(QColor(60, 60, 60, 160), 1, Qt::DashLine));
    cursor_->setZValue(1000);
    cursor_->hide();
    view_->scene()->addItem(cursor_);
    readOutLabel_ = new QLabel(view_->viewport());
    readOutLabel_->setObjectName(QStringLiteral("readOut"));
    readOutLabel_->setTextFormat(Qt::RichText);
    readOutLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Opaque, so that moving it repaints only what it uncovers.
    readOutLabel_->setAutoFillBackground(true);
    readOutLabel_->setStyleSheet(QStringLiteral(
        "QLabel { background: white; border: 1px solid #999; padding: 4px; }"));
    readOutLabel_->hide();

    for (PanelParts& panel : panels_) {
        // The reduction is for the plot's width: a resize reduces again. Queued, as the signal
        // comes from inside the chart's layout, and once for a burst of changes.
        connect(panel.chart, &QChart::plotAreaChanged, this, [this] {
            if (!alignPending_) {
                alignPending_ = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        alignPending_ = false;
                        alignPlots();
                    },
                    Qt::QueuedConnection);
            }
            if (redrawPending_ || !outOfDate()) return;
            redrawPending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    redrawPending_ = false;
                    catchUp();
                },
                Qt::QueuedConnection);
        });
    }
    panels_[MemoryPanel].shown = true;
    layoutPanels();
}

LineFilter ChartView::currentFilter() const {
    return filter ? filter() : everyLine();
}

void ChartView::rebuild() {
    for (PanelParts& panel : panels_) panel.chart->removeAllSeries();
    series_.clear();
    highlighted_.reset();
    hideReadOut();
    addNew();
}

void ChartView::addNew() {
    const ChartLines* lines = source_.lines();
    // A live name whose instances come and go by the hundred draws its first lines only.
    const std::size_t all = lines ? lines->lines().size() : 0;
    const std::size_t count = std::min(all, ChartSource::kMostLines);
    for (std::size_t i = std::size_t(series_.size()); i < count; ++i)
        addSeries(lines->lines()[i], source_.trendOf(i));
    applyVisibility();
    redraw();
}

void ChartView::attachValueAxis(QLineSeries* series, Metric metric) {
    const PanelParts& panel = panels_[isBytes(metric) ? MemoryPanel : ThreadPanel];
    series->attachAxis(panel.timeAxis);
    series->attachAxis(panel.logAxis && logScale_ ? static_cast<QAbstractAxis*>(panel.logAxis)
                                                  : panel.valueAxis);
}

void ChartView::addSeries(const ChartLine& line, const Trend* trend) {
    auto* series = new QLineSeries;
    series->setName(qs(legendName(line, trend)));
    panels_[isBytes(line.metric) ? MemoryPanel : ThreadPanel].chart->addSeries(series);
    // The list beside the plot shows each line in the same look.
    series->setPen(plotPen(std::size_t(series_.size()), dense_ ? kDenseLineWidth : kLineWidth));
    attachValueAxis(series, line.metric);
    connect(series, &QLineSeries::hovered, this, [this, series](QPointF point, bool on) {
        if (on) {
            QToolTip::showText(QCursor::pos(), pointText(series, point), view_);
        } else {
            QToolTip::hideText();
        }
    });
    series_.append(series);
}

void ChartView::restyle() {
    const ChartLines* lines = source_.lines();
    for (qsizetype i = 0; i < series_.size(); ++i)
        series_[i]->setName(
            qs(legendName(lines->lines()[std::size_t(i)], source_.trendOf(std::size_t(i)))));
    refilter();
}

void ChartView::refilter() {
    applyVisibility();
    redraw();
    if (readOut_) hideReadOut();
}

std::vector<std::size_t> ChartView::shownLines() const {
    std::vector<std::size_t> shown;
    const LineFilter shownFilter = currentFilter();
    for (qsizetype i = 0; i < series_.size(); ++i)
        if (source_.lineShown(std::size_t(i), shownFilter)) shown.push_back(std::size_t(i));
    return shown;
}

void ChartView::applyVisibility() {
    const ChartLines* lines = source_.lines();
    const LineFilter shownFilter = currentFilter();
    std::array<int, 2> shownIn{};
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const bool shown = source_.lineShown(std::size_t(i), shownFilter);
        series_[i]->setVisible(shown);
        shownIn[isBytes(lines->lines()[std::size_t(i)].metric) ? MemoryPanel : ThreadPanel] +=
            shown;
    }
    // A panel for each kind of line shown; an empty chart keeps the memory panel.
    panels_[ThreadPanel].shown = shownIn[ThreadPanel] > 0;
    panels_[MemoryPanel].shown = shownIn[MemoryPanel] > 0 || shownIn[ThreadPanel] == 0;
    for (std::size_t p = 0; p < panels_.size(); ++p)
        // Past a few rows of names the legend only crowds the plot: a hover names the line.
        panels_[p].chart->legend()->setVisible(legendShown_ &&
                                               shownIn[p] <= kMostLegendEntries);
    // Lines past the most drawn are told of. The title is HTML: a note's own lines are kept,
    // its names shown as they are.
    constexpr std::size_t most = ChartSource::kMostLines;
    QString title = lines && lines->lines().size() > most
                        ? QStringLiteral("线太多：只画出前 %1 条").arg(most)
                        : qs(source_.note()).toHtmlEscaped();
    // A plot left empty by the filter says why.
    if (const std::string why = source_.whyNoneShown(shownFilter); !why.empty())
        title += (title.isEmpty() ? QString() : QStringLiteral("\n")) + qs(why);
    title_ = title;
    title.replace(QLatin1Char('\n'), QStringLiteral("<br>"));
    // The title above the top panel; the time labels below the bottom one, the other panel's
    // time axis keeps its grid.
    const Panel top = panels_[MemoryPanel].shown ? MemoryPanel : ThreadPanel;
    const Panel bottom = panels_[ThreadPanel].shown ? ThreadPanel : MemoryPanel;
    for (std::size_t p = 0; p < panels_.size(); ++p) {
        panels_[p].chart->setTitle(p == std::size_t(top) ? title : QString());
        panels_[p].timeAxis->setLabelsVisible(p == std::size_t(bottom));
        panels_[p].timeAxis->setTitleVisible(p == std::size_t(bottom));
    }
    layoutPanels();
}

void ChartView::layoutPanels() {
    const QSizeF size = view_->size();
    PanelParts& memory = panels_[MemoryPanel];
    PanelParts& threads = panels_[ThreadPanel];
    const bool both = memory.shown && threads.shown;
    const double split = both ? std::round(size.height() * kMemoryShare) : size.height();
    memory.chart->setVisible(memory.shown);
    threads.chart->setVisible(threads.shown);
    if (memory.shown) memory.chart->setGeometry(QRectF(0, 0, size.width(), split));
    if (threads.shown)
        threads.chart->setGeometry(
            QRectF(0, both ? split : 0, size.width(), both ? size.height() - split : split));
    view_->setSceneRect(QRectF(QPointF(0, 0), size));
    cursor_->hide();
}

void ChartView::alignPlots() {
    double target = 0;
    for (const PanelParts& panel : panels_)
        if (panel.shown) target = std::max(target, panel.chart->plotArea().left() - panel.extraLeft);
    for (PanelParts& panel : panels_) {
        if (!panel.shown) continue;
        const int extra = int(std::lround(target - (panel.chart->plotArea().left() - panel.extraLeft)));
        if (extra == panel.extraLeft) continue;
        panel.extraLeft = extra;
        panel.chart->setMargins(panel.margins + QMargins(extra, 0, 0, 0));
    }
}

const ChartView::PanelParts& ChartView::mainPanel() const {
    return panels_[MemoryPanel].shown ? panels_[MemoryPanel] : panels_[ThreadPanel];
}

int ChartView::plotColumns() const {
    const int width = static_cast<int>(mainPanel().chart->plotArea().width());
    // Before the first layout the plot has no width yet; the view's is near it.
    return std::max(width > 1 ? width : view_->width() - 120, 16);
}

std::pair<double, double> ChartView::timeSpan() const {
    // From the first sample to the last: the first row comes one period after the start.
    const ChartLines* lines = source_.lines();
    const double first = lines && lines->rows() > 0 ? lines->firstSeconds() : 0;
    return {first, std::max(lines && lines->rows() > 0 ? lines->lastSeconds() : 0, first + 1)};
}

bool ChartView::clockTimeShown() const {
    return clockTime_ && source_.startedAt().has_value();
}

void ChartView::redraw() {
    const ChartLines* lines = source_.lines();
    const LineFilter shownFilter = currentFilter();
    std::array<double, 2> highest{};
    std::array<std::optional<double>, 2> lowest;
    std::optional<double> lowestPositive;  // for the log scale
    const auto [first, last] = visibleSpan();
    const bool whole = first <= timeSpan().first && last >= timeSpan().second;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
        if (!source_.lineShown(std::size_t(i), shownFilter) || line.values.empty()) continue;
        const std::size_t p = isBytes(line.metric) ? MemoryPanel : ThreadPanel;
        auto take = [&](double value) {
            highest[p] = std::max(highest[p], value);
            lowest[p] = std::min(lowest[p].value_or(value), value);
            if (p == MemoryPanel && value > 0)
                lowestPositive = std::min(lowestPositive.value_or(value), value);
        };
        if (whole && !(p == MemoryPanel && logScale_ && line.minValue <= 0)) {
            take(line.maxValue);
            take(line.minValue);
            continue;
        }
        // Zoomed, the axis fits the samples shown.
        const auto from = std::lower_bound(line.seconds.begin(), line.seconds.end(), first);
        const auto to = std::upper_bound(from, line.seconds.end(), last);
        const auto values = line.values.begin();
        for (auto at = from; at != to; ++at) take(values[at - line.seconds.begin()]);
    }
    // A new range lays out every line on its axes again: emptied first, each is laid out once,
    // with its new points. A window not shown keeps its points until it is.
    if (window_->isVisible())
        for (QLineSeries* series : std::as_const(series_)) series->clear();
    fitRange(panels_[MemoryPanel].valueAxis, fromZero_ ? std::nullopt : lowest[MemoryPanel],
             highest[MemoryPanel], false);
    fitLogRange(panels_[MemoryPanel].logAxis, lowestPositive, highest[MemoryPanel]);
    fitRange(panels_[ThreadPanel].valueAxis, fromZero_ ? std::nullopt : lowest[ThreadPanel],
             highest[ThreadPanel], true);

    // The labels follow the view's width, not the plot's: labels that changed the plot's width
    // would otherwise change themselves again. Labels inside the span only, at steps of its own
    // width: the axis shows no time before its first sample, and a zoomed minute is labelled in
    // seconds.
    labelledWidth_ = view_->width();
    const bool clock = clockTimeShown();
    std::vector<double> ticks;
    QStringList labels;
    if (clock) {
        const ChartClock at = chartClock(*source_.startedAt());
        ticks = clockTicksBetween(at, first, last,
                                  std::max(2, labelledWidth_ / kPixelsPerClockLabel));
        // The day is given where the span crosses midnight.
        const bool withDate = clockText(at, first, true).substr(0, 5) !=
                              clockText(at, last, true).substr(0, 5);
        for (double t : ticks) labels << qs(clockText(at, t, withDate));
    } else {
        ticks = timeTicksBetween(first, last, std::max(2, labelledWidth_ / kPixelsPerTimeLabel));
        for (double t : ticks) labels << qs(elapsedText(t));
    }
    for (PanelParts& panel : panels_) {
        QCategoryAxis* axis = panel.timeAxis;
        for (const QString& label : axis->categoriesLabels()) axis->remove(label);
        axis->setTitleText(clock ? QStringLiteral("时钟时间") : QStringLiteral("经过时间"));
        axis->setStartValue(first);
        axis->setRange(first, last);
        for (qsizetype k = 0; k < labels.size(); ++k) axis->append(labels[k], ticks[std::size_t(k)]);
    }
    redrawPoints();
}

QStringList ChartView::timeLabels() const {
    return panels_[ThreadPanel].shown ? panels_[ThreadPanel].timeAxis->categoriesLabels()
                                      : panels_[MemoryPanel].timeAxis->categoriesLabels();
}

bool ChartView::outOfDate() const {
    return view_->width() != labelledWidth_ || plotColumns() != drawnColumns_;
}

void ChartView::catchUp() {
    if (view_->width() != labelledWidth_) {
        redraw();
    } else if (plotColumns() != drawnColumns_) {
        redrawPoints();
    }
}

void ChartView::settleLayout() {
    // Qt Charts lays the chart out in posted events, and a new layout may want new labels or
    // points, which want a layout again: the picture is taken once that has settled.
    for (int round = 0; round < 6; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!outOfDate() && !redrawPending_ && !alignPending_) break;
        catchUp();
    }
}

void ChartView::render(QPainter* painter, const QRectF& target) {
    const bool cursorShown = cursor_->isVisible();
    cursor_->hide();
    view_->scene()->render(painter, target, view_->sceneRect());
    cursor_->setVisible(cursorShown);
}

void ChartView::redrawPoints() {
    // A window that is not shown has no plot to reduce for: it reduces once it is laid out, and
    // rows that come meanwhile cost no drawing.
    if (!window_->isVisible()) {
        drawnColumns_ = 0;
        return;
    }
    const ChartLines* lines = source_.lines();
    drawnColumns_ = plotColumns();
    const auto [first, last] = visibleSpan();
    // A log axis has no place for zero: such samples lie on its floor.
    const double logFloor = panels_[MemoryPanel].logAxis->min();
    qsizetype drawn = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
        const bool floored = logScale_ && isBytes(line.metric);
        // Every zoom draws again from the samples it shows, and the one beyond each edge, so
        // that the line runs to the edges; a minute of a day shows its raw samples.
        const std::span<const double> seconds(line.seconds);
        std::size_t from = static_cast<std::size_t>(
            std::lower_bound(seconds.begin(), seconds.end(), first) - seconds.begin());
        std::size_t to = static_cast<std::size_t>(
            std::upper_bound(seconds.begin() + std::ptrdiff_t(from), seconds.end(), last) -
            seconds.begin());
        from = from > 0 ? from - 1 : 0;
        to = std::min(to + 1, seconds.size());
        const std::vector<std::size_t> kept =
            reduceToColumns(seconds.subspan(from, to - from),
                            std::span<const double>(line.values).subspan(from, to - from), first,
                            last, drawnColumns_);
        QList<QPointF> points;
        points.reserve(qsizetype(kept.size()));
        for (std::size_t k : kept) {
            const double value = line.values[from + k];
            points.append(QPointF(line.seconds[from + k],
                                  floored ? std::max(value, logFloor) : value));
        }
        series_[i]->replace(points);
        drawn += series_[i]->isVisible() ? points.size() : 0;
    }
    // Smoothing and wide strokes cost most of a dense chart's paint and show little where every
    // pixel column holds a stroke already.
    const bool dense = drawn > kMostSmoothPoints;
    view_->setRenderHint(QPainter::Antialiasing, !dense);
    if (dense != dense_) {
        dense_ = dense;
        for (qsizetype i = 0; i < series_.size(); ++i)
            series_[i]->setPen(plotPen(std::size_t(i), lineWidth(std::size_t(i))));
    }
    if (readOut_) hideReadOut();
}

std::pair<double, double> ChartView::visibleSpan() const {
    const auto [first, last] = timeSpan();
    if (!zoom_) {
        if (recent_ && last - first > *recent_) return {last - *recent_, last};
        return {first, last};
    }
    // Within the times there are; a span that new rows outgrew stays where it was put.
    const double width = std::min(zoom_->second - zoom_->first, last - first);
    const double from = std::clamp(zoom_->first, first, last - width);
    return {from, from + width};
}

void ChartView::zoomTo(double first, double last) {
    constexpr double kNarrowest = 4;  // seconds
    const auto [all, end] = timeSpan();
    if (last < first) std::swap(first, last);
    if (last - first < kNarrowest) {
        const double middle = (first + last) / 2;
        first = middle - kNarrowest / 2;
        last = middle + kNarrowest / 2;
    }
    // Zoomed out to all there is, the plot is as it was unzoomed; where it showed only the last
    // minutes, it shows all (where it stays as the rows go on).
    if (first <= all && last >= end && !recent_) {
        zoom_.reset();
    } else {
        zoom_ = std::pair(first, last);
    }
    redraw();
}

void ChartView::zoomBy(double factor, double around) {
    const auto [first, last] = visibleSpan();
    zoomTo(around - (around - first) * factor, around + (last - around) * factor);
}

void ChartView::panBy(double seconds) {
    const auto [first, last] = visibleSpan();
    const auto [all, end] = timeSpan();
    const double shift = std::clamp(seconds, all - first, end - last);
    if (zoom_ || (recent_ && first > all)) zoomTo(first + shift, last + shift);
}

void ChartView::setFromZero(bool fromZero) {
    fromZero_ = fromZero;
    redraw();
}

void ChartView::setLogScale(bool logScale) {
    if (logScale_ == logScale) return;
    logScale_ = logScale;
    PanelParts& memory = panels_[MemoryPanel];
    memory.valueAxis->setVisible(!logScale);
    memory.logAxis->setVisible(logScale);
    for (QLineSeries* series : std::as_const(series_)) {
        if (series->chart() != memory.chart) continue;
        series->detachAxis(logScale ? static_cast<QAbstractAxis*>(memory.valueAxis)
                                    : memory.logAxis);
        series->attachAxis(logScale ? static_cast<QAbstractAxis*>(memory.logAxis)
                                    : memory.valueAxis);
    }
    redraw();
}

void ChartView::setClockTime(bool clockTime) {
    clockTime_ = clockTime;
    redraw();
}

void ChartView::setRecent(std::optional<double> seconds) {
    recent_ = seconds;
    zoom_.reset();
    redraw();
}

void ChartView::seeAll() {
    zoom_.reset();
    redraw();
}

QRectF ChartView::plotInViewport(const PanelParts& panel) const {
    return view_->mapFromScene(panel.chart->mapToScene(panel.chart->plotArea())).boundingRect();
}

std::optional<ChartView::Panel> ChartView::panelAt(QPoint viewportPoint) const {
    for (Panel p : {MemoryPanel, ThreadPanel}) {
        if (!panels_[p].shown) continue;
        const QRectF plot = plotInViewport(panels_[p]);
        if (viewportPoint.y() >= plot.top() - 1 && viewportPoint.y() <= plot.bottom() + 1 &&
            viewportPoint.x() >= plot.left() - 1 && viewportPoint.x() <= plot.right() + 1)
            return p;
    }
    return std::nullopt;
}

double ChartView::timeAt(QPoint viewportPoint) const {
    const QRectF plot = plotInViewport(mainPanel());
    const auto [first, last] = visibleSpan();
    const double share =
        plot.width() > 0 ? (viewportPoint.x() - plot.left()) / plot.width() : 0.5;
    return first + std::clamp(share, 0.0, 1.0) * (last - first);
}

QString ChartView::timeText(double seconds) const {
    const QString elapsed = qs(elapsedText(seconds));
    if (const std::optional<std::int64_t> start = source_.startedAt())
        return QStringLiteral("%1（%2）").arg(elapsed,
                                             qs(clockText(chartClock(*start), seconds, true)));
    return elapsed;
}

void ChartView::showReadOut(QPoint viewportPoint) {
    const ChartLines* lines = source_.lines();
    const std::optional<Panel> panel = panelAt(viewportPoint);
    if (!lines || !panel) {
        hideReadOut();
        return;
    }
    const std::vector<std::size_t> shown = shownLines();
    const double time = timeAt(viewportPoint);
    const std::optional<ReadOut> at = readOutAt(*lines, shown, time);
    if (!at) {
        hideReadOut();
        return;
    }
    // The value at the pointer's height, on the panel's axis: the line nearest it is named first.
    const QRectF plot = plotInViewport(panels_[*panel]);
    const double share =
        plot.height() > 0 ? std::clamp((plot.bottom() - viewportPoint.y()) / plot.height(), 0.0, 1.0)
                          : 0;
    double value = 0;
    if (*panel == MemoryPanel && logScale_) {
        const QLogValueAxis* axis = panels_[MemoryPanel].logAxis;
        value = axis->min() * std::pow(axis->max() / axis->min(), share);
    } else {
        const QValueAxis* axis = panels_[*panel].valueAxis;
        value = axis->min() + share * (axis->max() - axis->min());
    }
    underPointer_ = nearestLine(*lines, shown, at->seconds, value, *panel == MemoryPanel);
    readOut_ = readOutAt(*lines, shown, at->seconds, highlighted_, underPointer_);

    // The line at the sample's time, over every panel shown.
    const auto [first, last] = visibleSpan();
    const QRectF main = plotInViewport(mainPanel());
    const double x = main.left() + (readOut_->seconds - first) / std::max(last - first, 1e-9) *
                                       main.width();
    double top = main.top();
    double bottom = main.bottom();
    for (const PanelParts& p : panels_) {
        if (!p.shown) continue;
        const QRectF r = plotInViewport(p);
        top = std::min(top, r.top());
        bottom = std::max(bottom, r.bottom());
    }
    const QPointF from = view_->mapToScene(QPoint(int(std::lround(x)), int(std::lround(top))));
    const QPointF to = view_->mapToScene(QPoint(int(std::lround(x)), int(std::lround(bottom))));
    cursor_->setLine(QLineF(from, to));
    cursor_->show();

    readOutLabel_->setText(readOutText());
    readOutLabel_->adjustSize();
    const QSize size = readOutLabel_->size();
    const int viewportWidth = view_->viewport()->width();
    int left = int(x) + 12;
    if (left + size.width() > viewportWidth) left = std::max(0, int(x) - 12 - size.width());
    readOutLabel_->move(left, std::max(0, int(top)));
    readOutLabel_->show();
    readOutLabel_->raise();
}

void ChartView::hideReadOut() {
    readOut_.reset();
    underPointer_.reset();
    if (cursor_) cursor_->hide();
    if (readOutLabel_) readOutLabel_->hide();
}

QString ChartView::readOutText() const {
    const ChartLines* lines = source_.lines();
    if (!readOut_ || !lines) return {};
    QString text = QStringLiteral("<b>%1</b>").arg(timeText(readOut_->seconds).toHtmlEscaped());
    // As many lines as the view has room for; the rest are counted.
    const int room = std::max(3, (view_->viewport()->height() - 40) /
                                     std::max(readOutLabel_->fontMetrics().height(), 1) - 2);
    const std::size_t shown = std::min(readOut_->entries.size(), std::size_t(room));
    for (std::size_t k = 0; k < shown; ++k) {
        const ReadOutEntry& entry = readOut_->entries[k];
        const ChartLine& line = lines->lines()[entry.line];
        QString row = QStringLiteral("%1：%2").arg(qs(line.label).toHtmlEscaped(),
                                                 valueText(line.metric, entry.value));
        if (entry.line == highlighted_ || entry.line == underPointer_)
            row = QStringLiteral("<b>%1</b>").arg(row);
        text += QStringLiteral("<br><span style=\"color:%1\">&#9632;</span> %2")
                    .arg(linePen(entry.line, kLineWidth).color().name(), row);
    }
    if (shown < readOut_->entries.size())
        text += QStringLiteral("<br>…另外 %1 条").arg(readOut_->entries.size() - shown);
    return text;
}

bool ChartView::keyPressed(int key) {
    const auto [first, last] = visibleSpan();
    const double middle = (first + last) / 2;
    constexpr double kPanShare = 0.2;  // of the span shown, a key press
    switch (key) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            zoomBy(0.8, middle);
            return true;
        case Qt::Key_Minus:
            zoomBy(1.25, middle);
            return true;
        case Qt::Key_Left:
            panBy(-(last - first) * kPanShare);
            return true;
        case Qt::Key_Right:
            panBy((last - first) * kPanShare);
            return true;
        case Qt::Key_Home:
        case Qt::Key_0:
            seeAll();
            return true;
        default:
            return false;
    }
}

bool ChartView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == view_ && event->type() == QEvent::KeyPress)
        return keyPressed(static_cast<QKeyEvent*>(event)->key());
    if (watched != view_->viewport()) return QObject::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::Wheel: {
            const auto* wheel = static_cast<QWheelEvent*>(event);
            const int steps = wheel->angleDelta().y() / 120;
            if (steps == 0) return false;
            zoomBy(std::pow(0.8, steps), timeAt(wheel->position().toPoint()));
            return true;
        }
        case QEvent::MouseButtonPress: {
            const auto* press = static_cast<QMouseEvent*>(event);
            if (press->button() != Qt::LeftButton && press->button() != Qt::MiddleButton)
                return false;
            dragFrom_ = press->position().toPoint();
            dragPans_ = press->button() == Qt::MiddleButton ||
                        (press->modifiers() & Qt::ShiftModifier) != 0;
            dragLastTime_ = timeAt(*dragFrom_);
            hideReadOut();
            return true;
        }
        case QEvent::MouseMove: {
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (!dragFrom_) {
                showReadOut(at);
                return false;
            }
            if (dragPans_) {
                // The time under the pointer stays under it.
                const double now = timeAt(at);
                panBy(dragLastTime_ - now);
                dragLastTime_ = timeAt(at);
            } else {
                double top = 1e9;
                double bottom = -1e9;
                for (const PanelParts& p : panels_) {
                    if (!p.shown) continue;
                    const QRectF r = plotInViewport(p);
                    top = std::min(top, r.top());
                    bottom = std::max(bottom, r.bottom());
                }
                band_->setGeometry(QRect(QPoint(std::min(dragFrom_->x(), at.x()), int(top)),
                                         QPoint(std::max(dragFrom_->x(), at.x()), int(bottom))));
                band_->show();
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            if (!dragFrom_) return false;
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            band_->hide();
            // A drag of a few pixels is a click, which zooms nothing.
            if (!dragPans_ && std::abs(at.x() - dragFrom_->x()) > 4)
                zoomTo(timeAt(*dragFrom_), timeAt(at));
            dragFrom_.reset();
            return true;
        }
        case QEvent::MouseButtonDblClick:
            seeAll();
            return true;
        case QEvent::Leave:
            hideReadOut();
            return false;
        default:
            return false;
    }
}

QString ChartView::pointText(const QLineSeries* series, QPointF point) const {
    const qsizetype at = series_.indexOf(const_cast<QLineSeries*>(series));
    const ChartLines* lines = source_.lines();
    if (at < 0 || !lines) return {};
    // The sample nearest in time, as recorded (a log axis draws zero on its floor).
    const ChartLine& line = lines->lines()[std::size_t(at)];
    if (line.seconds.empty()) return {};
    auto next = std::lower_bound(line.seconds.begin(), line.seconds.end(), point.x());
    if (next == line.seconds.end() ||
        (next != line.seconds.begin() && point.x() - *(next - 1) < *next - point.x()))
        --next;
    const double value = line.values[std::size_t(next - line.seconds.begin())];
    // Named as in the legend, verdict included: past a few lines the hover is all there is.
    return QStringLiteral("%1\n时间：%2\n%3：%4")
        .arg(series->name(), timeText(*next), qs(metricInfo(line.metric).label),
             valueText(line.metric, value));
}

qreal ChartView::lineWidth(std::size_t line) const {
    if (highlighted_ == line) return kHighlightWidth;
    return dense_ ? kDenseLineWidth : kLineWidth;
}

void ChartView::setLegendShown(bool shown) {
    legendShown_ = shown;
    applyVisibility();
}

void ChartView::highlight(std::optional<std::size_t> line) {
    if (line && *line >= std::size_t(series_.size())) line.reset();
    if (highlighted_ == line) return;
    if (highlighted_) {
        const std::size_t was = *highlighted_;
        highlighted_.reset();
        series_[qsizetype(was)]->setPen(plotPen(was, lineWidth(was)));
    }
    highlighted_ = line;
    if (!line) return;
    QLineSeries* series = series_[qsizetype(*line)];
    series->setPen(plotPen(*line, lineWidth(*line)));
    // A chart draws its series in the order added: added again, it is drawn over the others.
    QChart* chart = series->chart();
    const QList<QAbstractAxis*> axes = series->attachedAxes();
    chart->removeSeries(series);
    chart->addSeries(series);
    for (QAbstractAxis* axis : axes) series->attachAxis(axis);
}

}  // namespace monitor
