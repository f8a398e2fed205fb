#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "monitor/chart_source.h"

namespace monitor {

// What the chart window decides, whichever face shows it: its title, which buttons it offers,
// the spans it can show, what opening a record says. Texts are UTF-8.
class ChartFlow {
  public:
    // The choices of the span box: all the times, or the last minutes of a long recording.
    struct SpanChoice {
        std::string_view label;
        int seconds = 0;  // 0 for all
    };
    static std::span<const SpanChoice> spanChoices();
    // The span the plot shows unzoomed for a choice of the box; none for all.
    static std::optional<double> recentSpan(int seconds);

    // Where the lines come from: the file's name, "正在记录", "已停止的记录", "每秒采样"; empty
    // when nothing is charted. `fileName` is the record's name without its folder.
    static std::string origin(const ChartSource& source, bool recordingRunning,
                              std::string_view fileName);
    // The window's title: "资源图表", then " - name" when something is charted, then the origin in
    // full-width brackets.
    static std::string windowTitle(const ChartSource& source, bool recordingRunning,
                                   std::string_view name, std::string_view fileName);
    // The title line of a picture of the chart: the name, the origin, the start when known.
    static std::string pictureTitle(const ChartSource& source, bool recordingRunning,
                                    std::string_view name, std::string_view fileName);

    struct Buttons {
        bool start = false;
        bool stop = false;
        bool clock = false;  // the clock time box: only where the start is known
    };
    // `namesOffered`: the name box has a name to chart.
    static Buttons buttons(const ChartSource& source, bool namesOffered);

    // A record opened for the chart: read whole, or refused with why.
    struct Opened {
        bool ok = false;
        std::string error;  // "无法打开记录文件“…”：…"
        ChartFile file;
    };
    // Reads the record at `path` (its bytes, as the system names it) within the chart's limits;
    // `shownPath` is how messages name it.
    static Opened openRecord(const std::string& path, std::string_view shownPath,
                             const std::string& codeset);
    // What opening a record that ran out of memory says.
    static std::string outOfMemory(std::string_view shownPath);
    // What saving a picture over the record charted says.
    static std::string pictureOverRecord(std::string_view shownPath);
};

}  // namespace monitor
