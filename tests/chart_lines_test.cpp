/*
 * Tests how ChartLines turns rows of instance figures into lines, one per instance and metric, and
 * the functions that turn figures and times into values, labels and axis ticks. A line goes on
 * only while its instance is in each successive row; after a gap the instance gets new lines. What
 * counts as the same instance depends on the identity: the process itself, or its place in the
 * row. The tests find lines by index, in the order in which they first appeared.
 */
#include "monitor/chart_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using monitor::ChartLines;
using monitor::InstanceFigures;
using monitor::Metric;

constexpr std::uint64_t kMiB = 1024 * 1024;

// The peak is twice the memory, so a test that charts one cannot pass with the other's values.
InstanceFigures instance(int pid, std::uint64_t start, std::uint64_t mib, std::uint32_t threads) {
    return {pid, start, mib * kMiB, 2 * mib * kMiB, threads};
}

// Repeated labels are kept, since an instance that returns gets a second line under the same
// label.
std::vector<std::string> labels(const ChartLines& lines) {
    std::vector<std::string> out;
    for (const auto& line : lines.lines()) out.push_back(line.label);
    return out;
}

TEST(ChartLines, OneLinePerInstanceAndMetricWhileTheInstanceRuns) {
    ChartLines lines("a.exe", {Metric::Memory, Metric::Threads}, ChartLines::Identity::Process);
    lines.add(5, {instance(10, 1, 100, 4)});
    lines.add(10, {instance(10, 1, 110, 5), instance(11, 2, 50, 1)});
    // 10 ends; a later process takes its pid: another instance, so other lines.
    lines.add(15, {instance(11, 2, 55, 1)});
    lines.add(20, {instance(10, 9, 7, 2), instance(11, 2, 56, 1)});

    EXPECT_EQ(labels(lines),
              (std::vector<std::string>{"a.exe [10] 内存使用", "a.exe [10] 线程计数",
                                        "a.exe [11] 内存使用", "a.exe [11] 线程计数",
                                        "a.exe [10] 内存使用", "a.exe [10] 线程计数"}));
    const auto& l = lines.lines();
    EXPECT_EQ(l[0].seconds, (std::vector<double>{5, 10}));
    EXPECT_EQ(l[0].values, (std::vector<double>{100, 110}));
    EXPECT_EQ(l[1].values, (std::vector<double>{4, 5}));
    EXPECT_EQ(l[1].maxValue, 5);
    EXPECT_EQ(l[2].seconds, (std::vector<double>{10, 15, 20}));
    EXPECT_EQ(l[4].seconds, (std::vector<double>{20}));
    // The ends span all the lines: 5 comes from the first instance, 20 from the later ones.
    EXPECT_EQ(lines.firstSeconds(), 5);
    EXPECT_EQ(lines.lastSeconds(), 20);
}

TEST(ChartLines, AnInstanceMissingFromARowComesBackOnNewLines) {
    ChartLines lines("a", {Metric::PeakMemory}, ChartLines::Identity::Process);
    lines.add(1, {instance(10, 1, 3, 1)});
    lines.add(2, {});  // the processes could not be read at this tick
    lines.add(3, {instance(10, 1, 3, 1)});
    // Pid and start are the same in both rows, so the gap alone splits the line.
    ASSERT_EQ(lines.lines().size(), 2u);
    EXPECT_EQ(lines.lines()[0].seconds, (std::vector<double>{1}));
    EXPECT_EQ(lines.lines()[1].seconds, (std::vector<double>{3}));
    EXPECT_EQ(lines.lines()[1].values, (std::vector<double>{6}));
}

// A file's lines take room for the rows to come, but an instance that comes and goes at every
// row does not take room for the whole file at each return.
TEST(ChartLines, LinesThatComeAndGoTakeRoomForTheirOwnRowsOnly) {
    constexpr std::size_t kRows = 4000;
    ChartLines lines("a", {Metric::Memory}, ChartLines::Identity::Place);
    lines.expectRows(kRows);
    for (std::size_t t = 1; t <= kRows; ++t) {
        std::vector<InstanceFigures> row{instance(0, 0, 1, 1)};
        // The second instance is in even rows only, so each return opens a line of one value: 2000
        // lines beside the steady one.
        if (t % 2 == 0) row.push_back(instance(0, 0, 2, 1));
        lines.add(static_cast<int>(t), row);
    }
    ASSERT_EQ(lines.lines().size(), 1 + kRows / 2);
    EXPECT_EQ(lines.lines()[0].seconds.size(), kRows);
    std::size_t room = 0;
    for (const auto& line : lines.lines()) room += line.seconds.capacity() + line.values.capacity();
    // Room for every row 64 lines over at most, and a little for each line beyond.
    EXPECT_LE(room, 2 * (ChartLines::kReservedLines * kRows + 8 * lines.lines().size()));
}

