#include "monitor/chart_readout.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "monitor/journal.h"

namespace {

using monitor::ChartClock;
using monitor::ChartLines;
using monitor::InstanceFigures;
using monitor::Metric;
using monitor::ReadOut;

constexpr std::uint64_t kMiB = 1024 * 1024;

InstanceFigures instance(int pid, std::uint64_t mib, std::uint32_t threads) {
    return {pid, std::uint64_t(pid), mib * kMiB, mib * kMiB, threads};
}

// Two instances every 10 s from 10 to 60; pid 3 runs from 30 on only.
ChartLines threeInstances() {
    ChartLines lines("w", {Metric::Memory, Metric::Threads}, ChartLines::Identity::Process);
    for (int t = 10; t <= 60; t += 10) {
        std::vector<InstanceFigures> found{instance(1, 100 + std::uint64_t(t), 4),
                                           instance(2, 50, 9)};
        if (t >= 30) found.push_back(instance(3, 300, 2));
        lines.add(t, found);
    }
    return lines;
}

std::vector<std::size_t> allOf(const ChartLines& lines) {
    std::vector<std::size_t> all;
    for (std::size_t i = 0; i < lines.lines().size(); ++i) all.push_back(i);
    return all;
}

std::vector<std::string> labelsOf(const ChartLines& lines, const ReadOut& out) {
    std::vector<std::string> labels;
    for (const auto& entry : out.entries) labels.push_back(lines.lines()[entry.line].label);
    return labels;
}

TEST(ChartReadOut, SnapsToTheNearestSampleAndGivesEveryLineThatHasOne) {
    const ChartLines lines = threeInstances();
    const std::vector<std::size_t> all = allOf(lines);
    struct Case {
        double time;
        double snapped;
        std::size_t entries;
    };
    // Before the first sample, between two (nearer the later, nearer the earlier, half way:
    // the earlier), after the last; pid 3 has a sample only from 30 on.
    for (const Case& c : {Case{0, 10, 4}, Case{17, 20, 4}, Case{23, 20, 4}, Case{25, 20, 4},
                          Case{31, 30, 6}, Case{99, 60, 6}}) {
        const auto out = monitor::readOutAt(lines, all, c.time);
        ASSERT_TRUE(out) << c.time;
        EXPECT_EQ(out->seconds, c.snapped) << c.time;
        EXPECT_EQ(out->entries.size(), c.entries) << c.time;
    }
}

TEST(ChartReadOut, ThePickedLineThenTheOneUnderThePointerThenByValueMemoryFirst) {
    const ChartLines lines = threeInstances();
    const std::vector<std::size_t> all = allOf(lines);
    const auto plain = monitor::readOutAt(lines, all, 40);
    ASSERT_TRUE(plain);
    EXPECT_EQ(labelsOf(lines, *plain),
              (std::vector<std::string>{"w [3] 内存使用", "w [1] 内存使用", "w [2] 内存使用",
                                        "w [2] 线程计数", "w [1] 线程计数", "w [3] 线程计数"}));
    EXPECT_DOUBLE_EQ(plain->entries[1].value, 140);
    // Line 3 (pid 2's threads) picked out, line 0 (pid 1's memory) under the pointer.
    const auto ordered = monitor::readOutAt(lines, all, 40, 3, 0);
    ASSERT_TRUE(ordered);
    EXPECT_EQ(labelsOf(lines, *ordered),
              (std::vector<std::string>{"w [2] 线程计数", "w [1] 内存使用", "w [3] 内存使用",
                                        "w [2] 内存使用", "w [1] 线程计数", "w [3] 线程计数"}));
}

TEST(ChartReadOut, OnlyTheLinesShownAndNoneWithoutSamples) {
    const ChartLines lines = threeInstances();
    // pid 3's lines alone (indices 4 and 5): its first sample is at 30, whatever is asked.
    const std::vector<std::size_t> third{4, 5};
    const auto out = monitor::readOutAt(lines, third, 10);
    ASSERT_TRUE(out);
    EXPECT_EQ(out->seconds, 30);
    EXPECT_EQ(labelsOf(lines, *out), (std::vector<std::string>{"w [3] 内存使用", "w [3] 线程计数"}));
    EXPECT_FALSE(monitor::readOutAt(lines, {}, 10));
    EXPECT_FALSE(monitor::readOutAt(ChartLines("w", {Metric::Memory}, ChartLines::Identity::Process),
                                    std::vector<std::size_t>{0}, 10));
}

TEST(ChartReadOut, TheLineUnderThePointerIsTheNearestOfItsPanel) {
    const ChartLines lines = threeInstances();
    const std::vector<std::size_t> all = allOf(lines);
    // At 40 s memory is 140, 50 and 300 MiB; threads 4, 9 and 2.
    struct Case {
        double value;
        bool bytes;
        std::string label;
    };
    for (const Case& c : {Case{120, true, "w [1] 内存使用"}, Case{0, true, "w [2] 内存使用"},
                          Case{1000, true, "w [3] 内存使用"}, Case{8, false, "w [2] 线程计数"},
                          Case{3.2, false, "w [1] 线程计数"}}) {
        const auto nearest = monitor::nearestLine(lines, all, 40, c.value, c.bytes);
        ASSERT_TRUE(nearest) << c.value;
        EXPECT_EQ(lines.lines()[*nearest].label, c.label) << c.value;
    }
    // No line has a sample at 41 s.
    EXPECT_FALSE(monitor::nearestLine(lines, all, 41, 100, true));
}

TEST(ChartClock, TicksFallOnRoundClockTimesWithinTheSpan) {
    // A start 7 s past a minute: elapsed multiples of the step would be at odd clock times.
    const std::int64_t start = 1'798'200'007;  // 2026-12-25, whatever the zone
    const ChartClock clock = monitor::chartClock(start);
    struct Case {
        double first;
        double last;
        int most;
        int roundTo;  // seconds past the hour a tick's clock time is a multiple of
    };
    for (const Case& c : {Case{0, 50, 10, 5}, Case{3, 3600, 8, 600}, Case{100, 7300, 5, 1800}}) {
        const std::vector<double> ticks = monitor::clockTicksBetween(clock, c.first, c.last, c.most);
        ASSERT_GE(ticks.size(), 2u) << c.last;
        EXPECT_LE(ticks.size(), std::size_t(c.most)) << c.last;
        for (double t : ticks) {
            EXPECT_GE(t, c.first);
            EXPECT_LE(t, c.last);
            // mm:ss of the clock time is a multiple of the step.
            const std::string text = monitor::clockText(clock, t, false);  // hh:mm:ss
            ASSERT_EQ(text.size(), 8u) << text;
            const int intoHour = std::stoi(text.substr(3, 2)) * 60 + std::stoi(text.substr(6, 2));
            EXPECT_EQ(intoHour % c.roundTo, 0) << text;
        }
    }
}

TEST(ChartClock, TheDayIsGivenWhenAsked) {
    const std::int64_t start = 1'798'200'007;
    const ChartClock clock = monitor::chartClock(start);
    const std::string iso = monitor::clockTimeAt(std::time_t(start + 90));
    EXPECT_EQ(monitor::clockText(clock, 90, false), iso.substr(11, 8));
    EXPECT_EQ(monitor::clockText(clock, 90, true), iso.substr(5, 5) + " " + iso.substr(11, 8));
    // A day later is another day.
    EXPECT_NE(monitor::clockText(clock, 0, true).substr(0, 5),
              monitor::clockText(clock, 86400, true).substr(0, 5));
}

}  // namespace
