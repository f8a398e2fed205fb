#include "monitor/chart_source.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/fake_process_query.h"
#include "tests/fixtures/temp_folder.h"
#include "tests/fixtures/window_request.h"

namespace {

using monitor::ChartLines;
using monitor::ChartSource;
using monitor::LineFilter;
using monitor::Metric;
using monitor::Recording;
using monitor::Verdict;
using testing_support::FakeQuery;
using State = ChartSource::State;

std::vector<std::string> labels(const ChartLines* lines) {
    std::vector<std::string> out;
    if (lines)
        for (const monitor::ChartLine& line : lines->lines()) out.push_back(line.label);
    return out;
}

LineFilter allMetrics() {
    LineFilter filter;
    filter.metrics.fill(true);
    return filter;
}

// Records `names` every second with memory and threads.
void startRecording(Recording& recording, std::vector<std::string> names) {
    ASSERT_TRUE(recording
                    .start(testing_support::windowRequest(std::move(names),
                                                          {"内存使用", "线程计数"}, "1", "秒(<65)"))
                    .started());
}

// One name whose single instance gains a MiB a row, with steady threads: its memory keeps
// growing, its threads do not.
ChartLines growingName() {
    ChartLines lines("svc", {Metric::Memory, Metric::Threads}, ChartLines::Identity::Place);
    for (int row = 0; row < 30; ++row) {
        monitor::InstanceFigures instance;
        instance.figures[Metric::Memory] = std::uint64_t(10 + row) << 20;
        instance.figures[Metric::Threads] = 4;
        lines.add(row * 60, {instance});
    }
    return lines;
}

class ChartSourceTest : public testing::Test {
  protected:
    void SetUp() override {
        query.add("a.exe", 300, 7);
        query.add("b.exe", 20, 3);
        query.add("a.exe", 400, 4);
    }
    FakeQuery query;
    Recording recording;
    ChartSource source;
};

TEST_F(ChartSourceTest, ANameNotRecordedIsSampledOnceASecondUntilStopped) {
    source.setMonitor(&recording, &query);
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    EXPECT_EQ(source.state(), State::Sampling);
    EXPECT_TRUE(source.running());
    EXPECT_FALSE(source.takeRecordedRow());  // no recording to follow
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(source.sample("a.exe"));

    // Every metric of both instances, b.exe's never.
    EXPECT_EQ(labels(source.lines()),
              (std::vector<std::string>{"a.exe [100] 内存使用", "a.exe [100] 内存高峰",
                                        "a.exe [100] 线程计数", "a.exe [102] 内存使用",
                                        "a.exe [102] 内存高峰", "a.exe [102] 线程计数"}));
    const monitor::ChartLine& memory = source.lines()->lines()[0];
    EXPECT_EQ(memory.seconds, (std::vector<double>{0, 1, 2}));
    EXPECT_DOUBLE_EQ(memory.values[0], 300.0 / 1024);
    EXPECT_EQ(query.connects, 3);

    source.stop();
    EXPECT_FALSE(source.sample("a.exe"));
    EXPECT_EQ(source.lines()->rows(), 3u);
    EXPECT_EQ(query.connects, 3);

    // Started again, the lines begin anew at 0 s.
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    ASSERT_TRUE(source.sample("a.exe"));
    EXPECT_EQ(source.lines()->rows(), 1u);
    EXPECT_EQ(source.lines()->lines()[0].seconds, (std::vector<double>{0}));
}

TEST_F(ChartSourceTest, ARecordedNameIsFollowedFromItsFirstRowWithTheRecordingsMetrics) {
    startRecording(recording, {"b.exe", "a.exe"});
    recording.tick(monitor::IntervalUnit::Seconds, query);
    recording.tick(monitor::IntervalUnit::Seconds, query);
    source.setMonitor(&recording, &query);

    ASSERT_EQ(source.recordedEntry("a.exe"), 1u);
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    EXPECT_EQ(source.state(), State::Recording);
    EXPECT_FALSE(source.sample("a.exe"));  // the recording's rows, no queries of its own
    // a.exe's entry, not b.exe's, and only the recorded metrics.
    EXPECT_EQ(labels(source.lines()),
              (std::vector<std::string>{"a.exe [100] 内存使用", "a.exe [100] 线程计数",
                                        "a.exe [102] 内存使用", "a.exe [102] 线程计数"}));
    EXPECT_EQ(source.lines()->rows(), 2u);

    query.table[0].figures[Metric::Threads] = 9;
    recording.tick(monitor::IntervalUnit::Seconds, query);
    ASSERT_TRUE(source.takeRecordedRow());
    EXPECT_EQ(source.lines()->rows(), 3u);
    EXPECT_EQ(source.lines()->lines()[1].values.back(), 9.0);

    // Frozen, a row recorded is not taken.
    source.stop();
    recording.tick(monitor::IntervalUnit::Seconds, query);
    EXPECT_FALSE(source.takeRecordedRow());
    EXPECT_EQ(source.lines()->rows(), 3u);
}

TEST_F(ChartSourceTest, ANewRecordingIsFollowedOnlyWhenItRecordsTheName) {
    startRecording(recording, {"a.exe"});
    recording.tick(monitor::IntervalUnit::Seconds, query);
    source.setMonitor(&recording, &query);
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));

    // A recording of another name: the last one's picture stays, frozen.
    startRecording(recording, {"b.exe"});
    EXPECT_FALSE(source.recordingStarted("a.exe"));
    EXPECT_EQ(source.state(), State::Recording);
    EXPECT_FALSE(source.running());
    EXPECT_EQ(source.lines()->rows(), 1u);

    // One of the name: to be followed from its start.
    startRecording(recording, {"a.exe"});
    EXPECT_TRUE(source.recordingStarted("a.exe"));

    // A sampled chart goes on sampling beside a recording of other names.
    source.clearLive();
    startRecording(recording, {"b.exe"});
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    ASSERT_EQ(source.state(), State::Sampling);
    startRecording(recording, {"b.exe"});
    EXPECT_FALSE(source.recordingStarted("a.exe"));
    EXPECT_EQ(source.state(), State::Sampling);
    EXPECT_TRUE(source.running());
}

