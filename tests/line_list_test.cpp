/*
 * Checks the rows behind a list of chart lines, from raw samples to sorted table cells. Samples go
 * into a ChartLines, lineRows turns its lines into LineRow values, text() words a single cell, and
 * sortRows reorders the rows in place. The sorting tests skip the samples and build rows by hand,
 * numbered so that the order after a sort can be read back. The last test stands apart and covers
 * the colour and dash that lineStyle gives a line number.
 */
#include "monitor/line_list.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

using monitor::ChartLines;
using monitor::InstanceFigures;
using monitor::LineColumn;
using monitor::LineOrder;
using monitor::LineRow;
using monitor::Metric;
using monitor::Trend;
using monitor::Verdict;

constexpr std::uint64_t kKiB = 1024;

InstanceFigures instance(int pid, std::uint64_t kib, std::uint32_t threads) {
    InstanceFigures figures{pid, std::uint64_t(pid) * 10, {}};
    figures.figures[Metric::Memory] = kib * kKiB;
    figures.figures[Metric::Threads] = threads;
    return figures;
}

// Two instances of svc: 11 dips before it climbs, 12 ends after two rows.
ChartLines twoInstances() {
    // Two metrics for each of two processes make four lines, numbered instance by instance: 0 and
    // 1 belong to 11, 2 and 3 to 12.
    ChartLines lines("svc", {Metric::Memory, Metric::Threads}, ChartLines::Identity::Process);
    lines.add(5, {instance(11, 2048, 4), instance(12, 100, 9)});
    lines.add(10, {instance(11, 1024, 3), instance(12, 50, 9)});
    lines.add(15, {instance(11, 3200, 6)});
    return lines;
}

// Sets just what the sorting tests compare. The metric and the four figures keep their defaults,
// and an empty slope or verdict stands for one not known yet.
LineRow row(std::size_t line, std::string label, std::optional<double> slope,
            std::optional<Verdict> verdict = std::nullopt) {
    LineRow r;
    r.line = line;
    r.label = std::move(label);
    r.slopePerHour = slope;
    r.verdict = verdict;
    return r;
}

// Reduces rows to their line numbers, which stay with a row when it moves, so one comparison shows
// the whole order.
std::vector<std::size_t> order(const std::vector<LineRow>& rows) {
    std::vector<std::size_t> out;
    for (const LineRow& r : rows) out.push_back(r.line);
    return out;
}

std::vector<std::string> column(const std::vector<LineRow>& rows, LineColumn c) {
    std::vector<std::string> out;
    for (const LineRow& r : rows) out.push_back(r.text(c));
    return out;
}

TEST(LineRows, OneRowPerLineWithItsFiguresInTheShownUnit) {
    const ChartLines lines = twoInstances();
    // With nullptr in place of a trend lookup no row gets a verdict. The last argument caps the
    // number of rows, and 600 is far above the four expected.
    const std::vector<LineRow> rows = monitor::lineRows(lines, nullptr, 600);
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{0, 1, 2, 3}));
    EXPECT_EQ(column(rows, LineColumn::Line),
              (std::vector<std::string>{"svc [11]", "svc [11]", "svc [12]", "svc [12]"}));
    EXPECT_EQ(column(rows, LineColumn::Metric),
              (std::vector<std::string>{"内存使用", "线程计数", "内存使用", "线程计数"}));
    // The least is not the first: 11 dips to 1 MiB before it climbs.
    EXPECT_EQ(column(rows, LineColumn::First),
              (std::vector<std::string>{"2.0 MiB", "4", "0.1 MiB", "9"}));
    EXPECT_EQ(column(rows, LineColumn::Min),
              (std::vector<std::string>{"1.0 MiB", "3", "0.0 MiB", "9"}));
    EXPECT_EQ(column(rows, LineColumn::Max),
              (std::vector<std::string>{"3.1 MiB", "6", "0.1 MiB", "9"}));
    EXPECT_EQ(column(rows, LineColumn::Last),
              (std::vector<std::string>{"3.1 MiB", "6", "0.0 MiB", "9"}));
    // No verdict yet: nothing said of the slope.
    EXPECT_EQ(column(rows, LineColumn::Slope), (std::vector<std::string>(4, "")));
    EXPECT_EQ(column(rows, LineColumn::Verdict), (std::vector<std::string>(4, "")));
    // The row keeps the unrounded value in the shown unit, here MiB, and rounding happens in the
    // text alone. Sorting by the number can therefore tell apart rows whose cells read the same.
    EXPECT_DOUBLE_EQ(rows[0].min, 1.0);
    EXPECT_DOUBLE_EQ(rows[2].last, 50.0 / 1024);
}

