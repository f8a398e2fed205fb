#include "monitor/chart_source.h"

#include "monitor/journal.h"
#include "monitor/record_table.h"
#include "monitor/saved_recording.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace monitor {
namespace {

constexpr std::chrono::milliseconds kTrendPeriod{1000};
constexpr int kTrendCostShare = 20;

// The metrics a header or a recording names, each once, in order; a label that names none
// draws no line.
template <class Metrics>
std::vector<Metric> distinctMetrics(const Metrics& metrics) {
    std::vector<Metric> known;
    for (const auto& m : metrics) {
        const std::optional<Metric> metric = m;
        if (metric && std::find(known.begin(), known.end(), *metric) == known.end())
            known.push_back(*metric);
    }
    return known;
}

std::vector<Metric> everyMetric() {
    std::vector<Metric> all;
    for (const MetricInfo& info : kMetrics) all.push_back(info.metric);
    return all;
}

}  // namespace

std::chrono::milliseconds liveTrendPeriod(std::chrono::steady_clock::duration cost) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(cost).count();
    return std::chrono::milliseconds(std::clamp<long long>(
        ms * kTrendCostShare, kTrendPeriod.count(), std::numeric_limits<int>::max()));
}

namespace {

// The names of a read file as chart lines, built as the rows are read, so that the rows are
// never held twice; a name chosen twice is charted once.
struct LinesSink {
    ChartFile& file;
    const bool& exact;
    std::vector<std::size_t> entries;  // the entry of each name that is charted
    RowSink sink;

    // `exact` is known by the time the names come: pids from a table, places from a record.
    LinesSink(ChartFile& into, const bool& isExact) : file(into), exact(isExact) {
        sink.names = [this](const std::vector<RecordName>& names, std::size_t rows) {
            // Looked up in a set, as a header may hold a hundred thousand names.
            std::unordered_set<std::string_view> charted;
            file.names.clear();
            entries.clear();
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (!charted.insert(names[i].name).second) continue;
                entries.push_back(i);
                file.names.emplace_back(
                    names[i].name, distinctMetrics(names[i].metrics),
                    exact ? ChartLines::Identity::Process : ChartLines::Identity::Place);
                file.names.back().expectRows(rows);
            }
        };
        sink.row = [this](const Row& row) {
            for (std::size_t k = 0; k < entries.size(); ++k)
                file.names[k].add(row.elapsedSeconds, row.names[entries[k]]);
        };
    }
};

}  // namespace

ChartFile readChartFile(const std::string& path, const std::string& codeset, ReadLimits limits) {
    ChartFile file;
    bool exact = false;
    LinesSink lines(file, exact);
    SavedRecording saved = readSavedRecording(path, codeset, lines.sink, limits, exact);
    file.read = std::move(saved.read);
    file.tablePath = std::move(saved.tablePath);
    file.startedAt = saved.startedAt;
    if (!file.read.ok) return file;
    if (!file.tablePath.empty()) {
        file.note = tableNote(file.tablePath, file.startedAt);
    } else if (!file.read.unsettled.empty()) {
        // Nothing is drawn that the file cannot vouch for: the names stay, without lines.
        file.unsettled = file.read.unsettled;
        for (ChartLines& name : file.names)
            name = ChartLines(name.name(), name.metrics(), ChartLines::Identity::Place);
        const std::string table = tablePathFor(path);
        file.note = "无法按进程画出：" + file.unsettled + "。\n旁边没有与它相符的表格文件“" +
                    table.substr(table.find_last_of("/\\") + 1) + "”。";
    }
    return file;
}

void ChartSource::setMonitor(const Recording* recording, procinfo::ProcessQuery* query) {
    recording_ = recording;
    query_ = query;
}

std::optional<std::size_t> ChartSource::recordedEntry(std::string_view name) const {
    // A stopped recording is kept until the next starts: its names are charted from it still.
    if (!recording_ || recording_->chosenNames().empty()) return std::nullopt;
    const std::vector<std::string>& chosen = recording_->chosenNames();
    auto found = std::find(chosen.begin(), chosen.end(), name);
    if (found == chosen.end()) return std::nullopt;
    return static_cast<std::size_t>(found - chosen.begin());
}

void ChartSource::clearLive() {
    running_ = false;
    state_ = State::None;
    live_ = {};
    liveTrends_.clear();
}

bool ChartSource::startLive(std::string_view name, std::string text) {
    // New lines, whose verdicts are to be found: "开始" after "停止", or a new recording.
    liveTrends_.clear();
    if (std::optional<std::size_t> entry = recordedEntry(name)) {
        // The rows recorded before the chart was opened come back from the recording itself.
        state_ = State::Recording;
        recordedEntry_ = *entry;
        liveStartedAt_ = recording_->startedAt();
        live_ = ChartLines(std::move(text), distinctMetrics(recording_->metrics()),
                           ChartLines::Identity::Process);
        recording_->forEachRow([this](const Row& row) {
            if (recordedEntry_ < row.names.size())
                live_.add(row.elapsedSeconds, row.names[recordedEntry_]);
        });
    } else if (query_) {
        state_ = State::Sampling;
        live_ = ChartLines(std::move(text), everyMetric(), ChartLines::Identity::Process);
        sampledSeconds_ = 0;
        liveStartedAt_ = std::int64_t(std::time(nullptr));
    } else {
        return false;
    }
    running_ = true;
    return true;
}

