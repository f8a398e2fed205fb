#include "monitor/chart_reduction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using monitor::ColumnReduction;
using monitor::reduceToColumns;

struct Line {
    std::vector<double> times;
    std::vector<double> values;
};

// A noisy trend with sharp spikes and dips, at uneven times, as memory figures look.
Line noisyLine(std::size_t n, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> noise(-1, 1);
    std::uniform_int_distribution<int> gap(1, 3);
    Line line;
    double t = 0;
    for (std::size_t i = 0; i < n; ++i) {
        t += gap(random);
        double v = 100 + 0.01 * static_cast<double>(i) + noise(random);
        if (i % 997 == 13) v += 500;
        if (i % 1499 == 7) v -= 90;
        line.times.push_back(t);
        line.values.push_back(v);
    }
    return line;
}

struct Case {
    const char* name;
    std::size_t points;
    int columns;
};

class Reduction : public testing::TestWithParam<Case> {};

// Whatever the sizes: in every column the least and the greatest sample are kept, nothing else
// is, at most two a column, in time order.
TEST_P(Reduction, KeepsTheExtremesOfEveryColumnInTimeOrder) {
    const Case& c = GetParam();
    const Line line = noisyLine(c.points, 7);
    const double first = line.times.empty() ? 0 : line.times.front();
    const double last = line.times.empty() ? 1 : line.times.back();
    const std::vector<std::size_t> kept =
        reduceToColumns(line.times, line.values, first, last, c.columns);

    // The column of each sample, by the same arithmetic, so that a sample on a boundary falls
    // on the same side.
    auto columnOf = [&](double t) {
        const double span = last - first;
        const double scale = span > 0 ? c.columns / span : 0;
        const int col = static_cast<int>(std::floor((t - first) * scale));
        return std::clamp(col, 0, c.columns - 1);
    };
    std::vector<double> low(static_cast<std::size_t>(c.columns), INFINITY);
    std::vector<double> high(static_cast<std::size_t>(c.columns), -INFINITY);
    for (std::size_t i = 0; i < line.times.size(); ++i) {
        const auto col = static_cast<std::size_t>(columnOf(line.times[i]));
        low[col] = std::min(low[col], line.values[i]);
        high[col] = std::max(high[col], line.values[i]);
    }

    EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
    EXPECT_EQ(std::adjacent_find(kept.begin(), kept.end()), kept.end()) << "an index twice";
    std::vector<int> perColumn(static_cast<std::size_t>(c.columns), 0);
    std::vector<bool> lowSeen(perColumn.size()), highSeen(perColumn.size());
    for (std::size_t k : kept) {
        ASSERT_LT(k, line.times.size());
        const auto col = static_cast<std::size_t>(columnOf(line.times[k]));
        ++perColumn[col];
        const double v = line.values[k];
        EXPECT_TRUE(v == low[col] || v == high[col]) << "sample " << k << " is no extreme";
        lowSeen[col] = lowSeen[col] || v == low[col];
        highSeen[col] = highSeen[col] || v == high[col];
    }
    for (std::size_t col = 0; col < perColumn.size(); ++col) {
        EXPECT_LE(perColumn[col], 2) << "column " << col;
        if (std::isfinite(low[col])) {
            EXPECT_TRUE(lowSeen[col]) << "the least sample of column " << col << " is lost";
            EXPECT_TRUE(highSeen[col]) << "the greatest sample of column " << col << " is lost";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, Reduction,
                         testing::Values(Case{"NoPoint", 0, 10}, Case{"OnePoint", 1, 10},
                                         Case{"FewerThanColumns", 5, 10},
                                         Case{"ManyPerColumn", 10'000, 10},
                                         Case{"OneColumn", 1'000, 1},
                                         Case{"DayIntoAPlot", 86'400, 800},
                                         Case{"AboutOnePerColumn", 799, 800}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ReductionOf, ASpikeInsideAColumnOfFlatSamplesSurvives) {
    std::vector<double> times, values;
    for (int i = 0; i < 1000; ++i) {
        times.push_back(i);
        values.push_back(i == 537 ? 900 : 10);
    }
    const auto kept = reduceToColumns(times, values, 0, 999, 4);
    EXPECT_LE(kept.size(), 8u);
    EXPECT_NE(std::find(kept.begin(), kept.end(), 537u), kept.end());
}

TEST(ReductionOf, MinimumBeforeMaximumWhenItCameFirst) {
    const std::vector<double> times{0, 1, 2, 3};
    EXPECT_EQ(reduceToColumns(times, std::vector<double>{5, 1, 9, 5}, 0, 3, 1),
              (std::vector<std::size_t>{1, 2}));
    EXPECT_EQ(reduceToColumns(times, std::vector<double>{5, 9, 1, 5}, 0, 3, 1),
              (std::vector<std::size_t>{1, 2}));
    // A flat column keeps one sample.
    EXPECT_EQ(reduceToColumns(times, std::vector<double>{4, 4, 4, 4}, 0, 3, 1),
              (std::vector<std::size_t>{0}));
}

TEST(ReductionOf, TimesOutsideTheSpanCountInTheNearestColumn) {
    const std::vector<double> times{-50, 0, 5, 10, 60};
    const std::vector<double> values{1, 2, 3, 4, 5};
    // Two columns over 0..10: {-50, 0} fall in the first, {5, 10, 60} in the second.
    EXPECT_EQ(reduceToColumns(times, values, 0, 10, 2), (std::vector<std::size_t>{0, 1, 2, 4}));
    // No span at all: one column.
    EXPECT_EQ(reduceToColumns(times, values, 3, 3, 100), (std::vector<std::size_t>{0, 4}));
}

// Buckets of a plot's columns keep what reduceToColumns keeps, whether filled at once or a
// sample at a time, and a line that grows only updates its last bucket.
TEST(ColumnReductionOf, KeepsWhatTheColumnsKeepFilledAtOnceOrASampleAtATime) {
    for (const auto& [points, columns] :
         {std::pair<std::size_t, int>{5000, 300}, {300, 1000}, {20'000, 64}, {1, 10}}) {
        const Line line = noisyLine(points, 11);
        const double first = line.times.front();
        // Past the last sample, so that no sample sits on the right edge (where reduceToColumns
        // folds it into the last column).
        const double last = line.times.back() + 0.5;
        const double perSecond = columns / (last - first);
        const std::vector<std::size_t> expected =
            reduceToColumns(line.times, line.values, first, last, columns);

        ColumnReduction atOnce;
        atOnce.update(line.times, line.values, 0, points, first, perSecond);
        std::vector<std::size_t> kept;
        atOnce.kept(0, points, kept);
        EXPECT_EQ(kept, expected) << points << " points, " << columns << " columns";

        ColumnReduction growing;
        for (std::size_t n = 1; n <= points; ++n)
            growing.update(line.times, line.values, 0, n, first, perSecond);
        growing.kept(0, points, kept);
        EXPECT_EQ(kept, expected) << points << " points, " << columns << " columns, growing";
        EXPECT_LE(growing.buckets(), std::size_t(columns));
    }
}

TEST(ColumnReductionOf, OtherBucketsOrALineBegunAgainAreReducedAfresh) {
    const Line line = noisyLine(1000, 3);
    ColumnReduction reduction;
    reduction.update(line.times, line.values, 0, 1000, 0, 0.01);
    std::vector<std::size_t> kept;
    // Buckets of another width.
    reduction.update(line.times, line.values, 0, 1000, 0, 0.1);
    reduction.kept(0, 1000, kept);
    EXPECT_EQ(kept, reduceToColumns(line.times, line.values, 0, 10'000, 1000));
    // The same line begun again with other samples: nothing of the old one is kept.
    Line again = noisyLine(1000, 4);
    for (double& t : again.times) t += 0.25;
    reduction.update(again.times, again.values, 0, 1000, 0, 0.1);
    reduction.kept(0, 1000, kept);
    EXPECT_EQ(kept, reduceToColumns(again.times, again.values, 0, 10'000, 1000));
}

TEST(ColumnReductionOf, TheLastMinutesOfALongLineLetTheOldBucketsGo) {
    // One sample a second for a day, a bucket a second; the last 300 seconds shown as they come.
    std::vector<double> times;
    std::vector<double> values;
    for (int t = 0; t < 86'400; ++t) {
        times.push_back(t);
        values.push_back(t % 7);
    }
    ColumnReduction reduction;
    std::vector<std::size_t> kept;
    for (std::size_t n = 300; n <= times.size(); n += 60) {
        const std::size_t from = n - 300;
        reduction.update(times, values, from, n, 0, 1);
        reduction.kept(from, n, kept);
        ASSERT_EQ(kept.size(), 300u) << n;
        EXPECT_EQ(kept.front(), from) << n;
        EXPECT_EQ(kept.back(), n - 1) << n;
    }
    EXPECT_LE(reduction.buckets(), 2u * 4096u + 300u);
}

}  // namespace
