#include "gui/chart_view.h"

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCoreApplication>
#include <QCursor>
#include <QLineSeries>
#include <QMouseEvent>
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
constexpr int kMostLegendEntries = 16;
// A line picked out in the list is drawn wider than the rest.
constexpr qreal kLineWidth = 2;
constexpr qreal kHighlightWidth = 4.5;
constexpr qsizetype kMostSmoothPoints = 20'000;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// An axis range from 0 (or, when `lowest` is given, from a little below it) to a little above
// `highest`, in round numbers, with as many decimals as its step needs; a count axis (threads)
// steps by whole numbers.
void fitRange(QValueAxis* axis, std::optional<double> lowest, double highest, bool count) {
    constexpr int kSmallestCountRange = 4;  // 0 to 4 in steps of 1
    if (lowest && *lowest < highest) {
        // Slow growth far from zero reads as growth, not as a flat line at the top.
        const double pad = (highest - *lowest) * 0.05;
        axis->setRange(std::max(*lowest - pad, 0.0), highest + pad);
        axis->applyNiceNumbers();
        axis->setMin(std::max(axis->min(), 0.0));
    } else if (count && highest * 1.05 <= kSmallestCountRange) {
        axis->setRange(0, kSmallestCountRange);
        axis->setTickCount(kSmallestCountRange + 1);
    } else {
        axis->setRange(0, highest > 0 ? highest * 1.05 : 1);
        axis->applyNiceNumbers();
        axis->setMin(0);
    }
    const double step = (axis->max() - axis->min()) / std::max(axis->tickCount() - 1, 1);
    axis->setLabelFormat(step >= 1 || count ? QStringLiteral("%.0f")
                         : step >= 0.1      ? QStringLiteral("%.1f")
                                            : QStringLiteral("%.2f"));
}

LineFilter everyLine() {
    LineFilter all;
    all.metrics.fill(true);
    return all;
}

}  // namespace

