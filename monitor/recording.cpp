/*
 * Runs one recording from Start to its last row and can play the rows back. start checks the
 * request and resets the state; each tick then advances the clock and, when a row is due, samples
 * the processes, logs which instances were found and appends their figures to the record text.
 * That text holds no pids, so forEachRow reads the figures from it and takes the identities from
 * layout_, whose entries are places in instances_. The text, the layout log and the row marks
 * describe the same rows and must grow and be cleared together.
 */
#include "monitor/recording.h"

#include <algorithm>
#include <cstdint>
#include <ctime>

#include "app/file_paths.h"
#include "monitor/record_reader.h"

namespace monitor {

std::string startRefusalMessage(StartRefusal refusal) {
    switch (refusal) {
        case StartRefusal::None:
            return {};
        case StartRefusal::NoProcess:
            return "请选择需要监视的进程";
        case StartRefusal::NotWholeNumber:
            return "时间间隔必须是整数，请重新输入";
        case StartRefusal::SecondsOutOfRange:
            return "请输入1到65之间的时间间隔";
        case StartRefusal::NoMetric:
            return "请至少选择一个监视指标";
    }
    return {};
}

// The order decides which refusal is reported when several apply. The interval is tested for
// presence before it is dereferenced.
StartRefusal Recording::check(const StartRequest& request) {
    if (request.chosenNames.empty()) return StartRefusal::NoProcess;
    if (!request.interval) return StartRefusal::NotWholeNumber;
    // Outside 1 to 65 seconds the timer either never fires or cannot hold the period.
    const int n = *request.interval;
    if (request.unit == IntervalUnit::Seconds && (n < 1 || n > kMaxSeconds))
        return StartRefusal::SecondsOutOfRange;
    // Without a metric there would be nothing to record.
    if (request.checkedMetrics.empty()) return StartRefusal::NoMetric;
    return StartRefusal::None;
}

StartOutcome Recording::start(const StartRequest& request, const std::string& codeset) {
    // Returning before the first assignment is what leaves a running recording untouched by a
    // refused request.
    if (StartRefusal refusal = check(request); refusal != StartRefusal::None) return {refusal, 0};
    intervalNumber_ = *request.interval;
    chosenNames_ = request.chosenNames;
    metrics_ = request.checkedMetrics;
    // With seconds, an interval of 10 gives 10000 ms and a row per tick. In the other units the
    // timer runs at the fixed default, and tick decides which ticks give a row.
    timerPeriodMs_ =
        request.unit == IntervalUnit::Seconds ? intervalNumber_ * 1000 : kDefaultPeriodMs;
    elapsedSeconds_ = 0;
    startedAt_ = static_cast<std::int64_t>(std::time(nullptr));
    minuteStep_ = 1;
    // Labels serve the header only; sampling goes on using chosenNames_.
    record_.startRecord(request.chosenLabels.empty() ? chosenNames_ : request.chosenLabels,
                        metrics_, codeset);
    // These four refer to each other or to offsets in the text just replaced, so none may outlive
    // it.
    instances_.clear();
    instanceIndex_.clear();
    layout_.clear();
    rowMarks_.clear();
    running_ = true;
    unsaved_ = true;
    return {StartRefusal::None, timerPeriodMs_};
}

bool Recording::tick(IntervalUnit unit, procinfo::ProcessQuery& query) {
    // The period is a whole number of seconds in both modes, so the sum is exact.
    elapsedSeconds_ += timerPeriodMs_ / 1000;

    if (unit == IntervalUnit::Minutes) {
        // Due times are multiples counted from Start, so a late row does not shift the later ones.
        // With an interval of 2 the first row is due at 120 s, the 24th tick of 5 s, and the next
        // at 240 s. The 64-bit factor comes first so that the product can't overflow an int.
        std::int64_t due = std::int64_t{intervalNumber_} * 60 * minuteStep_;
        if (elapsedSeconds_ < due) return false;
        ++minuteStep_;
    }

    lastRow_.elapsedSeconds = elapsedSeconds_;
    // When the processes cannot be read, the row still marks the tick, with what was read.
    sampleNames(query, chosenNames_, lastRow_.names);
    // Has to precede appendRow: the row count is still the index of the row about to be written,
    // which is what the log stores.
    logLayout();
    // The text's size before the append is where the new row begins. Row 0 gets the first mark,
    // just behind the header, then row 1024, and so on.
    if (record_.rowCount() % kRowsPerMark == 0) rowMarks_.push_back(record_.text().size());
    record_.appendRow(lastRow_, metrics_);
    return true;
}

// Gives an instance its place in instances_, adding it when new. The table's size is offered as
// the place, so the map and the vector stay in step. A reused pid with another start time is a
// different key and gets a place of its own.
std::uint32_t Recording::instanceIndex(const InstanceFigures& instance) {
    const InstanceId id{instance.pid, instance.startTime};
    auto [at, added] =
        instanceIndex_.try_emplace(id, static_cast<std::uint32_t>(instances_.size()));
    if (added) instances_.push_back(id);
    return at->second;
}

void Recording::logLayout() {
    // Most rows find the instances of the row before: that is compared in place, without a
    // lookup, and logs nothing.
    bool same = !layout_.empty();
    // Comparing position by position makes a changed order count as a change, as it must: cells
    // are matched to instances by position alone.
    for (std::size_t i = 0; same && i < lastRow_.names.size(); ++i) {
        const std::vector<std::uint32_t>& before = layout_.back().names[i];
        const std::vector<InstanceFigures>& now = lastRow_.names[i];
        same = before.size() == now.size();
        for (std::size_t k = 0; same && k < now.size(); ++k)
            same = instances_[before[k]] == InstanceId{now[k].pid, now[k].startTime};
    }
    if (same) return;
    LayoutChange change{record_.rowCount(), {}};
    change.names.resize(lastRow_.names.size());
    for (std::size_t i = 0; i < lastRow_.names.size(); ++i) {
        for (const InstanceFigures& instance : lastRow_.names[i])
            change.names[i].push_back(instanceIndex(instance));
    }
    layout_.push_back(std::move(change));
}

void Recording::forEachRow(const std::function<void(const Row&)>& onRow) const {
    forEachRow(0, record_.rowCount(), onRow);
}

void Recording::forEachRow(std::size_t first, std::size_t end,
                           const std::function<void(const Row&)>& onRow) const {
    // An `end` past the last row is cut back, so callers may ask for even-sized parts.
    end = std::min(end, record_.rowCount());
    if (first >= end || layout_.empty()) return;
    const std::size_t perInstance = metrics_.size();
    // From the mark at or before `first`, the rows up to it are skipped by their ends.
    std::string_view rest =
        std::string_view(record_.text()).substr(rowMarks_[first / kRowsPerMark]);
    // Row 2500 starts from mark 2, which is row 2048, and skips 452 row ends. Marks lie behind the
    // header, so a carriage return quoted in a name there is never taken for a row end.
    for (std::size_t skip = first % kRowsPerMark; skip > 0; --skip)
        rest.remove_prefix(rest.find('\r') + 1);
    Row row;
    row.names.resize(chosenNames_.size());
    std::vector<double> values;
    // The layout of row `first`: the last change at or before it.
    std::size_t change = static_cast<std::size_t>(
        std::upper_bound(layout_.begin(), layout_.end(), first,
                         [](std::size_t r, const LayoutChange& c) { return r < c.row; }) -
        layout_.begin());
    // upper_bound finds the first change after `first`, so the one before it applies. With changes
    // at rows 0, 10 and 25, row 12 gives 2 and then 1, the change at row 10.
    change = change == 0 ? 0 : change - 1;
    for (std::size_t index = first; index < end; ++index) {
        const std::size_t rowEnd = rest.find('\r');
        if (rowEnd == std::string_view::npos) return;
        while (change + 1 < layout_.size() && layout_[change + 1].row <= index) ++change;
        // The bytes are the recording's own, written by appendRow, so every row reads.
        parseDataRow(rest.substr(0, rowEnd), row.elapsedSeconds, values);
        rest.remove_prefix(rowEnd + 1);
        // Place of the next instance's first figure in `values`; it runs on across names, in the
        // order appendRow wrote the cells.
        std::size_t at = 0;
        for (std::size_t i = 0; i < row.names.size(); ++i) {
            row.names[i].clear();
            for (std::uint32_t place : layout_[change].names[i]) {
                InstanceFigures& instance = row.names[i].emplace_back();
                instance.pid = instances_[place].pid;
                instance.startTime = instances_[place].startTime;
                // If the values run out, the instance is still given, without figures from the
                // text.
                if (at + perInstance <= values.size())
                    setFigures(instance, metrics_, values.data() + at);
                at += perInstance;
            }
        }
        // The same Row is refilled for the next call, so a callback must copy what it keeps. It
        // must not add rows to this recording either, since `rest` points into the record text,
        // which may move as it grows.
        onRow(row);
    }
}

// Reads only the log and the instance table, never the text, so its cost follows the number of
// changes and not of rows. The elapsed seconds are not filled in.
void Recording::forEachLayout(const std::function<void(const Row&)>& onRow) const {
    Row row;
    row.names.resize(chosenNames_.size());
    for (const LayoutChange& change : layout_) {
        for (std::size_t i = 0; i < row.names.size() && i < change.names.size(); ++i) {
            row.names[i].clear();
            for (std::uint32_t place : change.names[i])
                row.names[i].push_back({instances_[place].pid, instances_[place].startTime, {}});
        }
        onRow(row);
    }
}

void sampleNames(procinfo::ProcessQuery& query, const std::vector<std::string>& names,
                 std::vector<std::vector<InstanceFigures>>& found) {
    procinfo::ConnectResult connected = query.connect();
    found.resize(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Cleared before the connection is tested, so that a failed one can't leave the previous
        // sample's instances behind.
        found[i].clear();
        if (!connected.connection) continue;
        for (const procinfo::ProcessRecord& instance :
             connected.connection->instancesByName(names[i]))
            found[i].push_back({instance.pid, instance.startTime, instance.figures});
    }
}

std::string recordFilePath(std::string_view fileNameText, std::string_view executableFolder) {
    // Only an empty text selects the default; any other is used as it stands, without the folder.
    if (!fileNameText.empty()) return std::string(fileNameText);
    return app::joinPath(executableFolder, "test.csv");
}

}  // namespace monitor
