/*
 * Feeds hand-made rows to RecordSummary and compares the text that comes out with exact strings. A
 * row goes in through add(); series() then gives one entry per instance and metric, which
 * summaryLines() and summaryJson() render with two callbacks, one decoding names and one wording
 * start times. statusLine() skips series() and reads the summary directly. Each test builds its
 * own summary, so none depends on another. The remaining tests call the free text helpers for JSON
 * strings, elapsed time and column widths. Wording, rounding and punctuation are part of the
 * expectations, so a change to the output needs the same change here.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "record/record_summary.h"

namespace {

using monitor::InstanceFigures;
using monitor::Metric;
using monitor::Row;
using record::RecordSummary;

// The 64-bit type carries into every product with it, so byte counts such as 200 * kMiB are
// computed in 64 bits.
constexpr std::uint64_t kMiB = 1024 * 1024;

// Used as the name decoder where decoding is not under test: the bytes pass through unchanged.
std::string asIs(std::string_view bytes) {
    return std::string(bytes);
}

// An empty start text leaves the "（启动于 …）" part out of a line and becomes null in the JSON.
std::string noStart(std::uint64_t) {
    return {};
}

// Peak is set to double the resident set, so a summary that mixed up the two metrics would show
// the wrong number.
InstanceFigures instance(int pid, std::uint64_t start, std::uint64_t rss, std::uint32_t threads) {
    return {pid, start, rss, rss * 2, threads};
}

std::vector<std::string> lines(const RecordSummary& summary,
                               const record::StartText& startText = noStart) {
    return record::summaryLines(summary.series(), asIs, startText);
}

// Slopes are found per second and shown per hour: the middle two, 0.133 and 0.4, average 0.267,
// and times 3600 that is +960. The ends, -0.6 and 1.4, become -2160 and +5040. The interval holds
// zero, and the verdict expected is uncertain.
TEST(Summary, FirstMinimumMaximumAndLastFollowTheRows) {
    RecordSummary summary({"a"}, {Metric::Threads});
    for (auto [t, threads] :
         std::vector<std::pair<int, std::uint32_t>>{{5, 4}, {10, 2}, {15, 9}, {20, 6}})
        summary.add({t, {{instance(100, 7, kMiB, threads)}}});
    // Six pairwise slopes (per second -0.6, -0.4, 0.13, 0.4, 0.5, 1.4): the median of the middle
    // two, and with four rows the interval spans them all.
    EXPECT_EQ(lines(summary), std::vector<std::string>{
                                  "a pid 100 线程计数：首 4，最小 2，最大 9，末 6，斜率 +960.0 "
                                  "线程/h（95% 区间 -2160.0 … +5040.0）不确定"});
}

// A leak of 10 MiB an hour on top of 300 MB, sampled every minute with noise, beside an instance
// whose memory holds and whose threads wander but do not climb.
TEST(Summary, TheSlopeThroughEveryRowTellsAClimbFromAHold) {
    RecordSummary summary({"leaky"}, {Metric::Memory, Metric::Threads});
    // 300,000,000 bytes over 1,048,576 is 286.1 MiB, the first figure expected below; minute 0 is
    // even and so carries no noise.
    const std::uint64_t base = 300'000'000ull;
    for (int minute = 0; minute <= 120; ++minute) {
        // Multiplying before dividing keeps the rounding under one byte a row; 10 MiB / 60 first
        // would lose a fraction that grows with the minutes.
        std::uint64_t rss = base + static_cast<std::uint64_t>(minute) * 10 * kMiB / 60;
        // The noise is smaller than the climb of about 171 KiB a minute, so memory still rises at
        // each step, by about 235 and 107 KiB in turn.
        if (minute % 2 == 1) rss += 64 * 1024;
        // A sawtooth of 0, 4 and 8 KiB that returns to its start every three rows, so rises and
        // falls balance and the median slope is zero.
        const std::uint64_t held = 200 * kMiB + (minute % 3) * 4096;
        summary.add(
            {60 + minute * 60, {{instance(42, 1, rss, 3), instance(43, 1, held, 5 + minute % 2)}}});
    }
    const std::vector<std::string> said = lines(summary);
    // Lines are grouped by instance, then by metric in the order chosen: pid 42 memory and
    // threads, then pid 43 memory and threads. ASSERT stops here on a wrong count, because the
    // indexing below would run past the end.
    ASSERT_EQ(said.size(), 4u);
    EXPECT_NE(said[0].find("leaky pid 42 内存使用：首 286.1 MiB，"), std::string::npos) << said[0];
    // The text searched for ends at the plus sign, which pins the sign of the lower bound but
    // leaves its digits free.
    EXPECT_NE(said[0].find("，斜率 +10.0 MiB/h（95% 区间 +"), std::string::npos) << said[0];
    EXPECT_TRUE(said[0].ends_with("）持续增长")) << said[0];
    EXPECT_TRUE(said[1].starts_with("leaky pid 42 线程计数：")) << said[1];
    EXPECT_TRUE(said[1].ends_with("斜率 +0.0 线程/h（95% 区间 +0.0 … +0.0）平稳")) << said[1];
    EXPECT_NE(said[2].find("，斜率 +0.0 MiB/h（95% 区间 "), std::string::npos) << said[2];
    EXPECT_TRUE(said[2].ends_with("）平稳")) << said[2];
    EXPECT_TRUE(said[3].ends_with("）平稳")) << said[3];
}

TEST(Summary, ShrinkingMemoryHasANegativeSlopeAndASingleRowNone) {
    RecordSummary summary({"a"}, {Metric::PeakMemory});
    summary.add({3600, {{instance(1, 1, 20 * kMiB, 1), instance(2, 1, kMiB, 1)}}});
    // Pid 2 is absent here, so it keeps one row and has no slope. Pid 1 falls from 40 to 30 MiB of
    // peak in 3600 seconds, which is -10 MiB/h; its single pair makes both interval ends equal,
    // and two rows still give an uncertain verdict.
    summary.add({7200, {{instance(1, 1, 15 * kMiB, 1)}}});
    const std::vector<std::string> said = lines(summary);
    ASSERT_EQ(said.size(), 2u);
    // Peak memory is twice the resident set in this fixture.
    EXPECT_EQ(said[0],
              "a pid 1 内存高峰：首 40.0 MiB，最小 30.0 MiB，最大 40.0 MiB，末 30.0 MiB，"
              "斜率 -10.0 MiB/h（95% 区间 -10.0 … -10.0）不确定");
    EXPECT_EQ(said[1],
              "a pid 2 内存高峰：首 2.0 MiB，最小 2.0 MiB，最大 2.0 MiB，末 2.0 MiB，"
              "斜率 未知（只有一次采样）");
}

// The same pid with another start time is a new process; a name chosen twice finds the same
// instances, which are summed up once; names keep the order chosen.
TEST(Summary, InstancesAreTheirPidAndStartTime) {
    RecordSummary summary({"b", "a", "b"}, {Metric::Threads});
    // The inner lists stand in the order of the chosen names, so the first and third both belong
    // to "b" and must hold the same instances.
    summary.add({5, {{instance(7, 100, 0, 1)}, {instance(9, 50, 0, 2)}, {instance(7, 100, 0, 1)}}});
    summary.add({10, {{instance(7, 900, 0, 5)}, {}, {instance(7, 900, 0, 5)}}});
    const std::string once = "，斜率 未知（只有一次采样）";
    EXPECT_EQ(lines(summary, [](std::uint64_t start) { return "t" + std::to_string(start); }),
              (std::vector<std::string>{
                  "b pid 7（启动于 t100） 线程计数：首 1，最小 1，最大 1，末 1" + once,
                  "b pid 7 #2（启动于 t900） 线程计数：首 5，最小 5，最大 5，末 5" + once,
                  "a pid 9（启动于 t50） 线程计数：首 2，最小 2，最大 2，末 2" + once,
              }));
    // Rows count the calls to add(), whatever number of names or instances each one held.
    EXPECT_EQ(summary.rows(), 2u);
}

// A pid that came back is named as the table names it, "pid 2 #2", in the lines and in the JSON;
// a table read back gives its instances the serial for start time, which the analysis drops.
TEST(Summary, APidThatCameBackIsItsSecondInstance) {
    RecordSummary summary({"w", "v"}, {Metric::Threads});
    // Pid 2 with start 1 is under both names with different thread counts, 1 and 4, so a line that
    // took its figures from the wrong name would show.
    summary.add({0, {{instance(2, 1, 0, 1)}, {instance(2, 1, 0, 4)}}});
    summary.add({5, {{instance(2, 2, 0, 2)}, {}}});
    summary.add({10, {{instance(2, 3, 0, 3), instance(3, 1, 0, 3)}, {}}});
    std::vector<record::SeriesSummary> series = summary.series();
    // With the start times wiped after series() was taken, "#2" and "#3" can only come from the
    // serial each entry carries. Serials run per name: "v" has its pid 2 as number 1 although "w"
    // has three.
    for (record::SeriesSummary& s : series) s.startTime = 0;
    const std::vector<std::string> said = record::summaryLines(series, asIs, noStart);
    ASSERT_EQ(said.size(), 5u);
    const std::string prefixes[] = {"w pid 2 线程计数：首 1", "w pid 2 #2 线程计数：首 2",
                                    "w pid 2 #3 线程计数：首 3", "w pid 3 线程计数：首 3",
                                    "v pid 2 线程计数：首 4"};
    for (std::size_t i = 0; i < said.size(); ++i)
        EXPECT_TRUE(said[i].starts_with(prefixes[i])) << said[i];
    const std::string json = record::summaryJson(series, asIs, noStart);
    EXPECT_NE(
        json.find(R"("name": "w", "pid": 2, "start_time": null, "start_ticks": 0, "serial": 2, )"),
        std::string::npos)
        << json;
    EXPECT_NE(
        json.find(R"("name": "v", "pid": 2, "start_time": null, "start_ticks": 0, "serial": 1, )"),
        std::string::npos)
        << json;
}

// A table read back may hold a million names: the names chosen again are found by hashing, in
// about one comparison a name, where a search through those before takes half a million.
TEST(Summary, NamesChosenAgainAreFoundInOnePass) {
    std::vector<std::string> names;
    for (int i = 0; i < 5000; ++i) names.push_back("n" + std::to_string(i));
    // The 5000 names before this are distinct, so the repeats sit at indexes 5000 to 5002. The
    // second repeat of n7 is reported as well as the first.
    names.push_back("n7");
    names.push_back("n4999");
    names.push_back("n7");
    std::size_t compared = 0;
    const auto equal = [&](const std::string& a, const std::string& b) {
        ++compared;
        return a == b;
    };
    EXPECT_EQ(record::repeatedChoices(names, std::hash<std::string>{}, equal),
              (std::vector<std::size_t>{5000, 5001, 5002}));
    // The bound is 10,006 comparisons for 5003 names; comparing each with all before it would take
    // about 12.5 million.
    EXPECT_LE(compared, 2 * names.size());
}

// One instance that climbs exactly 1 MiB a minute, one that holds, one seen once: every pairwise
// slope of the first is 60 MiB/h, so its interval is that too.
TEST(SummaryJson, OneObjectPerInstanceAndMetric) {
    // The quote and backslash in the first name must come out escaped, or the JSON would not
    // parse.
    RecordSummary summary({"up\"\\", "flat"}, {Metric::Memory});
    for (int minute = 1; minute <= 12; ++minute)
        summary.add({minute * 60,
                     {
                         {instance(7, 70, (99 + minute) * kMiB, 1)},
                         {instance(8, 0, 5 * kMiB / 2, 1)},
                     }});
    // Only pid 9 is in this row, so the other two stay at 12 rows, and its own slope and interval
    // are null, not 0.
    summary.add({780, {{}, {instance(9, 90, kMiB, 1)}}});
    // Pid 8 has start 0, gets an empty text here and so a null start_time, while start_ticks still
    // shows the 0.
    const auto startText = [](std::uint64_t t) { return t ? "t" + std::to_string(t) : ""; };
    EXPECT_EQ(
        record::summaryJson(summary.series(), asIs, startText),
        "[\n"
        R"(  {"name": "up\"\\", "pid": 7, "start_time": "t70", "start_ticks": 70, "serial": 1, )"
        R"("metric": {"label": "内存使用", "alias": "rss"}, "unit": "MiB", "rows": 12, )"
        R"("first": 100, "min": 100, "max": 111, "last": 111, "slope_per_hour": 60, )"
        R"("interval_low_per_hour": 60, "interval_high_per_hour": 60, )"
        R"("verdict": {"label": "持续增长", "code": "growing"}},)"
        "\n"
        R"(  {"name": "flat", "pid": 8, "start_time": null, "start_ticks": 0, "serial": 1, )"
        R"("metric": {"label": "内存使用", "alias": "rss"}, "unit": "MiB", "rows": 12, )"
        R"("first": 2.5, "min": 2.5, "max": 2.5, "last": 2.5, "slope_per_hour": 0, )"
        R"("interval_low_per_hour": 0, "interval_high_per_hour": 0, )"
        R"("verdict": {"label": "平稳", "code": "steady"}},)"
        "\n"
        R"(  {"name": "flat", "pid": 9, "start_time": "t90", "start_ticks": 90, "serial": 1, )"
        R"("metric": {"label": "内存使用", "alias": "rss"}, "unit": "MiB", "rows": 1, )"
        R"("first": 1, "min": 1, "max": 1, "last": 1, "slope_per_hour": null, )"
        R"("interval_low_per_hour": null, "interval_high_per_hour": null, )"
        R"("verdict": {"label": "不确定", "code": "uncertain"}})"
        "\n]\n");
    // No series still gives a valid JSON array.
    EXPECT_EQ(record::summaryJson({}, asIs, startText), "[]\n");
}

// 30 MiB taken in five minutes, 100 KiB a second, then held for five: grew, then levelled off.
TEST(SummaryJson, GrowthThatStoppedIsLevelled) {
    RecordSummary summary({"cache"}, {Metric::Memory});
    // Only pairs within the last 301 rows are flat, about a quarter of all, so the median slope is
    // still positive. The verdict therefore needs more than that slope to tell a stopped growth
    // from a lasting one.
    for (int second = 1; second <= 600; ++second)
        summary.add(
            {second, {{instance(7, 70, 100 * kMiB + std::min(second, 300) * 100 * 1024, 1)}}});
    const std::string json =
        record::summaryJson(summary.series(), asIs, [](std::uint64_t) { return std::string(); });
    EXPECT_NE(json.find(R"("verdict": {"label": "增长后平稳", "code": "levelled"})"),
              std::string::npos)
        << json;
}

// The name becomes part of the test's name, so it must be unique and made of letters, digits or
// underscores. The text is a std::string so that it can hold a zero byte.
struct JsonCase {
    const char* name;
    std::string text;
    std::string json;
};

class JsonStringTest : public testing::TestWithParam<JsonCase> {};

TEST_P(JsonStringTest, IsAlwaysValidJson) {
    EXPECT_EQ(record::jsonString(GetParam().text), GetParam().json);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonStringTest,
    testing::Values(JsonCase{"Plain", "nginx", R"("nginx")"},
                    JsonCase{"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
                    JsonCase{"ControlBytes", std::string("\n\r\t\x01\x1f\0", 6),
                             R"("\n\r\t\u0001\u001f\u0000")"},
                    JsonCase{"DeleteIsNoControlForJson", "\x7f", "\"\x7f\""},
                    JsonCase{"ChineseAndAstralKeptAsTheyAre", "内存😀", "\"内存😀\""},
                    JsonCase{"StrayByte",
                             "a\xff"
                             "b",
                             R"("a\ufffdb")"},
                    JsonCase{"CutSequence", "a\xe5\x86", R"("a\ufffd\ufffd")"},
                    JsonCase{"Overlong", "\xc0\xaf", R"("\ufffd\ufffd")"},
                    JsonCase{"Surrogate", "\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},
                    JsonCase{"PastTheLastCodePoint", "\xf4\x90\x80\x80",
                             R"("\ufffd\ufffd\ufffd\ufffd")"}),
    [](const testing::TestParamInfo<JsonCase>& info) { return std::string(info.param.name); });

TEST(StatusLine, TellsTheTimeRowsAndEachNamesInstancesWithTheirLastFigures) {
    RecordSummary summary({"a", "b"}, {Metric::Memory, Metric::Threads});
    summary.add({5, {{instance(1, 1, kMiB, 1)}, {}}});
    // 3725 seconds is 01:02:05. Pid 1 went from 1 to 1.5 MiB, and only the latest figure is shown;
    // a name with no instances gets no brackets.
    summary.add({3725, {{instance(1, 1, 3 * kMiB / 2, 4), instance(2, 1, 10 * kMiB, 7)}, {}}});
    EXPECT_EQ(summary.statusLine(asIs),
              "01:02:05 · 2 行 · a 2 个（内存使用 1.5/10.0 MiB，线程计数 4/7） · b 0 个");
}

TEST(StatusLine, NamesAreShownAsDecoded) {
    RecordSummary summary({"x\xff"}, {Metric::Threads});
    summary.add({1, {{}}});
    // The decoder ignores its input, so the name shown can only have come from it.
    EXPECT_EQ(summary.statusLine([](std::string_view) { return std::string("名"); }),
              "00:00:01 · 1 行 · 名 0 个");
}

TEST(Format, ElapsedTime) {
    EXPECT_EQ(record::formatElapsed(0), "00:00:00");
    EXPECT_EQ(record::formatElapsed(59), "00:00:59");
    // Hours run on past 99 and do not turn into days: 360,061 seconds is 100 hours, 1 minute and 1
    // second.
    EXPECT_EQ(record::formatElapsed(360000 + 61), "100:01:01");
}

struct WidthCase {
    const char* name;
    std::string text;
    // Counted in terminal columns, not in bytes or characters.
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

// "行数" cut to 3 columns keeps one character and leaves a column unused, since the second would
// need columns 3 and 4. A stray byte counts as one column, and a text exactly as wide as the limit
// is kept whole.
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
