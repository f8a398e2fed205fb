#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/chart_lines.h"
#include "monitor/metric.h"
#include "monitor/trend.h"

namespace monitor {

// The columns of the list of lines beside the chart, in the order shown.
enum class LineColumn { Line, Metric, First, Min, Max, Last, Slope, Verdict };
inline constexpr std::size_t kLineColumnCount = 8;

// The column's heading: "线", "指标", "首值" ...
std::string_view lineColumnTitle(LineColumn column);

// One line of the chart as the list shows it. Figures are in the line's shown unit (MiB for
// memory, a count for threads).
struct LineRow {
    std::size_t line = 0;  // the line's index among the chart's lines
    std::string label;     // "name [pid]", or "name #k"
    Metric metric = Metric::Memory;
    double first = 0;
    double min = 0;
    double max = 0;
    double last = 0;
    std::optional<double> slopePerHour;  // none while the verdict is not known
    std::optional<Verdict> verdict;

    // The cell's text: "12.3 MiB", "7", "+3600.0 MiB/h", "持续增长"; empty where it is not known.
    std::string text(LineColumn column) const;
};

// The rows of the first `most` lines, in the lines' order; `trendOf(i)` is line i's verdict, or
// null while it is not known.
std::vector<LineRow> lineRows(const ChartLines& lines,
                              const std::function<const Trend*(std::size_t)>& trendOf,
                              std::size_t most);

// How the list is ordered. By default the line growing fastest is on top.
struct LineOrder {
    LineColumn column = LineColumn::Slope;
    bool descending = true;
    bool operator==(const LineOrder&) const = default;
};

// Orders rows by a column. Rows whose cell is not known yet (no verdict) go last either way;
// equal cells keep the lines' order. Labels compare their numbers as numbers ("a [9]" before
// "a [10]"); verdicts go Steady, Uncertain, Growing upward.
void sortRows(std::vector<LineRow>& rows, LineOrder order);

// How a line is drawn, told apart from its neighbours: ten colours, then the same ten dashed,
// then dotted, so that thirty lines in a row look different.
enum class LineDash { Solid, Dash, Dot };
struct LineStyle {
    std::uint32_t rgb = 0;  // 0xRRGGBB
    LineDash dash = LineDash::Solid;
    bool operator==(const LineStyle&) const = default;
};
inline constexpr std::size_t kLineColours = 10;
inline constexpr std::size_t kLineDashes = 3;
LineStyle lineStyle(std::size_t line);

}  // namespace monitor