ChartView::ChartView(QWidget* window, const ChartSource& source)
    : window_(window), source_(source), chart_(new QChart) {
    chart_->legend()->setAlignment(Qt::AlignBottom);
    memoryAxis_ = new QValueAxis(chart_);
    memoryAxis_->setTitleText(QStringLiteral("内存 (MiB)"));
    threadAxis_ = new QValueAxis(chart_);
    threadAxis_->setTitleText(QStringLiteral("线程数"));
    timeAxis_ = new QCategoryAxis(chart_);
    timeAxis_->setTitleText(QStringLiteral("经过时间"));
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(memoryAxis_, Qt::AlignLeft);
    chart_->addAxis(threadAxis_, Qt::AlignRight);
    view_ = new QChartView(chart_, window);
    view_->setObjectName(QStringLiteral("chartView"));
    view_->setRenderHint(QPainter::Antialiasing);
    view_->viewport()->installEventFilter(this);
    band_ = new QRubberBand(QRubberBand::Rectangle, view_->viewport());

    // The reduction is for the plot's width: a resize reduces again. Queued, as the signal comes
    // from inside the chart's layout, and once for a burst of changes.
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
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

LineFilter ChartView::currentFilter() const {
    return filter ? filter() : everyLine();
}

void ChartView::rebuild() {
    chart_->removeAllSeries();
    series_.clear();
    highlighted_.reset();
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

void ChartView::addSeries(const ChartLine& line, const Trend* trend) {
    auto* series = new QLineSeries;
    series->setName(qs(legendName(line, trend)));
    chart_->addSeries(series);
    // The list beside the plot shows each line in the same look.
    series->setPen(linePen(std::size_t(series_.size()), kLineWidth));
    series->attachAxis(timeAxis_);
    series->attachAxis(isBytes(line.metric) ? memoryAxis_ : threadAxis_);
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
}

void ChartView::applyVisibility() {
    const ChartLines* lines = source_.lines();
    const LineFilter shownFilter = currentFilter();
    bool memory = false;
    bool threads = false;
    int shownLines = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const bool shown = source_.lineShown(std::size_t(i), shownFilter);
        series_[i]->setVisible(shown);
        (isBytes(lines->lines()[std::size_t(i)].metric) ? memory : threads) |= shown;
        shownLines += shown;
    }
    // An axis without a line to read on it goes; an empty chart keeps the memory axis.
    memoryAxis_->setVisible(memory || !threads);
    threadAxis_->setVisible(threads);
    // Past a few rows of names the legend only crowds the plot: a hover names the line.
    chart_->legend()->setVisible(legendShown_ && shownLines <= kMostLegendEntries);
    // Lines past the most drawn are told of. The title is HTML: a note's own lines are kept,
    // its names shown as they are.
    constexpr std::size_t most = ChartSource::kMostLines;
    QString title = lines && lines->lines().size() > most
                        ? QStringLiteral("线太多：只画出前 %1 条").arg(most)
                        : qs(source_.note()).toHtmlEscaped();
    // A plot left empty by the filter says why.
    if (const std::string why = source_.whyNoneShown(shownFilter); !why.empty())
        title += (title.isEmpty() ? QString() : QStringLiteral("\n")) + qs(why);
    chart_->setTitle(title.replace(QLatin1Char('\n'), QStringLiteral("<br>")));
}

int ChartView::plotColumns() const {
    const int width = static_cast<int>(chart_->plotArea().width());
    // Before the first layout the plot has no width yet; the view's is near it.
    return std::max(width > 1 ? width : view_->width() - 120, 16);
}

std::pair<double, double> ChartView::timeSpan() const {
    // From the first sample to the last: the first row comes one period after the start.
    const ChartLines* lines = source_.lines();
    const double first = lines && lines->rows() > 0 ? lines->firstSeconds() : 0;
    return {first, std::max(lines && lines->rows() > 0 ? lines->lastSeconds() : 0, first + 1)};
}

void ChartView::redraw() {
    const ChartLines* lines = source_.lines();
    const LineFilter shownFilter = currentFilter();
    double memoryHighest = 0;
    double threadHighest = 0;
    std::optional<double> memoryLowest;
    std::optional<double> threadLowest;
    const auto [first, last] = visibleSpan();
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
        if (!source_.lineShown(std::size_t(i), shownFilter) || line.values.empty()) continue;
        double& highest = isBytes(line.metric) ? memoryHighest : threadHighest;
        std::optional<double>& lowest = isBytes(line.metric) ? memoryLowest : threadLowest;
        if (!zoom_) {
            highest = std::max(highest, line.maxValue);
            lowest = std::min(lowest.value_or(line.minValue), line.minValue);
            continue;
        }
        // Zoomed, the axis fits the samples shown.
        const auto from = std::lower_bound(line.seconds.begin(), line.seconds.end(), first);
        const auto to = std::upper_bound(from, line.seconds.end(), last);
        const auto values = line.values.begin();
        for (auto at = from; at != to; ++at) {
            const double value = values[at - line.seconds.begin()];
            highest = std::max(highest, value);
            lowest = std::min(lowest.value_or(value), value);
        }
    }
    fitRange(memoryAxis_, fromZero_ ? std::nullopt : memoryLowest, memoryHighest, false);
    fitRange(threadAxis_, fromZero_ ? std::nullopt : threadLowest, threadHighest, true);

    // The labels follow the view's width, not the plot's: labels that changed the plot's width
    // would otherwise change themselves again.
    for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
    timeAxis_->setStartValue(first);
    timeAxis_->setRange(first, last);
    labelledWidth_ = view_->width();
    // Labels inside the span only, at steps of its own width: the axis shows no time before
    // its first sample, and a zoomed minute is labelled in seconds.
    for (double t :
         timeTicksBetween(first, last, std::max(2, labelledWidth_ / kPixelsPerTimeLabel)))
        timeAxis_->append(qs(elapsedText(t)), t);
    redrawPoints();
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
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!outOfDate() && !redrawPending_) break;
        catchUp();
    }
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
    qsizetype drawn = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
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
        for (std::size_t k : kept)
            points.append(QPointF(line.seconds[from + k], line.values[from + k]));
        series_[i]->replace(points);
        drawn += series_[i]->isVisible() ? points.size() : 0;
    }
    // Smoothing costs most of a dense chart's paint and shows little where every pixel column
    // holds a stroke already.
    view_->setRenderHint(QPainter::Antialiasing, drawn <= kMostSmoothPoints);
}

