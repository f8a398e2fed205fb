/*
 * Turns the instances found in successive rows into growing lines of chart values, then derives
 * trend inputs, legend names and time labels from them. Each add() call is one row, and open_
 * remembers which lines an instance is still extending. LineTrendInputs copies the finished
 * figures out in raw units, so compute() reads nothing of ChartLines.
 */
#include "monitor/chart_lines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace monitor {

ChartLines::ChartLines(std::string name, std::vector<Metric> metrics, Identity identity)
    : name_(std::move(name)), metrics_(std::move(metrics)), identity_(identity) {}

void ChartLines::add(int elapsedSeconds, const std::vector<InstanceFigures>& instances) {
    const double t = elapsedSeconds;
    if (rows_ == 0) first_ = t;
    last_ = t;
    // A row counts even when it lists no instances; that is how a gap in an instance's life is
    // noticed later.
    const std::size_t row = rows_++;
    for (std::size_t place = 0; place < instances.size(); ++place) {
        const InstanceFigures& instance = instances[place];
        const Key key = identity_ == Identity::Process
                            ? Key{static_cast<std::uint64_t>(instance.pid), instance.startTime}
                            : Key{place, 0};
        // The guess from the previous row is used only if its key matches, otherwise the map is
        // searched. Kept iterators stay valid because entries of open_ are never erased.
        auto found = place < atPlace_.size() && atPlace_[place]->first == key ? atPlace_[place]
                                                                              : open_.find(key);
        // Seen in this very row already: the same instance listed twice is drawn once.
        if (found != open_.end() && found->second.lastRow == row) continue;
        // Seen in row 3 and back in row 5, 3 + 1 is not 5, so new lines begin; the old ones stay
        // in lines_ as they ended.
        if (found == open_.end() || found->second.lastRow + 1 != row) {
            const std::string who = identity_ == Identity::Process
                                        ? " [" + std::to_string(instance.pid) + "] "
                                        : " #" + std::to_string(place + 1) + " ";
            // An index, since lines_ may reallocate as it grows. An instance's lines lie together
            // in the order of metrics_.
            const std::size_t firstLine = lines_.size();
            for (Metric metric : metrics_) {
                ChartLine& line = lines_.emplace_back();
                line.label = name_ + who + std::string(metricLabel(metric));
                line.metric = metric;
                // With 1000 rows expected, a line born at row 400 asks for 600, out of a budget of
                // 64 * 1000 over all lines.
                const std::size_t rest = expectedRows_ > row ? expectedRows_ - row : 0;
                if (rest > 0 && reservedRows_ + rest <= expectedRows_ * kReservedLines) {
                    line.seconds.reserve(rest);
                    line.values.reserve(rest);
                    reservedRows_ += rest;
                }
            }
            found = open_.insert_or_assign(key, Open{firstLine, row}).first;
        }
        found->second.lastRow = row;
        // A place skipped as a duplicate can leave a gap here; any valid iterator may fill it, as
        // the key is compared before use.
        if (place >= atPlace_.size()) atPlace_.resize(place + 1, found);
        atPlace_[place] = found;
        for (std::size_t m = 0; m < metrics_.size(); ++m) {
            ChartLine& line = lines_[found->second.firstLine + m];
            const double value = chartValue(instance, line.metric);
            line.seconds.push_back(t);
            line.values.push_back(value);
            line.maxValue = std::max(line.maxValue, value);
            // The first value replaces the initial 0, which would otherwise remain the minimum of
            // positive values.
            line.minValue = line.values.size() == 1 ? value : std::min(line.minValue, value);
        }
    }
}

double chartValue(const InstanceFigures& instance, Metric metric) {
    const double value = static_cast<double>(metricValue(instance, metric));
    return value / metricInfo(metric).shownUnit;
}

LineTrendInputs::Series::Series(const ChartLine& line)
    : seconds(line.seconds.size()), values(line.values.size()), metric(line.metric) {
    const double unit = metricInfo(line.metric).shownUnit;
    for (std::size_t i = 0; i < seconds.size(); ++i)
        seconds[i] = static_cast<int>(std::llround(line.seconds[i]));
    // Multiplying undoes the division in chartValue().
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = std::llround(line.values[i] * unit);
}

LineTrendInputs::LineTrendInputs(const ChartLines& lines) {
    series_.reserve(lines.lines().size());
    for (const ChartLine& line : lines.lines()) series_.emplace_back(line);
}

std::vector<Trend> LineTrendInputs::compute() const {
    std::vector<TrendInput> inputs;
    std::vector<Metric> metrics;
    for (const Series& s : series_) {
        inputs.push_back({s.seconds, s.values});
        metrics.push_back(s.metric);
    }
    return computeTrends(inputs, metrics);
}

std::string legendName(const ChartLine& line, const Trend* trend) {
    if (!trend || trend->verdict != Verdict::Growing) return line.label;
    return line.label + " · " + trendLegend(*trend, line.metric);
}

std::string elapsedText(double seconds) {
    // Rounded before splitting, so 59.6 gives 0:01:00 and not 60 seconds; negative times show as
    // 0:00:00.
    const long long total = std::max(0LL, std::llround(seconds));
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60,
                  total % 60);
    return text;
}

std::vector<double> timeTicks(double last, int most) {
    return timeTicksBetween(0, last, most);
}

std::vector<double> timeTicksBetween(double first, double last, int most) {
    static constexpr double kSteps[] = {1,   2,   5,    10,   15,   30,    60,    120,   300,
                                        600, 900, 1800, 3600, 7200, 10800, 21600, 43200, 86400};
    most = std::max(most, 2);
    first = std::max(first, 0.0);
    last = std::max(last, first);
    const double span = last - first;
    double step = kSteps[std::size(kSteps) - 1];
    for (double s : kSteps) {
        // Keeps the ticks within `most`: for a span of 600 and most 5, 120 gives 5 and fails, 300
        // gives 2, so ticks fall at 0, 300 and 600.
        if (span / s < most) {
            step = s;
            break;
        }
    }
    // Beyond a day, whole days, as many as it takes.
    while (span / step >= most) step += 86400;
    std::vector<double> ticks;
    // Starts at the first multiple not before `first`: 130 with step 60 gives 180.
    for (double t = std::ceil(first / step) * step; t <= last; t += step) ticks.push_back(t);
    return ticks;
}

}  // namespace monitor
