#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_summary.h"

namespace {

using monitor::InstanceFigures;
using monitor::Metric;
using monitor::Row;
using record::RecordSummary;

constexpr std::uint64_t kMiB = 1024 * 1024;

std::string asIs(std::string_view bytes) {
    return std::string(bytes);
}

std::string noStart(std::uint64_t) {
    return {};
}

InstanceFigures instance(int pid, std::uint64_t start, std::uint64_t rss, std::uint32_t threads) {
    return {pid, start, rss, rss * 2, threads};
}

TEST(Trend, FirstMinimumMaximumAndLastFollowTheRows) {
    RecordSummary summary({"a"}, {Metric::Threads});
    for (auto [t, threads] :
         std::vector<std::pair<int, std::uint32_t>>{{5, 4}, {10, 2}, {15, 9}, {20, 6}})
        summary.add({t, {{instance(100, 7, kMiB, threads)}}});
    ASSERT_EQ(summary.instances().size(), 1u);
    const record::MetricTrend& trend = summary.instances()[0].metrics[0];
    EXPECT_EQ(trend.first, 4u);
    EXPECT_EQ(trend.minimum, 2u);
    EXPECT_EQ(trend.maximum, 9u);
    EXPECT_EQ(trend.last, 6u);
    EXPECT_EQ(summary.lines(asIs, noStart),
              std::vector<std::string>{"a pid 100 线程计数：首 4，最小 2，最大 9，末 6"});
}

// A leak of 10 MiB an hour on top of 3 GB, sampled every minute with noise.
TEST(Trend, GrowthPerHourIsTheSlopeThroughEveryRow) {
    RecordSummary summary({"leaky"}, {Metric::Memory, Metric::Threads});
    const std::uint64_t base = 3'000'000'000ull;
    for (int minute = 0; minute <= 120; ++minute) {
        std::uint64_t rss = base + static_cast<std::uint64_t>(minute) * 10 * kMiB / 60;
        if (minute % 2 == 1) rss += 64 * 1024;
        summary.add({60 + minute * 60, {{instance(42, 1, rss, 3)}}});
    }
    const record::MetricTrend& memory = summary.instances()[0].metrics[0];
    ASSERT_TRUE(memory.growthPerHour());
    EXPECT_NEAR(*memory.growthPerHour() / kMiB, 10.0, 0.01);
    const std::vector<std::string> lines = summary.lines(asIs, noStart);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_NE(lines[0].find("内存使用："), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("，增长 +10.00 MiB/h"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1].find("增长"), std::string::npos) << "threads have no growth: " << lines[1];
}

TEST(Trend, ShrinkingMemoryHasANegativeGrowthAndASingleRowNone) {
    RecordSummary summary({"a"}, {Metric::PeakMemory});
    summary.add({3600, {{instance(1, 1, 20 * kMiB, 1), instance(2, 1, kMiB, 1)}}});
    summary.add({7200, {{instance(1, 1, 15 * kMiB, 1)}}});
    const std::vector<std::string> lines = summary.lines(asIs, noStart);
    ASSERT_EQ(lines.size(), 2u);
    // Peak memory is twice the resident set in this fixture.
    EXPECT_EQ(lines[0],
              "a pid 1 内存高峰：首 40.0 MiB，最小 30.0 MiB，最大 40.0 MiB，末 30.0 MiB，"
              "增长 -10.00 MiB/h");
    EXPECT_EQ(lines[1],
              "a pid 2 内存高峰：首 2.0 MiB，最小 2.0 MiB，最大 2.0 MiB，末 2.0 MiB，"
              "增长 未知（只有一次采样）");
}

// The same pid with another start time is a new process; a name chosen twice finds the same
// instances, which are summed up once; names keep the order chosen.
TEST(Trend, InstancesAreTheirPidAndStartTime) {
    RecordSummary summary({"b", "a", "b"}, {Metric::Threads});
    summary.add({5, {{instance(7, 100, 0, 1)}, {instance(9, 50, 0, 2)}, {instance(7, 100, 0, 1)}}});
    summary.add({10, {{instance(7, 900, 0, 5)}, {}, {instance(7, 900, 0, 5)}}});
    EXPECT_EQ(summary.lines(asIs, [](std::uint64_t start) { return "t" + std::to_string(start); }),
              (std::vector<std::string>{
                  "b pid 7（启动于 t100） 线程计数：首 1，最小 1，最大 1，末 1",
                  "b pid 7（启动于 t900） 线程计数：首 5，最小 5，最大 5，末 5",
                  "a pid 9（启动于 t50） 线程计数：首 2，最小 2，最大 2，末 2",
              }));
    EXPECT_EQ(summary.rows(), 2u);
}

TEST(StatusLine, TellsTheTimeRowsAndEachNamesInstancesWithTheirLastFigures) {
    RecordSummary summary({"a", "b"}, {Metric::Memory, Metric::Threads});
    summary.add({5, {{instance(1, 1, kMiB, 1)}, {}}});
    summary.add({3725, {{instance(1, 1, 3 * kMiB / 2, 4), instance(2, 1, 10 * kMiB, 7)}, {}}});
    EXPECT_EQ(summary.statusLine(asIs),
              "01:02:05 · 2 行 · a 2 个（内存使用 1.5/10.0 MiB，线程计数 4/7） · b 0 个");
}

TEST(StatusLine, NamesAreShownAsDecoded) {
    RecordSummary summary({"x\xff"}, {Metric::Threads});
    summary.add({1, {{}}});
    EXPECT_EQ(summary.statusLine([](std::string_view) { return std::string("名"); }),
              "00:00:01 · 1 行 · 名 0 个");
}

TEST(Format, ElapsedTimeAndValues) {
    EXPECT_EQ(record::formatElapsed(0), "00:00:00");
    EXPECT_EQ(record::formatElapsed(59), "00:00:59");
    EXPECT_EQ(record::formatElapsed(360000 + 61), "100:01:01");
    EXPECT_EQ(record::formatValue(Metric::Memory, 1536 * 1024), "1.5 MiB");
    EXPECT_EQ(record::formatValue(Metric::Threads, 12), "12");
}

struct WidthCase {
    const char* name;
    std::string text;
    int width;
    int columns;      // fitted to
    std::string fit;  // what fits
};

class WidthTest : public testing::TestWithParam<WidthCase> {};

TEST_P(WidthTest, ChineseTakesTwoColumnsAndIsNeverCutInside) {
    const WidthCase& c = GetParam();
    EXPECT_EQ(record::displayWidth(c.text), c.width);
    EXPECT_EQ(record::fitToWidth(c.text, c.columns), c.fit);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WidthTest,
    testing::Values(WidthCase{"Ascii", "abc", 3, 2, "ab"},
                    WidthCase{"ChineseCutBeforeAHalf", "行数", 4, 3, "行"},
                    WidthCase{"FullWidthPunctuation", "（a）", 5, 4, "（a"},
                    WidthCase{"MixedFitsWhole", "a 内存 1.5", 10, 10, "a 内存 1.5"},
                    WidthCase{"StrayBytes", "a\xff\xfe", 3, 2, "a\xff"},
                    WidthCase{"Empty", "", 0, 5, ""}),
    [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

}  // namespace
