/*
 * Feeds made-up series of seconds and values to computeTrend and checks the verdict, the slope per
 * hour, its interval and the growth it returns. Small builders make the series from a shape plus
 * repeatable noise, from runs of counts or from plain loops, and parameterized suites run them one
 * by one. The expected figures come from three sources: straight lines whose slope is known, ranks
 * worked by hand, and listAllSlopes, which lists and sorts every pairwise slope. The last tests go
 * one level up, to how recorded rows are split into one series per name, instance and metric, and
 * to the legend text built from a verdict and a slope.
 */
#include "monitor/trend.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "tests/fixtures/noise.h"

namespace {

using monitor::Metric;
using monitor::Trend;
using monitor::Verdict;

// 64 bits wide, so that products such as 2048 * kMiB, which is 2^31, do not overflow an int.
constexpr std::int64_t kMiB = 1 << 20;
constexpr int kHour = 3600;

// A series as a recording gives it: the elapsed seconds and a value per row.
struct Series {
    // Two parallel vectors: index i in both is one row. Values are bytes for the memory metrics
    // and plain counts for threads.
    std::vector<int> seconds;
    std::vector<std::int64_t> values;

    // Appends the row as given, without sorting or dropping repeats; some tests depend on this to
    // pass rows out of order or several rows at one time.
    void add(int second, std::int64_t value) {
        seconds.push_back(second);
        values.push_back(value);
    }
    // The tests call this on a series held in a variable until computeTrend has returned, so the
    // vectors outlive the input made from them.
    monitor::TrendInput input() const { return {seconds, values}; }
};

using testing_support::Noise;

// Memory over `rows` rows `step` seconds apart: shape(hours) MiB, plus noise of up to ±noise MiB.
Series memory(int rows, int step, double noise, const std::function<double(double)>& shape) {
    Series series;
    // Seeded with the row count, so a case gives the same series on every run, and two cases with
    // equally many rows get the same noise.
    Noise random(static_cast<std::uint64_t>(rows));
    for (int i = 0; i < rows; ++i) {
        const int second = i * step;
        // The shape takes hours, not rows: with a step of 60, row 120 is second 7200, so 200 + 2 *
        // h gives 204 MiB before the noise.
        const double mib = shape(static_cast<double>(second) / kHour) + noise * random.next();
        series.add(second, static_cast<std::int64_t>(mib * kMiB));
    }
    return series;
}

// Thread counts, one row a minute.
Series threads(const std::vector<int>& counts) {
    Series series;
    // The index is the minute: count i lands at second i * 60.
    for (std::size_t i = 0; i < counts.size(); ++i) series.add(static_cast<int>(i) * 60, counts[i]);
    return series;
}

// Spells out runs of (value, times): {{10, 80}, {11, 20}} becomes eighty 10s followed by twenty
// 11s.
std::vector<int> repeated(const std::vector<std::pair<int, int>>& runs) {
    std::vector<int> counts;
    // insert takes the number of copies before the value, the reverse of the order in the pair.
    for (const auto& [value, times] : runs) counts.insert(counts.end(), times, value);
    return counts;
}

// A climb of 10 MiB a row, a minute apart.
Series climbOfRows(int rows) {
    Series series;
    // Without noise: ten rows run from 100 to 190 MiB over 540 seconds. Nine and ten rows lie on
    // either side of the smallest number of rows that may be called growing.
    for (int i = 0; i < rows; ++i) series.add(i * 60, (100 + 10 * i) * kMiB);
    return series;
}

// The series is made by a function, so it is built when its test runs and not when the tests are
// registered. The name becomes part of the test's name, so it must be unique in the suite and hold
// only letters, digits and underscores.
struct VerdictCase {
    const char* name;
    Metric metric;
    std::function<Series()> make;
    Verdict expected;
};

// GoogleTest finds this by the type's namespace and prints the name in failure messages; without
// it the parameter would be shown as raw bytes.
void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class Verdicts : public testing::TestWithParam<VerdictCase> {};

TEST_P(Verdicts, FollowTheRules) {
    const Series series = GetParam().make();
    const Trend trend = monitor::computeTrend(series.input(), GetParam().metric);
    // Compares labels rather than enum values so that a failure shows readable text. It can tell
    // two verdicts apart only while their labels differ.
    EXPECT_EQ(monitor::verdictLabel(trend.verdict), monitor::verdictLabel(GetParam().expected))
        << "slope " << trend.slopePerHour << " in [" << trend.lowPerHour << ", "
        << trend.highPerHour << "] per hour, growth " << trend.growth << " over " << trend.rows
        << " rows";
}

// Twelve hours a minute apart unless a case says otherwise.
INSTANTIATE_TEST_SUITE_P(
    Series, Verdicts,
    testing::Values(
        VerdictCase{"SlowSteadyClimb", Metric::Memory,
                    [] { return memory(720, 60, 4, [](double h) { return 200 + 2 * h; }); },
                    Verdict::Growing},
        VerdictCase{"SlowLeakOverADayAtOneRowASecond", Metric::Memory,
                    [] { return memory(86'400, 1, 8, [](double h) { return 100 + 0.5 * h; }); },
                    Verdict::Growing},
        VerdictCase{"FlatWithNoise", Metric::Memory,
                    [] { return memory(720, 60, 4, [](double) { return 300; }); }, Verdict::Steady},
        // The interval is above zero over the whole record, but not over its last half.
        VerdictCase{"WarmUpThenFlat", Metric::Memory,
                    [] {
                        // The climb meets the flat part at 300 MiB without a jump. It ends at 4.8
                        // of 12 hours, row 288 of 720, so the last half of the record lies wholly
                        // on the flat part.
                        return memory(720, 60, 4,
                                      [](double h) { return h < 4.8 ? 100 + 200 * h / 4.8 : 300; });
                    },
                    Verdict::Levelled},
        VerdictCase{"Falling", Metric::Memory,
                    [] { return memory(720, 60, 2, [](double h) { return 400 - 5 * h; }); },
                    Verdict::Uncertain},
        VerdictCase{"NineRowsOfAClimb", Metric::Memory, [] { return climbOfRows(9); },
                    Verdict::Uncertain},
        VerdictCase{"TenRowsOfAClimb", Metric::Memory, [] { return climbOfRows(10); },
                    Verdict::Growing},
        // 24 MiB on 2 GiB: a leak is told by its rate, whatever the size of the process.
        VerdictCase{"ClimbUnderFivePercentOfALargeProcess", Metric::Memory,
                    [] { return memory(720, 60, 1, [](double h) { return 2048 + 2 * h; }); },
                    Verdict::Growing},
        // At one row a second, as a recording of ten minutes gives them. A large process that
        // leaks 18.6 MiB/h: 1.5 MiB in five minutes is a leak, four minutes are too short to
        // tell it from a warm-up.
        VerdictCase{"SlowLeakInALargeProcessFiveMinutes", Metric::Memory,
                    [] { return memory(300, 1, 0.02, [](double h) { return 200 + 18.6 * h; }); },
                    Verdict::Growing},
        VerdictCase{"SlowLeakInALargeProcessFourMinutes", Metric::Memory,
                    [] { return memory(240, 1, 0.02, [](double h) { return 200 + 18.6 * h; }); },
                    Verdict::Uncertain},
        VerdictCase{"FourMiBAnHourForTenMinutes", Metric::Memory,
                    [] { return memory(600, 1, 0.01, [](double h) { return 30 + 4 * h; }); },
                    Verdict::Growing},
        // A garbage-collected runtime: takes 50 MiB over a minute, frees it, again. Its lows
        // stay at 10 MiB: never growing, though every minute starts with a climb.
        VerdictCase{"SawtoothWithFlatLows", Metric::Memory,
                    [] {
                        // fmod keeps the fraction of the current minute: second 30 gives 0.5 and
                        // so 35 MiB, second 59 about 59 MiB, and the next minute starts again near
                        // 10. Ten minutes make ten teeth.
                        return memory(600, 1, 0.05, [](double h) {
                            return 10 + 50 * std::fmod(h * 60, 1.0);
                        });
                    },
                    Verdict::Steady},
        // The same, its lows rising 70 MiB/h.
        VerdictCase{"SawtoothWithALeak", Metric::Memory,
                    [] {
                        // The leak adds under 12 MiB in ten minutes, little beside the 50 MiB of
                        // each tooth, so it shows in the rising lows and not in the size of the
                        // swings.
                        return memory(600, 1, 0.05, [](double h) {
                            return 10 + 70 * h + 50 * std::fmod(h * 60, 1.0);
                        });
                    },
                    Verdict::Growing},
        // 8 MiB at once every 90 s: stairs keep growing, however flat each tread.
        VerdictCase{"Stairs", Metric::Memory,
                    [] {
                        // floor counts the finished 90-second treads: second 100 is on tread 1 at
                        // 18 MiB, and the last row, second 599, on tread 6 at 58 MiB.
                        return memory(600, 1, 0.01, [](double h) {
                            return 10 + 8 * std::floor(h * 3600 / 90);
                        });
                    },
                    Verdict::Growing},
        // A cache that fills for four minutes, then holds.
        VerdictCase{"FillsThenHolds", Metric::Memory,
                    [] {
                        // h * 15 reaches 1 at a fifteenth of an hour, 240 seconds, where min holds
                        // the value at 53 MiB. The remaining six minutes cover the whole last half
                        // of the record.
                        return memory(600, 1, 0.01,
                                      [](double h) { return 6 + 47 * std::min(h * 15, 1.0); });
                    },
                    Verdict::Levelled},
        // 0.7 MiB on 4 MiB: over 5 %, under 1 MiB.
        VerdictCase{"ClimbUnderOneMiB", Metric::Memory,
                    [] { return memory(720, 60, 0.01, [](double h) { return 4 + 0.06 * h; }); },
                    Verdict::Uncertain},
        VerdictCase{"ManyEqualValues", Metric::Memory,
                    [] {
                        // Rows 0, 50, ... 700 are 4096 bytes higher, 15 of 720. The other 705 are
                        // equal, so nearly all pairs have a slope of exactly zero and the variance
                        // has one very long run of ties to correct for.
                        Series series;
                        for (int i = 0; i < 720; ++i) {
                            series.add(i * 60, 256 * kMiB + (i % 50 == 0 ? 4096 : 0));
                        }
                        return series;
                    },
                    Verdict::Steady},
        VerdictCase{"ThreadPoolGrowingAllAlong", Metric::Threads,
                    [] {
                        std::vector<int> counts;
                        // Integer division holds each count for ten rows: 10 for rows 0 to 9, up
                        // to 19 for rows 90 to 99.
                        for (int i = 0; i < 100; ++i) counts.push_back(10 + i / 10);
                        return threads(counts);
                    },
                    Verdict::Growing},
        VerdictCase{"LateStepOfOneThread", Metric::Threads,
                    [] {
                        // Of the 4950 pairs of rows only 80 * 20 = 1600 straddle the step, so the
                        // median pairwise slope is zero here and in the next two cases. What
                        // differs is the change between the two ends: one thread still counts as
                        // steady, two do not.
                        return threads(repeated({{10, 80}, {11, 20}}));
                    },
                    Verdict::Steady},
        VerdictCase{"LateStepOfTwoThreads", Metric::Threads,
                    [] {
                        return threads(repeated({{10, 80}, {12, 20}}));
                    },
                    Verdict::Uncertain},
        VerdictCase{"LateDropOfTwoThreads", Metric::Threads,
                    [] {
                        // The mirror image of the case before: a fall of two threads is no growth,
                        // but it is not steady either.
                        return threads(repeated({{12, 80}, {10, 20}}));
                    },
                    Verdict::Uncertain},
        VerdictCase{"NoRows", Metric::Memory, [] { return Series{}; }, Verdict::Uncertain},
        VerdictCase{"OneRow", Metric::Memory, [] { return climbOfRows(1); }, Verdict::Uncertain},
        VerdictCase{"RowsOfOneInstant", Metric::Threads,
                    [] {
                        Series series;
                        // All rows share second 5, so no pair has a time difference to divide by.
                        // The values rise from 10 to 29, yet no slope can be told from them.
                        for (int i = 0; i < 20; ++i) series.add(5, 10 + i);
                        return series;
                    },
                    Verdict::Uncertain}),
    [](const testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });

TEST(Trend, GrowthOnlyWhileWarmingUpIsNotFlagged) {
    // The same series as the WarmUpThenFlat case, looked at here through the figures behind its
    // verdict.
    const Series warmUp =
        memory(720, 60, 4, [](double h) { return h < 4.8 ? 100 + 200 * h / 4.8 : 300; });
    const Trend trend = monitor::computeTrend(warmUp.input(), Metric::Memory);
    EXPECT_GT(trend.lowPerHour, 0) << "over the whole record it does grow";
    EXPECT_GT(trend.growth, 100);
    // Stops the test when there is no value, since the next line reads the optional and reading an
    // empty one is undefined.
    ASSERT_TRUE(trend.lastHalfLowPerHour.has_value());
    // The interval over the whole record is above zero, so it is this second one, over the last
    // half, that has to keep the verdict from being growth.
    EXPECT_LE(*trend.lastHalfLowPerHour, 0);
    EXPECT_NE(trend.verdict, Verdict::Growing);

    // The counterpart: a climb that goes on to the end keeps the last-half bound above zero, so a
    // bound that never rose above zero would fail here.
    const Series climb = memory(720, 60, 4, [](double h) { return 200 + 2 * h; });
    const Trend growing = monitor::computeTrend(climb.input(), Metric::Memory);
    ASSERT_TRUE(growing.lastHalfLowPerHour.has_value());
    EXPECT_GT(*growing.lastHalfLowPerHour, 0);
}

TEST(Trend, StraightLineGivesItsExactSlope) {
    Series bytes;
    // Every pair of rows lies on one line of 1024 bytes a second, so all pairwise slopes are
    // equal, and the median and both interval ranks must land on the same number whatever ranks
    // are chosen.
    for (int i = 0; i < 500; ++i) bytes.add(i * 30, 50 * kMiB + 1024 * (i * 30));
    const Trend memory = monitor::computeTrend(bytes.input(), Metric::Memory);
    const double perHour = 1024.0 * kHour / kMiB;  // 3.515625 MiB/h
    EXPECT_DOUBLE_EQ(memory.slopePerHour, perHour);
    EXPECT_DOUBLE_EQ(memory.lowPerHour, perHour);
    EXPECT_DOUBLE_EQ(memory.highPerHour, perHour);
    // As many points as rows: a series of 500 is used whole, without being reduced to buckets.
    EXPECT_EQ(memory.points, 500u);

    Series count;
    // One thread more every 600 seconds is 3600 / 600 = 6 an hour. The slope per second, 1/600,
    // has no exact binary form, which is why the checks allow a few units in the last place.
    for (int i = 0; i < 40; ++i) count.add(i * 600, 7 + i);
    const Trend threads = monitor::computeTrend(count.input(), Metric::Threads);
    EXPECT_DOUBLE_EQ(threads.slopePerHour, 6);
    EXPECT_DOUBLE_EQ(threads.lowPerHour, 6);
    EXPECT_DOUBLE_EQ(threads.highPerHour, 6);
}

// The usual closed formula from running sums, in value units per second. For (0, 0), (1, 2), (2,
// 4) it gives (3 * 10 - 3 * 6) / (3 * 5 - 3 * 3) = 2. It needs two different times at least;
// otherwise the divisor is zero.
double leastSquaresSlope(const Series& series) {
    const double n = static_cast<double>(series.seconds.size());
    double st = 0, sv = 0, stt = 0, stv = 0;
    for (std::size_t i = 0; i < series.seconds.size(); ++i) {
        const double t = series.seconds[i];
        const double v = static_cast<double>(series.values[i]);
        st += t;
        sv += v;
        stt += t * t;
        stv += t * v;
    }
    return (n * stv - st * sv) / (n * stt - st * st);
}

TEST(Trend, OutliersMoveLeastSquaresButNotTheMedianSlope) {
    Series series;
    for (int i = 0; i < 600; ++i) {
        const int second = i * 60;
        // A spike spoils only its pairs with unspiked rows. Two spiked rows still lie on a
        // parallel line, so 162,600 of the 179,700 pairs keep the exact slope, and the middle of
        // the sorted list is deep among them.
        const bool outlier = i >= 540 && i % 2 == 0;  // 30 late spikes of 2 GiB
        series.add(second, 50 * kMiB + 1024 * second + (outlier ? 2048 * kMiB : 0));
    }
    const double perHour = 1024.0 * kHour / kMiB;
    // From bytes per second to MiB per hour, the unit of perHour. The check that follows proves
    // that the spikes are strong enough to matter; without it the agreement below would say
    // little.
    const double leastSquares = leastSquaresSlope(series) * kHour / kMiB;
    EXPECT_GT(leastSquares, 10 * perHour) << "the spikes pull a least-squares line";

    const Trend trend = monitor::computeTrend(series.input(), Metric::Memory);
    EXPECT_DOUBLE_EQ(trend.slopePerHour, perHour);
    EXPECT_DOUBLE_EQ(trend.lowPerHour, perHour);
    EXPECT_DOUBLE_EQ(trend.highPerHour, perHour);
}

struct HandCase {
    const char* name;
    std::vector<int> counts;  // one an hour
    // Expected median slope and interval bounds in threads an hour, the unit in which computeTrend
    // returns them for this metric.
    double slope;
    double low;
    double high;
};

void PrintTo(const HandCase& c, std::ostream* os) {
    *os << c.name;
}

class SenInterval : public testing::TestWithParam<HandCase> {};

// Worked by hand from the 15 pairwise slopes of six points an hour apart. With N = 15 and
// C = 1.96 * sqrt(Var S): lower rank round((N - C) / 2), upper round((N + C) / 2 + 1), from 1.
TEST_P(SenInterval, MatchesTheHandWorkedRanks) {
    Series series;
    for (std::size_t i = 0; i < GetParam().counts.size(); ++i) {
        // Points one hour apart make each slope a difference of counts over a difference of
        // indices: 1 and 5, three places apart, give 4/3.
        series.add(static_cast<int>(i) * kHour, GetParam().counts[i]);
    }
    const Trend trend = monitor::computeTrend(series.input(), Metric::Threads);
    // An absolute tolerance, because one expected bound is zero, and because slopes taken per
    // second and scaled to an hour can be off in the last digits.
    EXPECT_NEAR(trend.slopePerHour, GetParam().slope, 1e-12);
    EXPECT_NEAR(trend.lowPerHour, GetParam().low, 1e-12);
    EXPECT_NEAR(trend.highPerHour, GetParam().high, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    SixPoints, SenInterval,
    testing::Values(
        // Slopes -1 -1 1/3 1/2 3/4 1 1 5/4 4/3 7/5 3/2 2 2 3 4. Var S = 6*5*17/18 = 28.33,
        // C = 10.43: ranks 2 and 14.
        HandCase{"DistinctValues", {1, 3, 2, 5, 4, 8}, 1.25, -1, 3},
        // Slopes 0 0 0 1/3 1/2 3/4 1 1 6/5 3/2 3/2 2 2 5/2 3. Three equal values take
        // 3*2*11 from 510: Var S = 24.67, C = 9.73, ranks 3 and 13 (14, so 5/2, without it).
        HandCase{"ThreeEqualValues", {1, 1, 1, 2, 4, 7}, 1, 0, 2}),
    [](const testing::TestParamInfo<HandCase>& info) { return std::string(info.param.name); });

// Every slope listed and sorted: what the selection must agree with.
struct Listed {
    // All three are per hour and in the unit of the series' own values, bytes or threads, never
    // scaled to MiB.
    double slope = 0;
    double low = 0;
    double high = 0;
};

// Works by brute force in time and memory that grow with the square of the rows, so it suits
// hundreds of them, not a day's recording. At least two rows must differ in time: with no slope at
// all there is no median to read and the rank limits below would be reversed.
Listed listAllSlopes(const Series& series) {
    std::vector<double> slopes;
    const std::size_t n = series.seconds.size();
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t j = i + 1; j < n; ++j) {
            // Rows of the same instant have no slope. They also drop out of the total from which
            // the ranks are taken.
            if (series.seconds[i] == series.seconds[j]) continue;
            // Puts the earlier row first, so the time difference is positive even when rows are
            // out of order.
            const auto [a, b] =
                series.seconds[i] < series.seconds[j] ? std::pair{i, j} : std::pair{j, i};
            slopes.push_back(static_cast<double>(series.values[b] - series.values[a]) /
                             static_cast<double>(series.seconds[b] - series.seconds[a]));
        }
    }
    std::sort(slopes.begin(), slopes.end());
    std::vector<std::int64_t> values = series.values;
    // Equal values must stand next to each other for the loop below to see them as one run. A copy
    // is sorted, since the slopes need the values in row order.
    std::sort(values.begin(), values.end());
    // The term of the Mann-Kendall variance, before the division by 18. Six points give 6 * 5 * 17
    // = 510 and a run of three equal values takes off 3 * 2 * 11 = 66. A value that occurs once
    // gives zero, so single values need no special case.
    const auto term = [](double t) { return t * (t - 1) * (2 * t + 5); };
    double variance = term(static_cast<double>(n));
    for (auto run = values.begin(); run != values.end();) {
        // The end of the run lies past at least one element, so the loop moves on each time.
        const auto end = std::upper_bound(run, values.end(), *run);
        variance -= term(static_cast<double>(end - run));
        run = end;
    }
    const double total = static_cast<double>(slopes.size());
    // The normal quantile for a two-sided interval of 95 %.
    const double c = 1.959963984540054 * std::sqrt(variance / 18);
    // Turns a rank counted from 1 into an index, held inside the list. With two rows there is one
    // slope and C is 1.96: the lower rank rounds to 0 and the upper to 2, and both are brought
    // back to 1.
    const auto at = [&](double oneBased) {
        return slopes[static_cast<std::size_t>(std::clamp(std::round(oneBased), 1.0, total)) - 1];
    };
    const std::size_t middle = slopes.size() / 2;
    // An even number of slopes has two middle ones, whose mean is taken: 244,650 slopes use
    // indices 122,324 and 122,325.
    const double median =
        slopes.size() % 2 != 0 ? slopes[middle] : (slopes[middle - 1] + slopes[middle]) / 2;
    return {median * kHour, at((total - c) / 2) * kHour, at((total + c) / 2 + 1) * kHour};
}

struct ListedCase {
    const char* name;
    std::function<Series()> make;
};

void PrintTo(const ListedCase& c, std::ostream* os) {
    *os << c.name;
}

class SlopeSelection : public testing::TestWithParam<ListedCase> {};

// 700 points make 244,650 slopes, enough that only those near the ranks are listed.
TEST_P(SlopeSelection, AgreesWithListingEverySlope) {
    const Series series = GetParam().make();
    const Listed listed = listAllSlopes(series);
    // Threads are not scaled, so the result is in the same unit as the listed slopes even where
    // the values are as large as bytes.
    const Trend trend = monitor::computeTrend(series.input(), Metric::Threads);
    // Only the median is compared. The interval need not match the listed one, as the sawtooth in
    // the next test shows.
    EXPECT_DOUBLE_EQ(trend.slopePerHour, listed.slope);
}

// Rows a second apart follow each other: over a sawtooth, Sen's interval over the rows themselves
// excludes zero, the one over block medians does not.
TEST(Trend, TheIntervalHoldsForRowsThatFollowEachOther) {
    const Series saw =
        memory(610, 1, 0.05, [](double h) { return 10 + 50 * std::fmod(h * 60, 1.0); });
    const Listed rows = listAllSlopes(saw);
    // The precondition of the test: if the plain interval held zero already, the checks below
    // would prove nothing. A change to the rows or the noise may break this line first.
    ASSERT_GT(rows.low, 0) << "the rows alone claim growth";
    const Trend trend = monitor::computeTrend(saw.input(), Metric::Threads);
    EXPECT_LE(trend.lowPerHour, 0);
    EXPECT_GE(trend.highPerHour, 0);
    // The verdict is asked for as Memory, in MiB, while the bounds above were taken as Threads to
    // stay comparable with the listing.
    EXPECT_NE(monitor::computeTrend(saw.input(), Metric::Memory).verdict, Verdict::Growing);
}

INSTANTIATE_TEST_SUITE_P(
    SevenHundredPoints, SlopeSelection,
    testing::Values(ListedCase{"RandomWalk",
                               [] {
                                   Series series;
                                   Noise noise(3);
                                   std::int64_t value = 500'000'000;
                                   for (int i = 0; i < 700; ++i) {
                                       // Each value builds on the one before, so neighbouring rows
                                       // are related and the slopes can have either sign.
                                       value += static_cast<std::int64_t>(noise.next() * 4'000'000);
                                       series.add(i * 7, value);
                                   }
                                   return series;
                               }},
                    ListedCase{"ThreeValuesOnly",
                               [] {
                                   Series series;
                                   Noise noise(5);
                                   for (int i = 0; i < 700; ++i) {
                                       // Noise from -1 to 1 becomes 0 to 3 and is cut to a whole
                                       // number: 0.5 gives 2.25 and so 22. Values this few make
                                       // the same slopes occur many times over, and the selection
                                       // has to count such ties correctly.
                                       series.add(i * 60,
                                                  20 + static_cast<int>((noise.next() + 1) * 1.5) +
                                                      (i > 350 ? 1 : 0));
                                   }
                                   return series;
                               }},
                    ListedCase{"MostlyOneValue",
                               [] {
                                   Series series;
                                   Noise noise(9);
                                   for (int i = 0; i < 700; ++i) {
                                       // Noise above 0.94 lifts a row to 13 or 14, or leaves it at
                                       // 12 when i divides by 3. Each pair of rows at 12 adds
                                       // another slope of exactly zero, so the selection meets a
                                       // long run of equal slopes.
                                       series.add(i, noise.next() > 0.94 ? 12 + i % 3 : 12);
                                   }
                                   return series;
                               }},
                    // Products of values and time differences beyond 64 bits.
                    ListedCase{"HugeValuesAndTimes",
                               [] {
                                   Series series;
                                   Noise noise(11);
                                   for (int i = 0; i < 700; ++i) {
                                       const auto value = static_cast<std::int64_t>(
                                           (1.0 + 0.25 * noise.next()) * 2e15 + 1e12 * i);
                                       // The last time is 699 * 3,000,000 = 2,097,000,000 seconds,
                                       // just under the largest 32-bit int; more rows or a longer
                                       // step would overflow it.
                                       series.add(i * 3'000'000, value);
                                   }
                                   return series;
                               }},
                    ListedCase{"TwoRowsAtEachTime",
                               [] {
                                   Series series;
                                   Noise noise(13);
                                   for (int i = 0; i < 700; ++i) {
                                       // i / 2 is cut to a whole number first, so rows 0 and 1
                                       // share second 0, rows 2 and 3 second 10. The 350 pairs
                                       // within one instant have no slope, which leaves 244,300.
                                       series.add(i / 2 * 10,
                                                  1000 + i + static_cast<int>(noise.next() * 300));
                                   }
                                   return series;
                               }}),
    [](const testing::TestParamInfo<ListedCase>& info) { return std::string(info.param.name); });

TEST(Trend, ADayAtOneRowASecondIsReducedWithoutLosingTheSlope) {
    Series line;
    for (int t = 0; t < 86'400; ++t) line.add(t, 100 * kMiB + 37 * std::int64_t{t});
    const Trend trend = monitor::computeTrend(line.input(), Metric::Memory);
    // rows counts what was given, points what is left after the reduction. The lower limit on
    // points keeps the buckets from being coarser than they need to be.
    EXPECT_EQ(trend.rows, 86'400u);
    EXPECT_LE(trend.points, monitor::TrendRules::maxPoints);
    EXPECT_GT(trend.points, monitor::TrendRules::maxPoints / 2);
    const double perHour = 37.0 * kHour / kMiB;
    // The tolerance is a billionth of the slope itself: the slopes are taken between bucket
    // medians, not between the rows of the line.
    EXPECT_NEAR(trend.slopePerHour, perHour, perHour * 1e-9);
    EXPECT_NEAR(trend.lowPerHour, perHour, perHour * 1e-9);
    EXPECT_NEAR(trend.highPerHour, perHour, perHour * 1e-9);
}

// Spikes of 1 GiB, in up to a fifth of the rows and more often as the day goes on: bucket
// means (or maxima) would climb, bucket medians stay on the flat line.
TEST(Trend, BucketsTakeTheMedianSoSpikesDoNotMakeGrowth) {
    Series spiky;
    for (int t = 0; t < 86'400; ++t) {
        // Integer division raises the share in whole steps: 1 at the start, 10 at noon, 19 at the
        // end. The spiking seconds follow one another at the start of each 100, so a bucket stays
        // on the flat line only while they fill less than half of it.
        const int share = 1 + t * 19 / 86'400;  // percent of each 100 s that spike
        spiky.add(t, 300 * kMiB + (t % 100 < share ? 1024 * kMiB : 0));
    }
    const Trend trend = monitor::computeTrend(spiky.input(), Metric::Memory);
    EXPECT_EQ(trend.slopePerHour, 0);
    EXPECT_EQ(trend.lowPerHour, 0);
    EXPECT_EQ(trend.highPerHour, 0);
    EXPECT_EQ(trend.growth, 0);
    // 300 + 1024 MiB: the maximum comes from the rows themselves, so a spike that the bucket
    // medians remove still shows here.
    EXPECT_EQ(trend.max, 1324);
    EXPECT_EQ(trend.verdict, Verdict::Steady);
}

TEST(Trend, FiguresInTheMetricsUnit) {
    const std::vector<int> mib{10, 12, 30, 5, 20, 25, 8, 40, 44, 50};
    Series series;
    for (std::size_t i = 0; i < mib.size(); ++i)
        series.add(static_cast<int>(i) * 60, mib[i] * kMiB);
    const Trend trend = monitor::computeTrend(series.input(), Metric::PeakMemory);
    EXPECT_EQ(trend.rows, 10u);
    // Whole numbers of MiB divide back exactly, so these figures can be compared without a
    // tolerance.
    EXPECT_EQ(trend.first, 10);
    EXPECT_EQ(trend.min, 5);
    EXPECT_EQ(trend.max, 50);
    EXPECT_EQ(trend.last, 50);
    EXPECT_EQ(trend.growth, 47 - 11) << "medians of the first two rows and of the last two";

    Series reversed;
    // The index is unsigned, so it is tested before it is lowered: the body sees 9 down to 0, and
    // the loop ends without the index having to go below zero.
    for (std::size_t i = mib.size(); i-- > 0;)
        reversed.add(static_cast<int>(i) * 60, mib[i] * kMiB);
    const Trend same = monitor::computeTrend(reversed.input(), Metric::PeakMemory);
    EXPECT_EQ(std::tie(same.first, same.last, same.growth, same.slopePerHour),
              std::tie(trend.first, trend.last, trend.growth, trend.slopePerHour))
        << "rows given out of order are taken in time order";

    // The same numbers read as thread counts: 10 MiB stays 10,485,760.
    const Trend count = monitor::computeTrend(series.input(), Metric::Threads);
    EXPECT_EQ(count.first, 10.0 * kMiB) << "a thread count is not scaled";
    EXPECT_EQ(monitor::trendUnit(Metric::Threads), "线程");
    EXPECT_EQ(monitor::trendUnit(Metric::Memory), "MiB");
}

monitor::InstanceFigures figures(int pid, std::uint64_t start, std::uint64_t bytes,
                                 std::uint32_t threads) {
    monitor::InstanceFigures f;
    f.pid = pid;
    f.startTime = start;
    f.figures[monitor::Metric::Memory] = bytes;
    // Twice the current memory, so a result taken from the wrong one of the two metrics shows up
    // as a factor of two.
    f.figures[monitor::Metric::PeakMemory] = 2 * bytes;
    f.figures[monitor::Metric::Threads] = threads;
    return f;
}

TEST(RowSeries, OneResultPerInstanceAndMetricInTheOrderFirstSeen) {
    // Name 0: a (pid 10) and b (pid 11); they swap places at 20 s; b ends and pid 10 comes back
    // as a new instance at 30 s. Name 1 also finds a, which is its own result there.
    std::vector<monitor::Row> rows(4);
    for (int r = 0; r < 4; ++r) rows[r].elapsedSeconds = r * 10;
    // The instances differ in thread count, 4 against 6, as well as in pid and start time, so rows
    // joined to the wrong instance change the expected figures.
    const auto a = [](std::uint64_t mib) { return figures(10, 100, mib * kMiB, 4); };
    const auto b = [](std::uint64_t mib) { return figures(11, 101, mib * kMiB, 6); };
    rows[0].names = {{a(1), b(5)}, {a(1)}};
    rows[1].names = {{a(2), b(6)}, {a(2)}};
    // With a and b swapped, a series joined by position would mix their values. Pid and start time
    // have to decide.
    rows[2].names = {{b(7), a(3)}, {a(3)}};
    // Pid 10 with start time 300 is another instance than pid 10 with 100 and gets a result of its
    // own. Name 1 finds nothing here, so its series ends after three rows.
    rows[3].names = {{a(4), figures(10, 300, 9 * kMiB, 2)}, {}};

    const std::vector<monitor::SeriesTrend> trends =
        monitor::computeTrends(rows, {Metric::Threads, Metric::Memory});
    using Seen = std::tuple<std::size_t, int, std::uint64_t, Metric, std::size_t, double, double>;
    // Flattened into tuples so that one comparison checks the order, the identity and the figures
    // together.
    std::vector<Seen> seen;
    for (const monitor::SeriesTrend& t : trends) {
        seen.emplace_back(t.nameIndex, t.pid, t.startTime, t.metric, t.trend.rows, t.trend.first,
                          t.trend.last);
    }
    // Instances come in the order of their first row, and by name within a row, so the one first
    // seen at 30 s is last. Within an instance the metrics keep the order of the request, Threads
    // before Memory.
    const std::vector<Seen> expected{
        {0, 10, 100, Metric::Threads, 4, 4, 4}, {0, 10, 100, Metric::Memory, 4, 1, 4},
        {0, 11, 101, Metric::Threads, 3, 6, 6}, {0, 11, 101, Metric::Memory, 3, 5, 7},
        {1, 10, 100, Metric::Threads, 3, 4, 4}, {1, 10, 100, Metric::Memory, 3, 1, 3},
        {0, 10, 300, Metric::Threads, 1, 2, 2}, {0, 10, 300, Metric::Memory, 1, 9, 9},
    };
    EXPECT_EQ(seen, expected);
}

// A record file read back has no pids: its instances are told apart by their place.
TEST(RowSeries, InstancesWithoutPidsByTheirPlace) {
    monitor::RowSeries series({Metric::PeakMemory});
    for (int r = 0; r < 12; ++r) {
        monitor::Row row;
        row.elapsedSeconds = r * 60;
        // Both instances have pid 0 and start time 0, so nothing but their position in the list
        // separates them. The first holds its memory, the second gains 50 MiB a row.
        row.names = {{figures(0, 0, 100 * kMiB, 1), figures(0, 0, (100 + 50 * r) * kMiB, 1)}};
        series.add(row);
    }
    const std::vector<monitor::SeriesTrend> trends = series.trends();
    ASSERT_EQ(trends.size(), 2u);
    EXPECT_EQ(trends[0].trend.verdict, Verdict::Steady);
    EXPECT_EQ(trends[0].trend.last, 200);
    EXPECT_EQ(trends[1].trend.verdict, Verdict::Growing);
    // The peak is twice the memory given to figures: the last row, r = 11, has 650 MiB and so a
    // peak of 1300.
    EXPECT_EQ(trends[1].trend.last, 2 * (100 + 50 * 11));
    EXPECT_EQ(trends[1].trend.rows, 12u);
}

struct LegendCase {
    const char* name;
    Verdict verdict;
    double slope;
    Metric metric;
    const char* text;
};

void PrintTo(const LegendCase& c, std::ostream* os) {
    *os << c.name;
}

class Legend : public testing::TestWithParam<LegendCase> {};

TEST_P(Legend, VerdictAndSlopeWithOneDecimal) {
    // Only the verdict and the slope are set, so the expected text rests on these two and on the
    // unit of the metric.
    Trend trend;
    trend.verdict = GetParam().verdict;
    trend.slopePerHour = GetParam().slope;
    EXPECT_EQ(monitor::trendLegend(trend, GetParam().metric), GetParam().text);
}

// The sign follows the rounded number: -0.04 rounds to zero and is written "+0.0", not "-0.0",
// while -1.26 becomes "-1.3". A whole slope still gets its decimal, "+2.0".
INSTANTIATE_TEST_SUITE_P(Suffixes, Legend,
                         testing::Values(LegendCase{"Growing", Verdict::Growing, 12.34,
                                                    Metric::Memory, "持续增长 +12.3 MiB/h"},
                                         LegendCase{"GrowingThreads", Verdict::Growing, 2,
                                                    Metric::Threads, "持续增长 +2.0 线程/h"},
                                         LegendCase{"SteadyJustBelowZero", Verdict::Steady, -0.04,
                                                    Metric::Memory, "平稳 +0.0 MiB/h"},
                                         LegendCase{"FallingPeak", Verdict::Uncertain, -1.26,
                                                    Metric::PeakMemory, "不确定 -1.3 MiB/h"}),
                         [](const testing::TestParamInfo<LegendCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
