/*
 * Derives a chart window's titles, button states and visible span from a ChartSource, and opens
 * record files for it. Nothing is remembered between calls: the caller passes the source, the
 * running flag and the names each time, and asks again when they change. Both titles take their
 * bracketed part from origin(), and openRecord() returns a refusal as text for the caller to show.
 */
#include "monitor/chart_flow.h"

#include <array>
#include <ctime>

#include "monitor/journal.h"
#include "monitor/saved_recording.h"

namespace monitor {
namespace {

constexpr std::array<ChartFlow::SpanChoice, 3> kSpans{
    {{"全部", 0}, {"最近 5 分钟", 300}, {"最近 1 小时", 3600}}};

std::string quoted(std::string_view path) {
    return "“" + std::string(path) + "”";
}

}  // namespace

// The span views a constant array with static storage, so it stays valid after the call.
std::span<const ChartFlow::SpanChoice> ChartFlow::spanChoices() {
    return kSpans;
}

std::optional<double> ChartFlow::recentSpan(int seconds) {
    // The choice for all carries 0 and gives none, which is distinct from a span of zero length;
    // 300 gives 300.0.
    if (seconds <= 0) return std::nullopt;
    return double(seconds);
}

std::string ChartFlow::origin(const ChartSource& source, bool recordingRunning,
                              std::string_view fileName) {
    // Only a recording depends on recordingRunning; the other states ignore it.
    switch (source.state()) {
        case ChartSource::State::File:
            return std::string(fileName);
        case ChartSource::State::Recording:
            return recordingRunning ? "正在记录" : "已停止的记录";
        case ChartSource::State::Sampling:
            return "每秒采样";
        case ChartSource::State::None:
            break;
    }
    return {};
}

std::string ChartFlow::windowTitle(const ChartSource& source, bool recordingRunning,
                                   std::string_view name, std::string_view fileName) {
    std::string title = "资源图表";
    // A name may be chosen before anything is charted, so the state is checked too. For "abc"
    // being sampled the title reads "资源图表 - abc（每秒采样）".
    if (!name.empty() && source.state() != ChartSource::State::None)
        title += " - " + std::string(name);
    const std::string from = origin(source, recordingRunning, fileName);
    if (!from.empty()) title += "（" + from + "）";
    return title;
}

std::string ChartFlow::pictureTitle(const ChartSource& source, bool recordingRunning,
                                    std::string_view name, std::string_view fileName) {
    // Which name, from where, since when: the picture is read away from the window.
    std::string title;
    if (source.state() != ChartSource::State::None) title = std::string(name);
    const std::string from = origin(source, recordingRunning, fileName);
    if (!from.empty()) title += "（" + from + "）";
    if (const std::optional<std::int64_t> start = source.startedAt())
        title += "，开始于 " + readableStartTime(iso8601At(static_cast<std::time_t>(*start)));
    // With nothing charted and no known start every part is empty, and the plain title stands in.
    return title.empty() ? "资源图表" : title;
}

ChartFlow::Buttons ChartFlow::buttons(const ChartSource& source, bool namesOffered) {
    // Start and stop both require live and differ in running(), so at most one is offered. The
    // clock box ignores live: a file with a known start still gets it.
    const bool live =
        source.state() != ChartSource::State::File && namesOffered && source.canGoLive();
    return {live && !source.running(), live && source.running(), source.startedAt().has_value()};
}

ChartFlow::Opened ChartFlow::openRecord(const std::string& path, std::string_view shownPath,
                                        const std::string& codeset) {
    Opened opened;
    ChartFile file = readChartFile(path, codeset, kSavedRecordingLimits);
    if (!file.read.ok) {
        opened.error = "无法打开记录文件" + quoted(shownPath) + "：" + file.read.error;
        return opened;
    }
    constexpr std::size_t most = ChartSource::kMostLines;
    for (const ChartLines& name : file.names) {
        // A name with exactly kMostLines lines passes. One name above that refuses the whole
        // record, even if the others would fit.
        if (name.lines().size() <= most) continue;
        opened.error = "无法打开记录文件" + quoted(shownPath) + "：" + quoted(name.name()) + "有 " +
                       std::to_string(name.lines().size()) + " 条线，图表最多画 " +
                       std::to_string(most) + " 条";
        return opened;
    }
    // Reached only after every check, so a refused result keeps ok false and its file empty.
    opened.ok = true;
    opened.file = std::move(file);
    return opened;
}

std::string ChartFlow::outOfMemory(std::string_view shownPath) {
    return "内存不足：无法画出记录文件" + quoted(shownPath) + "的图表";
}

std::string ChartFlow::pictureOverRecord(std::string_view shownPath) {
    return "无法保存图片" + quoted(shownPath) + "：它就是图表显示的记录文件，不能用图片覆盖记录";
}

}  // namespace monitor