TEST(ChartLines, WithoutPidsAnInstanceIsItsPlaceInTheRow) {
    ChartLines lines("b.exe", {Metric::Memory}, ChartLines::Identity::Place);
    lines.add(5, {instance(0, 0, 1, 1), instance(0, 0, 2, 1)});
    // With one instance left, place 2 is empty and its line ends; place 1 goes on, whichever
    // process now stands there.
    lines.add(10, {instance(0, 0, 3, 1)});
    lines.add(15, {instance(0, 0, 4, 1), instance(0, 0, 5, 1)});
    EXPECT_EQ(labels(lines), (std::vector<std::string>{"b.exe #1 内存使用", "b.exe #2 内存使用",
                                                       "b.exe #2 内存使用"}));
    EXPECT_EQ(lines.lines()[0].values, (std::vector<double>{1, 3, 4}));
    EXPECT_EQ(lines.lines()[2].values, (std::vector<double>{5}));
}

TEST(ChartValue, MemoryInMiBThreadsAsACount) {
    // One and a half MiB shows that the fraction survives the conversion from bytes.
    const InstanceFigures f{1, 0, 3 * kMiB / 2, 4 * kMiB, 17};
    EXPECT_DOUBLE_EQ(monitor::chartValue(f, Metric::Memory), 1.5);
    EXPECT_DOUBLE_EQ(monitor::chartValue(f, Metric::PeakMemory), 4);
    EXPECT_DOUBLE_EQ(monitor::chartValue(f, Metric::Threads), 17);
}

TEST(ElapsedText, HoursMinutesSeconds) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Hours run on past a day, 90061 s being 25 h, 1 min and 1 s, and a negative time reads as
    // zero.
    for (const Case& c :
         {Case{0, "0:00:00"}, Case{59, "0:00:59"}, Case{61.4, "0:01:01"}, Case{3600, "1:00:00"},
          Case{86399, "23:59:59"}, Case{90061, "25:01:01"}, Case{-3, "0:00:00"}})
        EXPECT_EQ(monitor::elapsedText(c.seconds), c.text) << c.seconds;
}

TEST(TimeTicks, ReadableStepsWithinTheLimit) {
    struct Case {
        double last;
        int most;
        std::vector<double> ticks;
    };
    // The step is the finest readable one that keeps within the limit: over 120 s, steps of 15
    // would need 9 ticks, so 30 is taken and gives 5. The last tick may fall short of the end, as
    // 90 does for 100.
    const std::vector<Case> cases{
        {0, 5, {0}},
        {4, 10, {0, 1, 2, 3, 4}},
        {120, 5, {0, 30, 60, 90, 120}},
        {100, 5, {0, 30, 60, 90}},
        {86'400, 8, {0, 21'600, 43'200, 64'800, 86'400}},
        {5 * 86'400, 4, {0, 2 * 86'400, 4 * 86'400}},
    };
    for (const Case& c : cases) EXPECT_EQ(monitor::timeTicks(c.last, c.most), c.ticks) << c.last;
    // Spans that are mostly no round number, to check the limit itself; at least one tick must
    // remain even when only two are allowed.
    for (double last : {7.0, 599.0, 3601.0, 86'400.0, 1e6}) {
        for (int most : {2, 5, 13}) {
            const auto ticks = monitor::timeTicks(last, most);
            EXPECT_LE(static_cast<int>(ticks.size()), most) << last << " " << most;
            EXPECT_GE(ticks.size(), 1u);
        }
    }
}

// A zoomed axis labels its own span: one minute of a day in seconds, not in hours.
TEST(TimeTicks, AZoomedSpanHasStepsOfItsOwnWidth) {
    // Ticks fall on multiples of the step, not at offsets from the left edge: 43,210 is no
    // multiple of 15, so the first is 43,215. Steps of 10 would give 7 ticks, over the limit of 5.
    EXPECT_EQ(monitor::timeTicksBetween(43'210, 43'270, 5),
              (std::vector<double>{43'215, 43'230, 43'245, 43'260}));
    EXPECT_EQ(monitor::timeTicksBetween(1, 60, 7), (std::vector<double>{10, 20, 30, 40, 50, 60}));
    // Both ends are included when they fall on the step.
    EXPECT_EQ(monitor::timeTicksBetween(3601, 3605, 10),
              (std::vector<double>{3601, 3602, 3603, 3604, 3605}));
}

}  // namespace
