#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "monitor/chart_lines.h"
#include "monitor/metric.h"
#include "monitor/record_reader.h"
#include "monitor/recording.h"
#include "monitor/trend.h"
#include "procinfo/process_query.h"

namespace monitor {

// The fit that finds the verdicts of the lines shown. It holds what it reads, so that it may run
// on another thread while the lines go on.
struct TrendJob {
    std::optional<std::size_t> entry;  // the record file's name they are of; none for live lines
    std::function<std::vector<Trend>()> fit;
};

// How long a live chart waits before it fits its lines again, after a fit that took `cost`:
// once a second is as often as anyone reads a verdict, and a day-long line waits longer, so
// that the verdicts take at most a twentieth of the time.
std::chrono::milliseconds liveTrendPeriod(std::chrono::steady_clock::duration cost);

// Which lines the chart's controls show: those of the ticked metrics, and when only growth is
// shown, only those that keep growing.
struct LineFilter {
    std::array<bool, kMetricCount> metrics{};
    bool growingOnly = false;
    std::vector<std::size_t> hidden;  // lines hidden one by one, by index, ascending
};

// A record file read as chart lines: one set per name, a name chosen twice charted once.
struct ChartFile {
    ReadRecord read;  // whether it could be read, and why not
    std::vector<ChartLines> names;
    // Where the lines came from: the table beside the record (or the table itself opened),
    // whose instances are exact; empty for the record alone.
    std::string tablePath;
    std::optional<std::int64_t> startedAt;  // the time of Start, when the table tells it
    // Why nothing is drawn of the names: the record alone cannot be split among them.
    std::string unsettled;
    // What the chart says above its lines of where they came from, or why there are none.
    std::string note;
};
// Reads a table (see record_table.h), or a record; a record whose table is beside it, and is of
// the same recording, is charted from the table. A record alone whose rows cannot be split
// among its names is read, but gives lines for none of them, and says why.
ChartFile readChartFile(const std::string& path, const std::string& codeset, ReadLimits limits);

// What the chart shows and where it comes from: the monitor window's recording of the chosen
// name, samples of its own once a second, or a saved record file; with the lines and the
// verdicts found so far of each.
class ChartSource {
  public:
    enum class State { None, Recording, Sampling, File };

    // Past some hundreds of lines a chart draws for minutes, on the thread the recording ticks
    // on, and shows nothing one can read: a file with more for a name is refused, and a live
    // chart draws its first ones.
    static constexpr std::size_t kMostLines = 600;
    static constexpr int kSampleSeconds = 1;

    // The recording followed when it records the chosen name, and the query that samples any
    // other; either may be null.
    void setMonitor(const Recording* recording, procinfo::ProcessQuery* query);
    // Whether a name can be charted live at all.
    bool canGoLive() const { return recording_ || query_; }

    State state() const { return state_; }
    bool isLive() const { return state_ == State::Recording || state_ == State::Sampling; }
    // Following or sampling, not frozen.
    bool running() const { return running_; }

    // The entry of the recording that records `name`, running or stopped (it is kept until the
    // next one starts); none when it records other names or none was started.
    std::optional<std::size_t> recordedEntry(std::string_view name) const;

    // Drops the live lines and their verdicts: nothing is shown until the next start.
    void clearLive();
    // Follows the recording when it records `name` (its rows so far at once), else samples it;
    // `text` is the name as shown. False when neither can be, and only the live verdicts go.
    bool startLive(std::string_view name, std::string text);
    // Freezes the live lines.
    void stop() { running_ = false; }
    // A new recording started while the chart was live: true when it records `name`, to be
    // followed from its start; a chart that followed the last one is frozen otherwise.
    bool recordingStarted(std::string_view name);
    // Takes the recording's last row when the lines follow it; false when they do not.
    bool takeRecordedRow();
    // Samples `name` once through a connection of its own, when sampling; false otherwise.
    bool sample(std::string_view name);

    // Charts the names of a record file from now on, the first one shown, with what the chart
    // says of them.
    void showFile(std::vector<ChartLines> names, std::string note = {},
                  std::optional<std::int64_t> startedAt = std::nullopt);
    // The time of the lines' elapsed 0, in seconds since the epoch: the recording's Start, the
    // first sample's, or what the file tells; none when the file does not tell it.
    std::optional<std::int64_t> startedAt() const;
    // What a file's chart says above its lines; empty when live.
    const std::string& note() const;
    // Which of the file's names is shown.
    void showEntry(std::size_t entry) { entry_ = entry; }
    // The file's names; empty when no file was shown.
    const std::vector<ChartLines>& fileNames() const;

    // The lines shown; none before any are.
    const ChartLines* lines() const { return shown().lines; }
    // Whether verdicts of the lines shown are known (a live line may be newer than they are).
    bool trendsKnown() const { return shown().trends != nullptr; }
    // The verdict of shown line `i`; none while it is not known.
    const Trend* trendOf(std::size_t i) const;
    bool lineShown(std::size_t i, const LineFilter& filter) const;
    // Why the filter shows none of the lines there are, in words for the plot: nothing keeps
    // growing, or that is not known yet; empty when a line is shown or there is none.
    std::string whyNoneShown(const LineFilter& filter) const;

    // The fit of the lines shown; none when there are none or their verdicts are known for good
    // (a file's name).
    std::optional<TrendJob> trendJob() const;
    // Takes in the verdicts a job of the same lines found.
    void takeTrends(std::optional<std::size_t> entry, std::vector<Trend> trends);

  private:
    struct Shown {
        const ChartLines* lines = nullptr;
        const std::vector<Trend>* trends = nullptr;
    };
    // The one place that tells what each state shows.
    Shown shown() const;

    const Recording* recording_ = nullptr;
    procinfo::ProcessQuery* query_ = nullptr;
    State state_ = State::None;
    bool running_ = false;
    ChartLines live_;
    std::vector<Trend> liveTrends_;
    std::size_t recordedEntry_ = 0;
    int sampledSeconds_ = 0;
    std::int64_t liveStartedAt_ = 0;
    std::optional<std::int64_t> fileStartedAt_;
    // Shared with the fits on their way, which read it on another thread.
    std::shared_ptr<const std::vector<ChartLines>> file_;
    std::string fileNote_;
    // Per name of the file, per line; none until the name is first shown.
    std::vector<std::optional<std::vector<Trend>>> fileTrends_;
    std::size_t entry_ = 0;
};

}  // namespace monitor