std::pair<double, double> ChartView::visibleSpan() const {
    const auto [first, last] = timeSpan();
    if (!zoom_) return {first, last};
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
    if (first <= all && last >= end) {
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
    if (zoom_) zoomTo(first + shift, last + shift);
}

void ChartView::setFromZero(bool fromZero) {
    fromZero_ = fromZero;
    redraw();
}

void ChartView::seeAll() {
    zoom_.reset();
    redraw();
}

double ChartView::timeAt(QPoint viewportPoint) const {
    const QRectF plot = chart_->plotArea();
    const QPointF at = chart_->mapFromScene(view_->mapToScene(viewportPoint));
    const auto [first, last] = visibleSpan();
    const double share = plot.width() > 0 ? (at.x() - plot.left()) / plot.width() : 0.5;
    return first + std::clamp(share, 0.0, 1.0) * (last - first);
}

bool ChartView::eventFilter(QObject* watched, QEvent* event) {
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
            return true;
        }
        case QEvent::MouseMove: {
            if (!dragFrom_) return false;
            const QPoint at = static_cast<QMouseEvent*>(event)->position().toPoint();
            if (dragPans_) {
                // The time under the pointer stays under it.
                const double now = timeAt(at);
                panBy(dragLastTime_ - now);
                dragLastTime_ = timeAt(at);
            } else {
                const QRect plot =
                    view_->mapFromScene(chart_->mapToScene(chart_->plotArea())).boundingRect();
                band_->setGeometry(QRect(QPoint(std::min(dragFrom_->x(), at.x()), plot.top()),
                                         QPoint(std::max(dragFrom_->x(), at.x()), plot.bottom())));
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
        default:
            return false;
    }
}

QString ChartView::pointText(const QLineSeries* series, QPointF point) const {
    const qsizetype at = series_.indexOf(const_cast<QLineSeries*>(series));
    const ChartLines* lines = source_.lines();
    if (at < 0 || !lines) return {};
    const QList<QPointF> points = series->points();
    if (points.isEmpty()) return {};
    auto next = std::lower_bound(points.begin(), points.end(), point.x(),
                                 [](const QPointF& p, double x) { return p.x() < x; });
    if (next == points.end() ||
        (next != points.begin() && point.x() - (next - 1)->x() < next->x() - point.x()))
        --next;
    const ChartLine& line = lines->lines()[std::size_t(at)];
    const MetricInfo& info = metricInfo(line.metric);
    const QString value =
        isBytes(line.metric)
            ? QStringLiteral("%1 %2").arg(next->y(), 0, 'f', info.decimals).arg(qs(info.unitText))
            : QString::number(qRound64(next->y()));
    // Named as in the legend, verdict included: past a few lines the hover is all there is.
    return QStringLiteral("%1\n时间：%2\n%3：%4")
        .arg(series->name(), qs(elapsedText(next->x())), qs(info.label), value);
}

void ChartView::setLegendShown(bool shown) {
    legendShown_ = shown;
    applyVisibility();
}

void ChartView::highlight(std::optional<std::size_t> line) {
    if (line && *line >= std::size_t(series_.size())) line.reset();
    if (highlighted_ == line) return;
    if (highlighted_) series_[qsizetype(*highlighted_)]->setPen(linePen(*highlighted_, kLineWidth));
    highlighted_ = line;
    if (!line) return;
    QLineSeries* series = series_[qsizetype(*line)];
    series->setPen(linePen(*line, kHighlightWidth));
    // A chart draws its series in the order added: added again, it is drawn over the others.
    const QList<QAbstractAxis*> axes = series->attachedAxes();
    chart_->removeSeries(series);
    chart_->addSeries(series);
    for (QAbstractAxis* axis : axes) series->attachAxis(axis);
}

}  // namespace monitor