TEST_F(ChartSourceTest, WithoutRecordingOrQueryNothingGoesLive) {
    EXPECT_FALSE(source.canGoLive());
    EXPECT_FALSE(source.startLive("a.exe", "a.exe"));
    EXPECT_EQ(source.state(), State::None);
    EXPECT_EQ(source.lines(), nullptr);
    EXPECT_FALSE(source.trendJob());

    // A recording that stopped (saved, say) is charted still, until the next one starts: its
    // names from its rows, never sampled again; a name it does not record is not charted.
    startRecording(recording, {"a.exe"});
    recording.tick(monitor::IntervalUnit::Seconds, query);
    recording.tick(monitor::IntervalUnit::Seconds, query);
    recording.stop();
    source.setMonitor(&recording, nullptr);
    EXPECT_TRUE(source.canGoLive());
    EXPECT_EQ(source.recordedEntry("a.exe"), std::optional<std::size_t>(0));
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    EXPECT_EQ(source.state(), State::Recording);
    ASSERT_NE(source.lines(), nullptr);
    EXPECT_EQ(source.lines()->rows(), 2u);
    EXPECT_FALSE(source.sample("a.exe"));
    EXPECT_FALSE(source.recordedEntry("b.exe"));
    EXPECT_FALSE(source.startLive("b.exe", "b.exe"));
}

