/*
 * Turns the chart's lines into the rows of a table, gives each cell its text, orders the rows by a
 * chosen column and picks the colour and dash of a line. lineRows copies each line's figures, and
 * its trend where one is known, into a LineRow. From then on sortRows compares those raw values,
 * while LineRow::text formats them only when asked, so rounding never affects the order. The line
 * index stored in a row survives sorting, breaks ties and is the kind of number lineStyle takes.
 * Nothing here keeps state between calls.
 */
#include "monitor/line_list.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

namespace monitor {
namespace {

// Indexed by the value of LineColumn, so the order here must follow that enum; a moved entry would
// put a heading over another column's cells.
constexpr std::array<std::string_view, kLineColumnCount> kTitles{"线",   "指标", "首值", "最小",
                                                                 "最大", "末值", "斜率", "判断"};

// Fixed decimals with a point whatever the locale: the window runs under the user's.
std::string fixed(double value, int decimals) {
    // A double in fixed notation can have 309 digits before the point, so the buffer leaves room
    // for those, a sign and a modest number of decimals.
    char digits[512];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
    std::string text(digits, ec == std::errc{} ? end : digits);
    // A figure that rounds to zero has no sign.
    if (text.find_first_not_of("-0.") == std::string::npos && !text.empty() && text[0] == '-')
        text.erase(0, 1);
    return text;
}

// Metrics not measured in bytes are shown as whole numbers without a unit. They go through
// std::round first because to_chars takes an exact half to the even digit: 2.5 shows as "3" here,
// where formatting alone would give "2".
std::string figure(double value, Metric metric) {
    const MetricInfo& info = metricInfo(metric);
    if (!isBytes(metric)) return fixed(std::round(value), 0);
    return fixed(value, info.decimals) + " " + std::string(info.unitText);
}

std::string slope(double perHour, Metric metric) {
    std::string rate = fixed(perHour, 1);
    // fixed has already dropped the sign of a rate that rounds to zero, so -0.04 arrives as "0.0"
    // and is shown as "+0.0".
    if (rate.front() != '-') rate.insert(rate.begin(), '+');
    return rate + " " + std::string(trendUnit(metric)) + "/h";
}

// The label without the metric the line's own label ends with.
std::string instanceLabel(const ChartLine& line) {
    const std::string suffix = " " + std::string(metricLabel(line.metric));
    const std::string& label = line.label;
    // The strict size test keeps a label that is nothing but the suffix whole, so a row never
    // loses its entire name; a label without the suffix is returned as it is.
    if (label.size() > suffix.size() && label.ends_with(suffix))
        return label.substr(0, label.size() - suffix.size());
    return label;
}

// Text with runs of digits compared as numbers, so that pids and places sort as people count.
int naturalCompare(std::string_view a, std::string_view b) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            const std::size_t si = i;
            const std::size_t sj = j;
            while (i < a.size() && isDigit(a[i])) ++i;
            while (j < b.size() && isDigit(b[j])) ++j;
            std::string_view da = a.substr(si, i - si);
            std::string_view db = b.substr(sj, j - sj);
            // Leading zeros carry no value, so "007" equals "7". For a run of zeros alone the
            // search gives npos, which min caps at the run's length: "000" becomes empty and
            // equals "0".
            da.remove_prefix(std::min(da.find_first_not_of('0'), da.size()));
            db.remove_prefix(std::min(db.find_first_not_of('0'), db.size()));
            // Without leading zeros the longer run is the larger number: in "a [9]" and "a [10]"
            // the runs have 1 and 2 digits, so the first goes before. Equal lengths compare digit
            // by digit. Nothing is converted to an integer, so a run of any length cannot
            // overflow.
            if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
            if (const int c = da.compare(db); c != 0) return c;
            continue;
        }
        // Compared as unsigned so that bytes of UTF-8 text above 127 sort after ASCII whether or
        // not char is signed.
        if (a[i] != b[j])
            return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]) ? -1 : 1;
        ++i;
        ++j;
    }
    // At least one text has run out here: the one with something left goes after, as "ab" after
    // "a", and 0 means both ended together.
    return (i < a.size()) - (j < b.size());
}

// Ranks by how strongly a verdict speaks for growth, independent of the order in which the enum
// declares its values.
int verdictRank(Verdict verdict) {
    switch (verdict) {
        case Verdict::Steady:
            return 0;
        case Verdict::Levelled:
            return 1;
        case Verdict::Uncertain:
            return 2;
        case Verdict::Growing:
            return 3;
    }
    return 2;
}

