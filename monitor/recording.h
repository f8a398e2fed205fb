#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "monitor/record_text.h"
#include "procinfo/process_query.h"

namespace monitor {

// The unit of a recording's interval, as the unit box says it at each tick: seconds, minutes,
// or, for a text the box lets the user type that names neither, neither (ticks every 5 s, a
// row at every tick).
enum class IntervalUnit { Seconds, Minutes, Neither };

// The timer period when the unit is not seconds.
inline constexpr int kDefaultPeriodMs = 5000;
inline constexpr int kMaxSeconds = 65;

// What the window's controls hold when Start is pressed.
struct StartRequest {
    std::vector<std::string> chosenNames;  // the chosen process list, in order
    std::vector<Metric> checkedMetrics;    // the checked metrics, in list order
    std::optional<int> interval;           // the interval box's whole number; none for other text
    IntervalUnit unit = IntervalUnit::Seconds;
    // The chosen names as the list shows them (UTF-8), for the header; the names if empty.
    std::vector<std::string> chosenLabels;
};

enum class StartRefusal { None, NoProcess, NotWholeNumber, SecondsOutOfRange, NoMetric };

struct StartOutcome {
    StartRefusal refusal = StartRefusal::None;
    int timerPeriodMs = 0;  // the period the timer is to run with, when started
    bool started() const { return refusal == StartRefusal::None; }
};

// The message shown for a refused Start (empty for None).
std::string startRefusalMessage(StartRefusal refusal);

// One instance a recording found, as its layout log knows it.
struct InstanceId {
    int pid = 0;
    std::uint64_t startTime = 0;
    bool operator==(const InstanceId&) const = default;
};

// From data row `row` (0 for the first) until the next change, the instances of each chosen
// name, as places in the recording's instance table, in the order the query gave them.
struct LayoutChange {
    std::size_t row = 0;
    std::vector<std::vector<std::uint32_t>> names;
};

// The state of one recording: the settings captured at Start, the counters and the record text.
// Beside the record's bytes it keeps the layout of the instances, only where it changes, so that
// its rows can be given back typed without keeping them twice.
class Recording {
  public:
    // Checks the request and, when it is sound, starts over: a new header row, the counters from
    // zero. A refused request leaves everything as it was, a running recording included.
    // The header row is written in `codeset`, the record file's character set.
    StartOutcome start(const StartRequest& request, const std::string& codeset = "UTF-8");
    // Why start() would refuse the request; None when it would start.
    static StartRefusal check(const StartRequest& request);

    // One timer tick: counts the elapsed time and, when a row is due, samples every chosen name
    // through a new connection and appends one data row. Returns whether a row was added.
    bool tick(IntervalUnit unit, procinfo::ProcessQuery& query);
    // The row the last recorded tick added.
    const Row& lastRow() const { return lastRow_; }
    // Calls `onRow` with every data row recorded since Start, in order, rebuilt from the record's
    // bytes and the layout log: the pids, start times and recorded figures the ticks found (the
    // figures of metrics not recorded are 0).
    void forEachRow(const std::function<void(const Row&)>& onRow) const;
    // The same for data rows `first` to `end` (not included).
    void forEachRow(std::size_t first, std::size_t end,
                    const std::function<void(const Row&)>& onRow) const;
    // Calls `onRow` with a row of the instances (no figures) of every layout change, in order.
    void forEachLayout(const std::function<void(const Row&)>& onRow) const;

    // Every instance found since Start, each once.
    const std::vector<InstanceId>& instances() const { return instances_; }
    // The layout of the first row, then of every row whose set or order of instances of a name
    // differs from the row before.
    const std::vector<LayoutChange>& layoutChanges() const { return layout_; }

    // The timer stops; the record stays in memory until the next Start.
    void stop() { running_ = false; }
    void markSaved() { unsaved_ = false; }

    bool isRunning() const { return running_; }
    // A record exists that was not written since its recording started.
    bool hasUnsavedRecord() const { return unsaved_; }

    const RecordText& record() const { return record_; }
    int elapsedSeconds() const { return elapsedSeconds_; }
    // The time of Start, in seconds since the epoch: a row's clock time is it and the row's
    // elapsed seconds.
    std::int64_t startedAt() const { return startedAt_; }
    // Whether the last row added began a new layout (the first row does).
    bool lastRowChangedLayout() const {
        return !layout_.empty() && layout_.back().row + 1 == record_.rowCount();
    }
    int minuteStep() const { return minuteStep_; }
    int intervalNumber() const { return intervalNumber_; }
    int timerPeriodMs() const { return timerPeriodMs_; }
    const std::vector<std::string>& chosenNames() const { return chosenNames_; }
    const std::vector<Metric>& metrics() const { return metrics_; }

  private:
    struct InstanceKey {
        std::size_t operator()(const InstanceId& id) const {
            return std::hash<std::uint64_t>()(id.startTime * 1'000'003u ^
                                              static_cast<std::uint64_t>(id.pid));
        }
    };
    // Logs the layout of lastRow_ when it differs from the row before.
    void logLayout();
    std::uint32_t instanceIndex(const InstanceFigures& instance);

    std::vector<std::string> chosenNames_;
    std::vector<Metric> metrics_;
    Row lastRow_;
    RecordText record_;
    std::vector<InstanceId> instances_;
    std::unordered_map<InstanceId, std::uint32_t, InstanceKey> instanceIndex_;
    std::vector<LayoutChange> layout_;
    // Where every kRowsPerMark-th data row begins in the record's text, from the first: a part
    // of the rows is found without reading those before it.
    static constexpr std::size_t kRowsPerMark = 1024;
    std::vector<std::size_t> rowMarks_;
    int elapsedSeconds_ = 0;
    std::int64_t startedAt_ = 0;
    int minuteStep_ = 1;
    int intervalNumber_ = 0;
    int timerPeriodMs_ = kDefaultPeriodMs;
    bool running_ = false;
    bool unsaved_ = false;
};

// Samples the instances of each name, in order, through one new connection (a snapshot is worth
// nothing later, so none is kept): for the recording's ticks and the chart's own samples alike.
// `found` gets one entry per name; a connection that fails leaves them all empty.
void sampleNames(procinfo::ProcessQuery& query, const std::vector<std::string>& names,
                 std::vector<std::vector<InstanceFigures>>& found);

// The record file: the file-name box when it holds a name, else test.csv in `executableFolder`.
std::string recordFilePath(std::string_view fileNameText, std::string_view executableFolder);

}  // namespace monitor