TEST_F(ChartSourceTest, AFileShowsTheChosenNameAndFindsEachNamesVerdictsOnce) {
    source.setMonitor(&recording, &query);
    ASSERT_TRUE(source.startLive("a.exe", "a.exe"));
    ASSERT_TRUE(source.sample("a.exe"));
    std::vector<ChartLines> names;
    names.push_back(growingName());
    names.push_back(ChartLines("other", {Metric::Threads}, ChartLines::Identity::Place));
    source.showFile(std::move(names));

    // The file takes the live lines' place: no sample, no row, the first name shown.
    EXPECT_EQ(source.state(), State::File);
    EXPECT_FALSE(source.running());
    EXPECT_FALSE(source.sample("a.exe"));
    EXPECT_EQ(labels(source.lines()),
              (std::vector<std::string>{"svc #1 内存使用", "svc #1 线程计数"}));
    EXPECT_FALSE(source.trendsKnown());
    EXPECT_EQ(source.trendOf(0), nullptr);

    std::optional<monitor::TrendJob> job = source.trendJob();
    ASSERT_TRUE(job);
    ASSERT_EQ(job->entry, 0u);
    source.takeTrends(job->entry, job->fit());
    ASSERT_TRUE(source.trendsKnown());
    EXPECT_EQ(source.trendOf(0)->verdict, Verdict::Growing);
    EXPECT_NE(source.trendOf(1)->verdict, Verdict::Growing);
    EXPECT_EQ(source.trendOf(2), nullptr);
    EXPECT_FALSE(source.trendJob());  // a saved record does not change

    source.showEntry(1);
    EXPECT_EQ(source.lines()->name(), "other");
    EXPECT_FALSE(source.trendsKnown());
    ASSERT_TRUE(source.trendJob());
    EXPECT_EQ(source.trendJob()->entry, 1u);

    // A place past the names shows nothing.
    source.showEntry(2);
    EXPECT_EQ(source.lines(), nullptr);
    EXPECT_FALSE(source.trendJob());
}

TEST_F(ChartSourceTest, TheFilterShowsTickedMetricsAndWhenAskedOnlyGrowth) {
    std::vector<ChartLines> names;
    names.push_back(growingName());
    source.showFile(std::move(names));
    LineFilter filter = allMetrics();
    EXPECT_TRUE(source.lineShown(0, filter));
    EXPECT_TRUE(source.lineShown(1, filter));
    EXPECT_FALSE(source.lineShown(2, filter));

    filter.metrics[std::size_t(Metric::Threads)] = false;
    EXPECT_TRUE(source.lineShown(0, filter));
    EXPECT_FALSE(source.lineShown(1, filter));

    // Only growth: nothing before the verdicts are known, then the growing line alone.
    filter = allMetrics();
    filter.growingOnly = true;
    EXPECT_FALSE(source.lineShown(0, filter));
    std::optional<monitor::TrendJob> job = source.trendJob();
    ASSERT_TRUE(job);
    source.takeTrends(job->entry, job->fit());
    EXPECT_TRUE(source.lineShown(0, filter));
    EXPECT_FALSE(source.lineShown(1, filter));
    filter.metrics[std::size_t(Metric::Memory)] = false;
    EXPECT_FALSE(source.lineShown(0, filter));
}

// Lines hidden one by one from the list stay hidden whatever else the filter shows; a plot they
// leave empty says so rather than blaming the metrics.
TEST_F(ChartSourceTest, LinesHiddenOneByOneAreNotShown) {
    std::vector<ChartLines> names;
    names.push_back(growingName());
    source.showFile(std::move(names));
    LineFilter filter = allMetrics();
    filter.hidden = {0};
    EXPECT_FALSE(source.lineShown(0, filter));
    EXPECT_TRUE(source.lineShown(1, filter));
    EXPECT_EQ(source.whyNoneShown(filter), "");

    filter.hidden = {0, 1};
    EXPECT_FALSE(source.lineShown(1, filter));
    EXPECT_EQ(source.whyNoneShown(filter), "列表中的线都已隐藏");
    // A line of an unticked metric is not shown by the metrics alone.
    filter.hidden = {0};
    filter.metrics[std::size_t(Metric::Threads)] = false;
    EXPECT_EQ(source.whyNoneShown(filter), "列表中的线都已隐藏");
    filter.hidden.clear();
    filter.metrics.fill(false);
    EXPECT_EQ(source.whyNoneShown(filter), "没有勾选的指标可画");
}