TEST(LineRows, VerdictsThatAreKnownGiveTheSlopeAndTheWord) {
    const ChartLines lines = twoInstances();
    std::vector<Trend> trends(2);
    trends[0].verdict = Verdict::Growing;
    trends[0].slopePerHour = 3600;
    trends[1].verdict = Verdict::Steady;
    // Rounds to zero from below, and must read "+0.0" rather than "-0.0".
    trends[1].slopePerHour = -0.04;
    // Line 2 and 3 have none yet: a live line may be newer than its verdict.
    const auto trendOf = [&](std::size_t i) { return i < trends.size() ? &trends[i] : nullptr; };
    const std::vector<LineRow> rows = monitor::lineRows(lines, trendOf, 600);
    EXPECT_EQ(column(rows, LineColumn::Slope),
              (std::vector<std::string>{"+3600.0 MiB/h", "+0.0 线程/h", "", ""}));
    EXPECT_EQ(column(rows, LineColumn::Verdict),
              (std::vector<std::string>{"持续增长", "平稳", "", ""}));
}

TEST(LineRows, PlacesAndTheMostLinesShown) {
    ChartLines lines("g", {Metric::Threads}, ChartLines::Identity::Place);
    // All three share pid 0, so the pid cannot tell them apart. Identity::Place labels them by
    // their position within the sample, counted from 1.
    lines.add(1, {instance(0, 1, 1), instance(0, 1, 2), instance(0, 1, 3)});
    EXPECT_EQ(column(monitor::lineRows(lines, nullptr, 600), LineColumn::Line),
              (std::vector<std::string>{"g #1", "g #2", "g #3"}));
    EXPECT_EQ(monitor::lineRows(lines, nullptr, 2).size(), 2u);
    EXPECT_TRUE(monitor::lineRows(ChartLines(), nullptr, 600).empty());
}

TEST(LineRowText, FiguresAndSlopesInTheMetricsUnit) {
    struct Case {
        Metric metric;
        double value;
        double slope;
        const char* figure;
        const char* slopeText;
    };
    // 1536.25 and -1.25 are exact in binary and lie halfway between two decimals; the expected
    // text takes the even digit, giving 1536.2 and -1.2. Thread counts are rounded to whole
    // numbers, so 6.6 reads 7, yet their slopes keep one decimal.
    const Case cases[] = {
        {Metric::Memory, 12.345, 12.36, "12.3 MiB", "+12.4 MiB/h"},
        {Metric::PeakMemory, 0.04, -12.36, "0.0 MiB", "-12.4 MiB/h"},
        {Metric::Memory, 1536.25, -0.04, "1536.2 MiB", "+0.0 MiB/h"},
        {Metric::Threads, 7, 2, "7", "+2.0 线程/h"},
        {Metric::Threads, 6.6, -1.25, "7", "-1.2 线程/h"},
    };
    for (const Case& c : cases) {
        LineRow r;
        r.metric = c.metric;
        r.first = r.min = r.max = r.last = c.value;
        r.slopePerHour = c.slope;
        SCOPED_TRACE(c.figure);
        for (LineColumn col :
             {LineColumn::First, LineColumn::Min, LineColumn::Max, LineColumn::Last})
            EXPECT_EQ(r.text(col), c.figure);
        EXPECT_EQ(r.text(LineColumn::Slope), c.slopeText);
    }
}

TEST(SortRows, ByDefaultTheFastestGrowerFirstAndUnknownSlopesLast) {
    std::vector<LineRow> rows{row(0, "a", 1.0),  row(1, "b", std::nullopt),
                              row(2, "c", 50.0), row(3, "d", -3.0),
                              row(4, "e", 50.0), row(5, "f", std::nullopt)};
    // The default order is by slope, descending.
    monitor::sortRows(rows, LineOrder{});
    // Equal slopes keep the lines' order.
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{2, 4, 0, 3, 1, 5}));
    monitor::sortRows(rows, {LineColumn::Slope, false});
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{3, 0, 2, 4, 1, 5}));
}

