#include "monitor/chart_plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "monitor/chart_reduction.h"

namespace monitor {
namespace {

// Lines are two pixels wide; where they are dense (a day of many lines), a pixel wide and not
// smoothed, which a painter draws ten times as fast. A line picked out is drawn wider.
constexpr double kLineWidth = 2;
constexpr double kDenseLineWidth = 1;
constexpr double kHighlightWidth = 3.5;
constexpr std::size_t kMostSmoothPoints = 20'000;
// The memory panel's share of the height when the thread panel is shown below it.
constexpr double kMemoryShare = 0.6;
constexpr double kMargin = 6;     // around everything
constexpr double kGap = 4;        // between a label and what it labels
constexpr double kBetween = 10;   // between the panels
constexpr double kNarrowest = 4;  // seconds a zoom shows at least

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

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

// A range from 0 (or, when `lowest` is given, from a little below it) to a little above
// `highest`, in round numbers; a count axis (threads) steps by whole numbers.
AxisRange fitRange(std::optional<double> lowest, double highest, bool count) {
    constexpr int kSmallestCountRange = 4;  // 0 to 4 in steps of 1
    if (lowest && *lowest < highest) {
        // Slow growth far from zero reads as growth, not as a flat line at the top.
        const double pad = (highest - *lowest) * 0.05;
        return niceRange(std::max(*lowest - pad, 0.0), highest + pad, count);
    }
    if (count && highest * 1.05 <= kSmallestCountRange)
        return {0, kSmallestCountRange, kSmallestCountRange + 1, 1};
    return niceRange(0, highest > 0 ? highest * 1.05 : 1, count);
}

// A logarithmic range around the positive values from `lowest` to `highest`, at powers of ten.
std::pair<double, double> fitLogRange(std::optional<double> lowest, double highest) {
    constexpr double kLeast = 1.0 / 1024;  // 1 KiB
    const double top = std::max(highest, kLeast * 10);
    const double bottom = std::clamp(lowest.value_or(top / 10), kLeast, top);
    return {std::pow(10.0, std::floor(std::log10(bottom))),
            std::pow(10.0, std::ceil(std::log10(top * 1.0001)))};
}

LineFilter everyLine() {
    LineFilter all;
    all.metrics.fill(true);
    return all;
}

bool inPanel(const ChartLine& line, PlotPanelKind kind) {
    return isBytes(line.metric) == (kind == PlotPanelKind::Memory);
}

}  // namespace

std::string plotValueText(Metric metric, double value) {
    const MetricInfo& info = metricInfo(metric);
    if (!isBytes(metric)) return format("%.0f", std::round(value));
    char pattern[16];
    std::snprintf(pattern, sizeof pattern, "%%.%df", info.decimals);
    return format(pattern, value) + " " + std::string(info.unitText);
}

double PlotPanel::yOf(double value) const {
    if (log) {
        const double floor = std::max(min, 1e-300);
        const double share = (std::log10(std::max(value, floor)) - std::log10(floor)) /
                             std::max(std::log10(max) - std::log10(floor), 1e-12);
        return plot.bottom() - share * plot.height;
    }
    return plot.bottom() - (value - min) / std::max(max - min, 1e-12) * plot.height;
}

double PlotPanel::valueAt(double y) const {
    const double share =
        plot.height > 0 ? std::clamp((plot.bottom() - y) / plot.height, 0.0, 1.0) : 0;
    if (log) return min * std::pow(max / min, share);
    return min + share * (max - min);
}

double PlotScene::xOf(double seconds) const {
    if (panels.empty()) return 0;
    const PlotRect& plot = panels.front().plot;
    return plot.left + (seconds - first) / std::max(last - first, 1e-9) * plot.width;
}

double PlotScene::timeAt(double x) const {
    if (panels.empty()) return first;
    const PlotRect& plot = panels.front().plot;
    const double share = plot.width > 0 ? (x - plot.left) / plot.width : 0.5;
    return first + std::clamp(share, 0.0, 1.0) * (last - first);
}

std::optional<std::size_t> PlotScene::panelAt(double x, double y) const {
    for (std::size_t p = 0; p < panels.size(); ++p)
        if (panels[p].plot.contains(x, y)) return p;
    return std::nullopt;
}

ChartPlot::ChartPlot(const ChartSource& source) : source_(source) {}

LineFilter ChartPlot::currentFilter() const {
    return filter ? filter() : everyLine();
}

void ChartPlot::invalidate() {
    stale_ = true;
}

void ChartPlot::linesReplaced() {
    reductions_.clear();
    laidStrokes_.clear();
    stale_ = true;
}

std::vector<std::size_t> ChartPlot::shownLines() const {
    std::vector<std::size_t> shown;
    const ChartLines* lines = source_.lines();
    if (!lines) return shown;
    const LineFilter shownFilter = currentFilter();
    const std::size_t count = std::min(lines->lines().size(), ChartSource::kMostLines);
    for (std::size_t i = 0; i < count; ++i)
        if (source_.lineShown(i, shownFilter)) shown.push_back(i);
    return shown;
}

bool ChartPlot::panelShown(PlotPanelKind kind) const {
    const ChartLines* lines = source_.lines();
    std::array<int, 2> shownIn{};
    if (lines)
        for (std::size_t i : shownLines())
            ++shownIn[inPanel(lines->lines()[i], PlotPanelKind::Memory) ? 0 : 1];
    // An empty chart keeps the memory panel.
    if (kind == PlotPanelKind::Threads) return shownIn[1] > 0;
    return shownIn[0] > 0 || shownIn[1] == 0;
}

std::string ChartPlot::title() const {
    const ChartLines* lines = source_.lines();
    constexpr std::size_t most = ChartSource::kMostLines;
    std::string title = lines && lines->lines().size() > most
                            ? "线太多：只画出前 " + std::to_string(most) + " 条"
                            : source_.note();
    // A plot left empty by the filter says why.
    if (const std::string why = source_.whyNoneShown(currentFilter()); !why.empty())
        title += (title.empty() ? "" : "\n") + why;
    return title;
}

std::pair<double, double> ChartPlot::timeSpan() const {
    // From the first sample to the last: the first row comes one period after the start.
    const ChartLines* lines = source_.lines();
    const double first = lines && lines->rows() > 0 ? lines->firstSeconds() : 0;
    return {first, std::max(lines && lines->rows() > 0 ? lines->lastSeconds() : 0, first + 1)};
}

std::pair<double, double> ChartPlot::visibleSpan() const {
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

std::pair<double, double> ChartPlot::axisSpan() const {
    const std::pair<double, double> shown = visibleSpan();
    if (zoom_ || !source_.isLive() || !source_.running()) return shown;
    const double all = timeSpan().first;
    const ChartLines* lines = source_.lines();
    const double end = lines && lines->rows() > 0 ? lines->lastSeconds() : all;
    const double width = std::max(shown.second - shown.first, 1.0);
    double step = std::pow(10.0, std::floor(std::log10(width / 8)));
    for (double m : {1.0, 2.0, 5.0, 10.0}) {
        if (step * m >= width / 8) {
            step *= m;
            break;
        }
    }
    step = std::max(step, 1.0);
    const double axisEnd = all + (std::floor((end - all) / step) + 1) * step;
    // The last minutes move on a step at a time too.
    const bool recent = recent_ && end - all > *recent_;
    return {recent ? std::max(all, axisEnd - *recent_) : all, axisEnd};
}

void ChartPlot::zoomTo(double first, double last) {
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
    invalidate();
}

void ChartPlot::zoomBy(double factor, double around) {
    const auto [first, last] = visibleSpan();
    zoomTo(around - (around - first) * factor, around + (last - around) * factor);
}

void ChartPlot::panBy(double seconds) {
    const auto [first, last] = visibleSpan();
    const auto [all, end] = timeSpan();
    const double shift = std::clamp(seconds, all - first, end - last);
    if (zoom_ || (recent_ && first > all)) zoomTo(first + shift, last + shift);
}

void ChartPlot::seeAll() {
    zoom_.reset();
    invalidate();
}

void ChartPlot::setRecent(std::optional<double> seconds) {
    recent_ = seconds;
    zoom_.reset();
    invalidate();
}

void ChartPlot::setFromZero(bool fromZero) {
    fromZero_ = fromZero;
    invalidate();
}

void ChartPlot::setLogScale(bool logScale) {
    logScale_ = logScale;
    invalidate();
}

void ChartPlot::setClockTime(bool clockTime) {
    clockTime_ = clockTime;
    invalidate();
}

bool ChartPlot::clockTimeShown() const {
    return clockTime_ && source_.startedAt().has_value();
}

void ChartPlot::highlight(std::optional<std::size_t> line) {
    const ChartLines* lines = source_.lines();
    if (line && (!lines || *line >= lines->lines().size())) line.reset();
    if (highlighted_ == line) return;
    highlighted_ = line;
    invalidate();
}

void ChartPlot::press(Key key) {
    const auto [first, last] = visibleSpan();
    const double middle = (first + last) / 2;
    constexpr double kPanShare = 0.2;  // of the span shown, a key press
    switch (key) {
        case Key::ZoomIn:
            zoomBy(0.8, middle);
            break;
        case Key::ZoomOut:
            zoomBy(1.25, middle);
            break;
        case Key::Left:
            panBy(-(last - first) * kPanShare);
            break;
        case Key::Right:
            panBy((last - first) * kPanShare);
            break;
        case Key::Home:
            seeAll();
            break;
    }
}

const PlotScene& ChartPlot::layout(double width, double height, const PlotText& text) {
    const std::pair<double, double> span = axisSpan();
    const ChartLines* lines = source_.lines();
    const std::size_t rows = lines ? lines->rows() : 0;
    if (!stale_ && width == laidWidth_ && height == laidHeight_ && span == laidSpan_ &&
        lines == laidLines_ && rows == laidRows_)
        return scene_;
    // Lines made anew, or fewer rows than before: nothing reduced of them holds.
    if (lines != laidLines_ || rows < laidRows_ ||
        (lines && lines->lines().size() < reductions_.size())) {
        reductions_.clear();
        laidStrokes_.clear();
    }
    const std::optional<double> cursorTime =
        readOut_ ? std::optional(readOut_->seconds) : std::nullopt;
    stale_ = false;
    ++layoutCount_;
    laidWidth_ = width;
    laidHeight_ = height;
    laidSpan_ = span;
    laidLines_ = lines;
    laidRows_ = rows;

    scene_.width = width;
    scene_.height = height;
    scene_.first = span.first;
    scene_.last = span.second;
    fitAxes();
    layoutPanels(width, height, text);
    labelTime();
    reduceLines();
    // The read-out stays at its sample time as the plot moves under it.
    scene_.cursor.reset();
    if (cursorTime && cursorTime >= span.first && cursorTime <= span.second &&
        !scene_.panels.empty()) {
        PlotCursor cursor;
        cursor.x = scene_.xOf(*cursorTime);
        cursor.top = scene_.panels.front().plot.top;
        cursor.bottom = scene_.panels.back().plot.bottom();
        scene_.cursor = cursor;
    } else if (readOut_) {
        readOut_.reset();
        underPointer_.reset();
    }
    return scene_;
}

void ChartPlot::fitAxes() {
    const ChartLines* lines = source_.lines();
    std::array<double, 2> highest{};
    std::array<std::optional<double>, 2> lowest;
    std::optional<double> lowestPositive;  // for the log scale
    const auto [first, last] =
        scene_.first < scene_.last ? std::pair(scene_.first, scene_.last) : visibleSpan();
    const auto [all, end] = timeSpan();
    const bool whole = first <= all && last >= end;
    const std::vector<std::size_t> shown = shownLines();
    for (std::size_t i : shown) {
        const ChartLine& line = lines->lines()[i];
        if (line.values.empty()) continue;
        const std::size_t p = isBytes(line.metric) ? 0 : 1;
        auto take = [&](double value) {
            highest[p] = std::max(highest[p], value);
            lowest[p] = std::min(lowest[p].value_or(value), value);
            if (p == 0 && value > 0)
                lowestPositive = std::min(lowestPositive.value_or(value), value);
        };
        if (whole && !(p == 0 && logScale_ && line.minValue <= 0)) {
            take(line.maxValue);
            take(line.minValue);
            continue;
        }
        // Zoomed, the axis fits the samples shown.
        const auto from = std::lower_bound(line.seconds.begin(), line.seconds.end(), first);
        const auto to = std::upper_bound(from, line.seconds.end(), last);
        for (auto at = from; at != to; ++at)
            take(line.values[std::size_t(at - line.seconds.begin())]);
    }

    std::array<bool, 2> shownIn{};
    for (std::size_t i : shown) shownIn[isBytes(lines->lines()[i].metric) ? 0 : 1] = true;
    scene_.panels.clear();
    if (shownIn[0] || !shownIn[1]) {
        PlotPanel memory;
        memory.kind = PlotPanelKind::Memory;
        if (logScale_) {
            memory.log = true;
            memory.axisTitle = "内存 (MiB，对数)";
            std::tie(memory.min, memory.max) = fitLogRange(lowestPositive, highest[0]);
        } else {
            memory.axisTitle = "内存 (MiB)";
            const AxisRange range =
                fitRange(fromZero_ ? std::nullopt : lowest[0], highest[0], false);
            memory.min = range.min;
            memory.max = range.max;
            const char* pattern = range.step >= 1 ? "%.0f" : range.step >= 0.1 ? "%.1f" : "%.2f";
            for (int k = 0; k < range.ticks; ++k)
                memory.valueLabels.push_back(
                    {range.min + k * range.step, format(pattern, range.min + k * range.step)});
        }
        scene_.panels.push_back(std::move(memory));
    }
    if (shownIn[1]) {
        PlotPanel threads;
        threads.kind = PlotPanelKind::Threads;
        threads.axisTitle = "线程数";
        const AxisRange range = fitRange(fromZero_ ? std::nullopt : lowest[1], highest[1], true);
        threads.min = range.min;
        threads.max = range.max;
        for (int k = 0; k < range.ticks; ++k)
            threads.valueLabels.push_back(
                {range.min + k * range.step, format("%.0f", range.min + k * range.step)});
        scene_.panels.push_back(std::move(threads));
    }
    // A log axis is labelled at its powers of ten, with fainter lines at 2..9 times each. The
    // labels hold values until the plot is placed, then pixels.
    for (PlotPanel& panel : scene_.panels) {
        if (!panel.log) continue;
        for (double power = panel.min; power <= panel.max * 1.0001; power *= 10)
            panel.valueLabels.push_back({power, format("%g", power)});
    }
}

void ChartPlot::layoutPanels(double width, double height, const PlotText& text) {
    const std::string said = title();
    scene_.title.clear();
    for (std::size_t from = 0; !said.empty() && from <= said.size();) {
        const std::size_t end = std::min(said.find('\n', from), said.size());
        scene_.title.push_back(said.substr(from, end - from));
        from = end + 1;
    }
    const double line = text.height;
    scene_.titleRect = {kMargin, kMargin, std::max(width - 2 * kMargin, 0.0),
                        double(scene_.title.size()) * line};
    // The labels of both value axes take the same room, so that the plots line up.
    double labelWidth = 0;
    for (const PlotPanel& panel : scene_.panels)
        for (const PlotLabel& label : panel.valueLabels)
            labelWidth = std::max(labelWidth, text.width ? text.width(label.text) : 0.0);
    const double left = kMargin + line + kGap + labelWidth + kGap;
    // The last time label is centred on the right edge: half of it past the plot.
    const double right =
        kMargin + (clockTimeShown() ? kPixelsPerClockLabel : kPixelsPerTimeLabel) / 3.0;
    const double top = scene_.titleRect.bottom() + (scene_.title.empty() ? 0 : kGap) + line / 2;
    const double bottom = height - kMargin - 2 * line - kGap;  // the time labels and their title
    const double plotWidth = std::max(width - left - right, 16.0);
    const double all = std::max(bottom - top, 2.0);
    const bool both = scene_.panels.size() == 2;
    const double first = both ? std::round((all - kBetween) * kMemoryShare) : all;
    for (std::size_t p = 0; p < scene_.panels.size(); ++p) {
        PlotPanel& panel = scene_.panels[p];
        panel.plot = p == 0 ? PlotRect{left, top, plotWidth, first}
                            : PlotRect{left, top + first + kBetween, plotWidth,
                                       std::max(all - first - kBetween, 1.0)};
        panel.timeLabels = p + 1 == scene_.panels.size();
        for (PlotLabel& label : panel.valueLabels) label.at = panel.yOf(label.at);
        panel.minorGrid.clear();
        if (panel.log)
            for (double power = panel.min; power < panel.max; power *= 10)
                for (int m = 2; m <= 9; ++m) panel.minorGrid.push_back(panel.yOf(power * m));
    }
}

void ChartPlot::labelTime() {
    const double first = scene_.first;
    const double last = scene_.last;
    const double plotWidth =
        scene_.panels.empty() ? scene_.width : scene_.panels.front().plot.width;
    const bool clock = clockTimeShown();
    scene_.timeTitle = clock ? "时钟时间" : "经过时间";
    scene_.timeLabels.clear();
    // Labels inside the span only, at steps of its own width: the axis shows no time before its
    // first sample, and a zoomed minute is labelled in seconds.
    if (clock) {
        const ChartClock at = chartClock(*source_.startedAt());
        const std::vector<double> ticks =
            clockTicksBetween(at, first, last, std::max(2, int(plotWidth) / kPixelsPerClockLabel));
        // The day is given where the span crosses midnight.
        const bool withDate =
            clockText(at, first, true).substr(0, 5) != clockText(at, last, true).substr(0, 5);
        for (double t : ticks)
            scene_.timeLabels.push_back({scene_.xOf(t), clockText(at, t, withDate)});
    } else {
        for (double t :
             timeTicksBetween(first, last, std::max(2, int(plotWidth) / kPixelsPerTimeLabel)))
            scene_.timeLabels.push_back({scene_.xOf(t), elapsedText(t)});
    }
}

void ChartPlot::reduceLines() {
    const ChartLines* lines = source_.lines();
    // The points each line had in the last scene, to be kept where they stay and grown where
    // they do not, in the room they had.
    std::vector<std::vector<PlotPoint>> previous(lines ? lines->lines().size() : 0);
    for (std::vector<PlotStroke>& strokes : scene_.strokes)
        for (PlotStroke& stroke : strokes)
            if (stroke.line < previous.size()) previous[stroke.line] = std::move(stroke.points);
    scene_.strokes.assign(scene_.panels.size(), {});
    if (!lines || scene_.panels.empty()) return;
    const std::vector<std::size_t> shown = shownLines();
    const int columns = std::max(int(scene_.panels.front().plot.width), 16);
    const double first = scene_.first;
    const double last = scene_.last;
    // A still chart is reduced to its pixel columns exactly. A chart that grows a row at a time
    // would move every column's edges with each row: its buckets are a little wider than a
    // column, at a width from a ladder (1, 1.25, 1.5, 1.75 times a power of two seconds) that
    // stays put for many rows, counted from the first sample, so that a row only updates the
    // last bucket. Peaks and dips are kept either way.
    double origin = first;
    double perSecond = columns / std::max(last - first, 1e-9);
    if (source_.isLive() && source_.running()) {
        const double columnWidth = (last - first) / columns;
        double width = std::exp2(std::floor(std::log2(std::max(columnWidth, 1e-6))));
        for (double m : {1.0, 1.25, 1.5, 1.75, 2.0}) {
            if (width * m >= columnWidth) {
                width *= m;
                break;
            }
        }
        origin = timeSpan().first;
        perSecond = 1 / width;
    }
    if (reductions_.size() < lines->lines().size()) reductions_.resize(lines->lines().size());
    if (laidStrokes_.size() < lines->lines().size()) laidStrokes_.resize(lines->lines().size());
    std::size_t drawn = 0;
    for (std::size_t i : shown) {
        const ChartLine& line = lines->lines()[i];
        std::size_t p = 0;
        while (p < scene_.panels.size() && !inPanel(line, scene_.panels[p].kind)) ++p;
        if (p == scene_.panels.size()) continue;
        const PlotPanel& panel = scene_.panels[p];
        // Every zoom draws again from the samples it shows, and the one beyond each edge, so
        // that the line runs to the edges; a minute of a day shows its raw samples.
        const std::span<const double> seconds(line.seconds);
        // A span that holds the whole line (a live chart, most of the time) needs no search.
        std::size_t from =
            seconds.empty() || first <= seconds.front()
                ? 0
                : std::size_t(std::lower_bound(seconds.begin(), seconds.end(), first) -
                              seconds.begin());
        std::size_t to = seconds.empty() || last >= seconds.back()
                             ? seconds.size()
                             : std::size_t(std::upper_bound(seconds.begin() + std::ptrdiff_t(from),
                                                            seconds.end(), last) -
                                           seconds.begin());
        from = from > 0 ? from - 1 : 0;
        to = std::min(to + 1, seconds.size());
        PlotStroke stroke;
        stroke.line = i;
        stroke.style = lineStyle(i);
        if (from < to) {
            ColumnReduction& reduction = reductions_[i];
            reduction.update(seconds, line.values, from, to, origin, perSecond);
            LaidStroke& laid = laidStrokes_[i];
            const StrokeAxes axes{first,           last,
                                  origin,          perSecond,
                                  panel.plot.left, panel.plot.width,
                                  panel.plot.top,  panel.plot.height,
                                  panel.min,       panel.max,
                                  panel.log};
            std::size_t same = 0;
            std::vector<PlotPoint>& points = previous[i];
            if (laid.axes == axes && !laid.kept.empty() && laid.kept.back() < to &&
                points.size() == laid.kept.size()) {
                // On the same axes, only the last bucket drawn and those after it can have
                // changed: the points of the buckets before are where they were, and only the
                // rest is asked of the reduction and placed.
                const auto bucketOf = [&](std::size_t k) {
                    return std::floor((line.seconds[k] - origin) * perSecond);
                };
                const double lastBucket = bucketOf(laid.kept.back());
                same = laid.kept.size();
                while (same > 0 && bucketOf(laid.kept[same - 1]) >= lastBucket) --same;
                std::size_t bucketStart = laid.kept.back();
                while (bucketStart > from && bucketOf(bucketStart - 1) >= lastBucket) --bucketStart;
                reduction.kept(bucketStart, to, kept_);
                laid.kept.resize(same);
                laid.kept.insert(laid.kept.end(), kept_.begin(), kept_.end());
            } else {
                reduction.kept(from, to, kept_);
                laid.kept.swap(kept_);
            }
            laid.axes = axes;
            points.resize(same);
            points.reserve(laid.kept.size());
            for (std::size_t k = same; k < laid.kept.size(); ++k)
                points.push_back({float(scene_.xOf(line.seconds[laid.kept[k]])),
                                  float(panel.yOf(line.values[laid.kept[k]]))});
            stroke.points = std::move(points);
            stroke.unchanged = same;
        }
        drawn += stroke.points.size();
        scene_.strokes[p].push_back(std::move(stroke));
    }
    scene_.dense = drawn > kMostSmoothPoints;
    for (std::vector<PlotStroke>& strokes : scene_.strokes) {
        for (PlotStroke& stroke : strokes)
            stroke.width = stroke.line == highlighted_ ? kHighlightWidth
                           : scene_.dense              ? kDenseLineWidth
                                                       : kLineWidth;
        // The line picked out is drawn over the others.
        std::stable_partition(strokes.begin(), strokes.end(),
                              [&](const PlotStroke& s) { return s.line != highlighted_; });
    }
}

bool ChartPlot::pointAt(double x, double y) {
    const ChartLines* lines = source_.lines();
    const std::optional<std::size_t> panel = scene_.panelAt(x, y);
    if (!lines || !panel) {
        hideReadOut();
        return false;
    }
    const std::vector<std::size_t> shown = shownLines();
    const std::optional<ReadOut> at = readOutAt(*lines, shown, scene_.timeAt(x));
    if (!at) {
        hideReadOut();
        return false;
    }
    // The value at the pointer's height, on the panel's axis: the line nearest it is named first.
    const PlotPanel& on = scene_.panels[*panel];
    underPointer_ =
        nearestLine(*lines, shown, at->seconds, on.valueAt(y), on.kind == PlotPanelKind::Memory);
    readOut_ = readOutAt(*lines, shown, at->seconds, highlighted_, underPointer_);
    PlotCursor cursor;
    cursor.x = scene_.xOf(readOut_->seconds);
    cursor.top = scene_.panels.front().plot.top;
    cursor.bottom = scene_.panels.back().plot.bottom();
    scene_.cursor = cursor;
    return true;
}

void ChartPlot::hideReadOut() {
    readOut_.reset();
    underPointer_.reset();
    scene_.cursor.reset();
}

PlotReadOutBox ChartPlot::readOutBox(std::size_t rows) const {
    PlotReadOutBox box;
    const ChartLines* lines = source_.lines();
    if (!readOut_ || !lines) return box;
    box.heading = timeText(readOut_->seconds);
    const std::size_t shown = std::min(readOut_->entries.size(), rows);
    for (std::size_t k = 0; k < shown; ++k) {
        const ReadOutEntry& entry = readOut_->entries[k];
        const ChartLine& line = lines->lines()[entry.line];
        box.rows.push_back({entry.line, lineStyle(entry.line),
                            line.label + "：" + plotValueText(line.metric, entry.value),
                            entry.line == highlighted_ || entry.line == underPointer_});
    }
    if (shown < readOut_->entries.size())
        box.more = "…另外 " + std::to_string(readOut_->entries.size() - shown) + " 条";
    return box;
}

std::string ChartPlot::timeText(double seconds) const {
    const std::string elapsed = elapsedText(seconds);
    if (const std::optional<std::int64_t> start = source_.startedAt())
        return elapsed + "（" + clockText(chartClock(*start), seconds, true) + "）";
    return elapsed;
}

std::string ChartPlot::pointText(std::size_t lineIndex, double seconds) const {
    const ChartLines* lines = source_.lines();
    if (!lines || lineIndex >= lines->lines().size()) return {};
    // The sample nearest in time, as recorded (a log axis draws zero on its floor).
    const ChartLine& line = lines->lines()[lineIndex];
    if (line.seconds.empty()) return {};
    auto next = std::lower_bound(line.seconds.begin(), line.seconds.end(), seconds);
    if (next == line.seconds.end() ||
        (next != line.seconds.begin() && seconds - *(next - 1) < *next - seconds))
        --next;
    const double value = line.values[std::size_t(next - line.seconds.begin())];
    // Named as in the list, verdict included: past a few lines the hover is all there is.
    return legendName(line, source_.trendOf(lineIndex)) + "\n时间：" + timeText(*next) + "\n" +
           std::string(metricInfo(line.metric).label) + "：" + plotValueText(line.metric, value);
}

}  // namespace monitor