bool ChartSource::recordingStarted(std::string_view name) {
    if (recordedEntry(name)) return true;
    // The new recording does not record this name: the picture of the last one stays.
    if (state_ == State::Recording) running_ = false;
    return false;
}

bool ChartSource::takeRecordedRow() {
    if (state_ != State::Recording || !running_ || !recording_) return false;
    const Row& row = recording_->lastRow();
    if (recordedEntry_ < row.names.size()) live_.add(row.elapsedSeconds, row.names[recordedEntry_]);
    return true;
}

bool ChartSource::sample(std::string_view name) {
    if (state_ != State::Sampling || !running_ || !query_) return false;
    // Sampled as the recording's ticks sample.
    std::vector<std::vector<InstanceFigures>> found;
    sampleNames(*query_, {std::string(name)}, found);
    live_.add(sampledSeconds_, found.front());
    sampledSeconds_ += kSampleSeconds;
    return true;
}

void ChartSource::showFile(std::vector<ChartLines> names, std::string note,
                           std::optional<std::int64_t> startedAt) {
    clearLive();
    state_ = State::File;
    fileStartedAt_ = startedAt;
    fileNote_ = std::move(note);
    file_ = std::make_shared<const std::vector<ChartLines>>(std::move(names));
    // A saved record does not change: a name's verdicts are found once, when it is first shown,
    // so that opening a record of many names waits only for the one it shows.
    fileTrends_.assign(file_->size(), std::nullopt);
    entry_ = 0;
}

std::optional<std::int64_t> ChartSource::startedAt() const {
    if (isLive()) return liveStartedAt_;
    return state_ == State::File ? fileStartedAt_ : std::nullopt;
}

const std::string& ChartSource::note() const {
    static const std::string none;
    return state_ == State::File ? fileNote_ : none;
}

const std::vector<ChartLines>& ChartSource::fileNames() const {
    static const std::vector<ChartLines> none;
    return file_ ? *file_ : none;
}

ChartSource::Shown ChartSource::shown() const {
    if (isLive()) return {&live_, &liveTrends_};
    if (state_ != State::File || entry_ >= file_->size()) return {};
    const std::optional<std::vector<Trend>>& trends = fileTrends_[entry_];
    return {&(*file_)[entry_], trends ? &*trends : nullptr};
}

const Trend* ChartSource::trendOf(std::size_t i) const {
    const std::vector<Trend>* trends = shown().trends;
    return trends && i < trends->size() ? &(*trends)[i] : nullptr;
}

bool ChartSource::lineShown(std::size_t i, const LineFilter& filter) const {
    const ChartLines* shownLines = lines();
    if (!shownLines || i >= shownLines->lines().size()) return false;
    if (!filter.metrics[static_cast<std::size_t>(shownLines->lines()[i].metric)]) return false;
    if (std::binary_search(filter.hidden.begin(), filter.hidden.end(), i)) return false;
    if (!filter.growingOnly) return true;
    const Trend* trend = trendOf(i);
    return trend && trend->verdict == Verdict::Growing;
}

std::string ChartSource::whyNoneShown(const LineFilter& filter) const {
    const ChartLines* shownLines = lines();
    if (!shownLines || shownLines->lines().empty()) return {};
    for (std::size_t i = 0; i < shownLines->lines().size(); ++i)
        if (lineShown(i, filter)) return {};
    if (!filter.hidden.empty()) {
        LineFilter all = filter;
        all.hidden.clear();
        for (std::size_t i = 0; i < shownLines->lines().size(); ++i)
            if (lineShown(i, all)) return "列表中的线都已隐藏";
    }
    if (!filter.growingOnly) return "没有勾选的指标可画";
    if (!trendsKnown()) return "正在判断哪些线持续增长…";
    // Only lines of ticked metrics count.
    for (std::size_t i = 0; i < shownLines->lines().size(); ++i) {
        const Trend* trend = trendOf(i);
        if (!trend && filter.metrics[static_cast<std::size_t>(shownLines->lines()[i].metric)])
            return "正在判断哪些线持续增长…";
    }
    return "没有持续增长的线";
}

std::optional<TrendJob> ChartSource::trendJob() const {
    if (isLive()) {
        // A live line's figures are copied, so that the lines may go on while the fits run.
        auto inputs = std::make_shared<const LineTrendInputs>(live_);
        return TrendJob{std::nullopt, [inputs] { return inputs->compute(); }};
    }
    if (state_ != State::File || entry_ >= fileTrends_.size() || fileTrends_[entry_])
        return std::nullopt;
    // A file's lines do not change and are shared.
    std::shared_ptr<const std::vector<ChartLines>> file = file_;
    const std::size_t entry = entry_;
    return TrendJob{entry, [file, entry] { return LineTrendInputs((*file)[entry]).compute(); }};
}

void ChartSource::takeTrends(std::optional<std::size_t> entry, std::vector<Trend> trends) {
    if (!entry) {
        liveTrends_ = std::move(trends);
    } else if (*entry < fileTrends_.size()) {
        fileTrends_[*entry] = std::move(trends);
    }
}

}  // namespace monitor