TEST(SortRows, LabelsCompareTheirNumbersAsNumbers) {
    std::vector<LineRow> rows{row(0, "svc [10]", 0), row(1, "svc [9]", 0), row(2, "app [100]", 0),
                              row(3, "svc [009]", 0), row(4, "svc #2", 0)};
    monitor::sortRows(rows, {LineColumn::Line, false});
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{2, 4, 1, 3, 0}));
    monitor::sortRows(rows, {LineColumn::Line, true});
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{0, 1, 3, 4, 2}));
}

TEST(SortRows, VerdictsFromSteadyToGrowingAndUnknownLast) {
    std::vector<LineRow> rows{row(0, "a", 0, Verdict::Uncertain), row(1, "b", std::nullopt),
                              row(2, "c", 0, Verdict::Growing), row(3, "d", 0, Verdict::Steady)};
    // Ascending runs Steady, Uncertain, Growing. The row without a verdict comes last in either
    // direction.
    monitor::sortRows(rows, {LineColumn::Verdict, false});
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{3, 0, 2, 1}));
    monitor::sortRows(rows, {LineColumn::Verdict, true});
    EXPECT_EQ(order(rows), (std::vector<std::size_t>{2, 0, 3, 1}));
}

TEST(SortRows, EveryFigureColumnSortsByItsValue) {
    // Line 0 has the least first value, line 1 the least minimum, and so on round.
    const double figures[3][4] = {{1, 9, 5, 7}, {3, 1, 9, 5}, {9, 5, 1, 3}};
    std::vector<LineRow> base;
    for (std::size_t i = 0; i < 3; ++i) {
        // Label and slope are the same for all three rows, so neither can settle the order by
        // accident.
        LineRow r = row(i, "x", std::nullopt);
        r.first = figures[i][0];
        r.min = figures[i][1];
        r.max = figures[i][2];
        r.last = figures[i][3];
        base.push_back(r);
    }
    base[2].metric = Metric::Threads;
    const std::pair<LineColumn, std::vector<std::size_t>> cases[] = {
        {LineColumn::First, {0, 1, 2}},  {LineColumn::Min, {1, 2, 0}},
        {LineColumn::Max, {2, 0, 1}},    {LineColumn::Last, {2, 1, 0}},
        {LineColumn::Metric, {0, 1, 2}},
    };
    for (const auto& [col, ascending] : cases) {
        SCOPED_TRACE(std::string(monitor::lineColumnTitle(col)));
        // Starts from a fresh copy, so ties are not influenced by the order the previous column
        // left.
        std::vector<LineRow> rows = base;
        monitor::sortRows(rows, {col, false});
        EXPECT_EQ(order(rows), ascending);
        if (col == LineColumn::Metric) continue;  // two rows tie: the lines' order either way
        monitor::sortRows(rows, {col, true});
        // The figures hold no ties, so descending must be the exact reverse.
        EXPECT_EQ(order(rows), (std::vector<std::size_t>(ascending.rbegin(), ascending.rend())));
    }
}

TEST(LineStyle, TwentyLinesAndMoreLookApart) {
    std::set<std::pair<std::uint32_t, monitor::LineDash>> seen;
    std::set<std::uint32_t> colours;
    constexpr std::size_t kApart = monitor::kLineColours * monitor::kLineDashes;
    for (std::size_t i = 0; i < kApart; ++i) {
        const monitor::LineStyle style = monitor::lineStyle(i);
        seen.insert({style.rgb, style.dash});
        colours.insert(style.rgb);
        // Neighbours differ in colour, as memory and threads of one instance lie side by side.
        EXPECT_NE(style.rgb, monitor::lineStyle(i + 1).rgb);
    }
    // A set drops duplicates, so a full count proves that no colour and dash pair came up twice.
    EXPECT_EQ(seen.size(), kApart);
    EXPECT_EQ(colours.size(), monitor::kLineColours);
    EXPECT_EQ(monitor::lineStyle(0).dash, monitor::LineDash::Solid);
    EXPECT_EQ(monitor::lineStyle(10).dash, monitor::LineDash::Dash);
    // A line keeps its look however many there are; past thirty the looks come round.
    EXPECT_EQ(monitor::lineStyle(7), monitor::lineStyle(7));
    EXPECT_EQ(monitor::lineStyle(kApart + 4), monitor::lineStyle(4));
}

}  // namespace
