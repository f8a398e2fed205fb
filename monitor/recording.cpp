#include "monitor/recording.h"

#include <cstdint>

#include "app/whole_number.h"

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

StartRefusal Recording::check(const StartRequest& request) {
    if (request.chosenNames.empty()) return StartRefusal::NoProcess;
    app::WholeNumber n = app::toWholeNumber(request.intervalText);
    if (!n.ok()) return StartRefusal::NotWholeNumber;
    // Outside 1 to 65 seconds the timer either never fires or cannot hold the period.
    if (request.unitText == kUnitSeconds && (n.value < 1 || n.value > kMaxSeconds))
        return StartRefusal::SecondsOutOfRange;
    // Without a metric there would be nothing to record.
    if (request.checkedMetrics.empty()) return StartRefusal::NoMetric;
    return StartRefusal::None;
}

StartOutcome Recording::start(const StartRequest& request, const std::string& codeset) {
    if (StartRefusal refusal = check(request); refusal != StartRefusal::None) return {refusal, 0};
    app::WholeNumber n = app::toWholeNumber(request.intervalText);
    bool seconds = request.unitText == kUnitSeconds;

    intervalNumber_ = n.value;
    chosenNames_ = request.chosenNames;
    metrics_ = request.checkedMetrics;
    metricIds_ = metricsOfLabels(metrics_);
    timerPeriodMs_ = seconds ? n.value * 1000 : kDefaultPeriodMs;
    elapsedSeconds_ = 0;
    minuteStep_ = 1;
    record_.startRecord(request.chosenLabels.empty() ? chosenNames_ : request.chosenLabels,
                        metrics_, codeset);
    running_ = true;
    unsaved_ = true;
    return {StartRefusal::None, timerPeriodMs_};
}

bool Recording::tick(std::string_view unitText, procinfo::ProcessQuery& query) {
    // The period is a whole number of seconds in both modes, so the sum is exact.
    elapsedSeconds_ += timerPeriodMs_ / 1000;

    if (unitText == kUnitMinutes) {
        std::int64_t due = std::int64_t{intervalNumber_} * 60 * minuteStep_;
        if (elapsedSeconds_ < due) return false;
        ++minuteStep_;
    }

    // One connection per recorded tick, released with it: a snapshot is worth nothing later.
    procinfo::ConnectResult connected = query.connect();
    lastRow_.elapsedSeconds = elapsedSeconds_;
    lastRow_.names.resize(chosenNames_.size());
    // When the processes cannot be read, the row still marks the tick, with what was read.
    for (std::size_t i = 0; i < chosenNames_.size(); ++i) {
        std::vector<InstanceFigures>& found = lastRow_.names[i];
        found.clear();
        if (!connected.connection) continue;
        for (const procinfo::ProcessRecord& instance :
             connected.connection->instancesByName(chosenNames_[i]))
            found.push_back({instance.pid, instance.startTime, instance.workingSetBytes,
                             instance.peakWorkingSetBytes, instance.threadCount});
    }
    record_.appendRow(lastRow_, metricIds_);
    return true;
}

std::string recordFilePath(std::string_view fileNameText, std::string_view executableFolder) {
    if (!fileNameText.empty()) return std::string(fileNameText);
    std::string path(executableFolder);
    if (path.empty() || path.back() != '/') path += '/';
    return path + "test.csv";
}

}  // namespace monitor