TEST_F(ChartSourceTest, ALiveJobFitsTheLinesAsTheyWereWhenItWasTaken) {
    source.setMonitor(nullptr, &query);
    ASSERT_TRUE(source.startLive("b.exe", "b.exe"));
    ASSERT_TRUE(source.sample("b.exe"));
    std::optional<monitor::TrendJob> job = source.trendJob();
    ASSERT_TRUE(job);
    EXPECT_FALSE(job->entry);

    // A second instance starts before the fit runs: its lines are not in it.
    query.add("b.exe", 50, 2);
    ASSERT_TRUE(source.sample("b.exe"));
    ASSERT_EQ(source.lines()->lines().size(), 6u);
    std::vector<monitor::Trend> trends = job->fit();
    EXPECT_EQ(trends.size(), 3u);
    source.takeTrends(std::nullopt, std::move(trends));
    EXPECT_NE(source.trendOf(2), nullptr);
    EXPECT_EQ(source.trendOf(3), nullptr);

    // New live lines drop the old ones' verdicts.
    source.clearLive();
    EXPECT_EQ(source.state(), State::None);
    ASSERT_TRUE(source.startLive("b.exe", "b.exe"));
    EXPECT_EQ(source.trendOf(0), nullptr);
}

TEST(LiveTrendPeriod, OnceASecondAtMostAndTwentyTimesWhatAFitCosts) {
    using std::chrono::milliseconds;
    const struct {
        milliseconds cost;
        milliseconds period;
    } cases[] = {
        {milliseconds(0), milliseconds(1000)},
        {milliseconds(50), milliseconds(1000)},
        {milliseconds(51), milliseconds(1020)},
        {milliseconds(1500), milliseconds(30'000)},
        {milliseconds(std::int64_t(1) << 40), milliseconds(std::numeric_limits<int>::max())},
    };
    for (const auto& c : cases)
        EXPECT_EQ(monitor::liveTrendPeriod(c.cost), c.period) << c.cost.count() << " ms";
}

TEST(ReadChartFile, ANameChosenTwiceIsChartedOnceAndABadFileSaysWhy) {
    testing_support::TempFolder folder;
    const std::string record =
        "时间,a(内存使用),b(线程计数),a(内存使用),\r"
        "5,100,3,100,\r10,200,4,200,\r";
    const auto path = folder.write("two.csv", record);
    monitor::ChartFile file = monitor::readChartFile(path.string(), "UTF-8", {});
    ASSERT_TRUE(file.read.ok) << file.read.error;
    ASSERT_EQ(file.names.size(), 2u);
    EXPECT_EQ(labels(&file.names[0]), (std::vector<std::string>{"a #1 内存使用"}));
    EXPECT_EQ(file.names[0].lines()[0].seconds, (std::vector<double>{5, 10}));
    EXPECT_EQ(labels(&file.names[1]), (std::vector<std::string>{"b #1 线程计数"}));
    EXPECT_EQ(file.names[1].lines()[0].values, (std::vector<double>{3, 4}));

    const auto bad = folder.write("bad.csv", "时间,a(内存使用),\r5,nan,\r");
    monitor::ChartFile failed = monitor::readChartFile(bad.string(), "UTF-8", {});
    EXPECT_FALSE(failed.read.ok);
    EXPECT_NE(failed.read.error.find("nan"), std::string::npos) << failed.read.error;

    monitor::ReadLimits tight;
    tight.mostBytes = record.size() - 1;
    EXPECT_FALSE(monitor::readChartFile(path.string(), "UTF-8", tight).read.ok);
}

}  // namespace