template <typename T>
int threeWay(const T& a, const T& b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// -1, 0, 1 as `a` is before, level with or after `b` ascending; none when either is not known.
std::optional<int> compareBy(const LineRow& a, const LineRow& b, LineColumn column) {
    switch (column) {
        case LineColumn::Line:
            return naturalCompare(a.label, b.label);
        case LineColumn::Metric:
            return threeWay(static_cast<int>(a.metric), static_cast<int>(b.metric));
        case LineColumn::First:
            // Figures are compared as bare numbers, unrounded and without their units: ascending,
            // a thread count of 7 goes before 12.3 MiB.
            return threeWay(a.first, b.first);
        case LineColumn::Min:
            return threeWay(a.min, b.min);
        case LineColumn::Max:
            return threeWay(a.max, b.max);
        case LineColumn::Last:
            return threeWay(a.last, b.last);
        case LineColumn::Slope:
            if (!a.slopePerHour || !b.slopePerHour) return std::nullopt;
            return threeWay(*a.slopePerHour, *b.slopePerHour);
        case LineColumn::Verdict:
            if (!a.verdict || !b.verdict) return std::nullopt;
            return threeWay(verdictRank(*a.verdict), verdictRank(*b.verdict));
    }
    return 0;
}

// Only the slope and the verdict can be missing; sortRows asks this before comparing, so compareBy
// gives none there only when both rows lack the value.
bool known(const LineRow& row, LineColumn column) {
    if (column == LineColumn::Slope) return row.slopePerHour.has_value();
    if (column == LineColumn::Verdict) return row.verdict.has_value();
    return true;
}

}  // namespace

std::string_view lineColumnTitle(LineColumn column) {
    return kTitles[static_cast<std::size_t>(column)];
}

std::string LineRow::text(LineColumn column) const {
    switch (column) {
        case LineColumn::Line:
            return label;
        case LineColumn::Metric:
            return std::string(metricLabel(metric));
        case LineColumn::First:
            return figure(first, metric);
        case LineColumn::Min:
            return figure(min, metric);
        case LineColumn::Max:
            return figure(max, metric);
        case LineColumn::Last:
            return figure(last, metric);
        case LineColumn::Slope:
            return slopePerHour ? slope(*slopePerHour, metric) : std::string();
        case LineColumn::Verdict:
            return verdict ? std::string(verdictLabel(*verdict)) : std::string();
    }
    return {};
}

// A line without values keeps the zeros LineRow starts with. An empty `trendOf` is allowed and
// leaves every slope and verdict unknown; it is tested first because calling an empty
// std::function throws.
std::vector<LineRow> lineRows(const ChartLines& lines,
                              const std::function<const Trend*(std::size_t)>& trendOf,
                              std::size_t most) {
    const std::size_t count = std::min(lines.lines().size(), most);
    std::vector<LineRow> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const ChartLine& line = lines.lines()[i];
        LineRow& row = rows.emplace_back();
        row.line = i;
        row.label = instanceLabel(line);
        row.metric = line.metric;
        // The line's own figures, not the verdict's: a live line may be newer than its verdict.
        if (!line.values.empty()) {
            row.first = line.values.front();
            row.last = line.values.back();
            row.min = line.minValue;
            row.max = line.maxValue;
        }
        if (const Trend* trend = trendOf ? trendOf(i) : nullptr) {
            row.slopePerHour = trend->slopePerHour;
            row.verdict = trend->verdict;
        }
    }
    return rows;
}

void sortRows(std::vector<LineRow>& rows, LineOrder order) {
    std::stable_sort(rows.begin(), rows.end(), [order](const LineRow& a, const LineRow& b) {
        const bool ka = known(a, order.column);
        const bool kb = known(b, order.column);
        // Decided before the direction is looked at, which is what keeps unknown cells at the
        // bottom in descending order too.
        if (ka != kb) return ka;
        const int c = compareBy(a, b, order.column).value_or(0);
        if (c != 0) return order.descending ? c > 0 : c < 0;
        // Not reversed for a descending order, and needed despite the stable sort: that alone
        // would keep the order left by an earlier sort on another column.
        return a.line < b.line;
    });
}

LineStyle lineStyle(std::size_t line) {
    // Tableau's ten, which stay apart for most kinds of colour vision.
    static constexpr std::array<std::uint32_t, kLineColours> kColours{
        0x1f77b4, 0xff7f0e, 0x2ca02c, 0xd62728, 0x9467bd,
        0x8c564b, 0xe377c2, 0x7f7f7f, 0xbcbd22, 0x17becf};
    static constexpr std::array<LineDash, kLineDashes> kDashes{LineDash::Solid, LineDash::Dash,
                                                               LineDash::Dot};
    return {kColours[line % kLineColours], kDashes[line / kLineColours % kLineDashes]};
}

}  // namespace monitor
