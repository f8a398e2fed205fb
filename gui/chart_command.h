#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <array>
#include <cstdio>
#include <optional>

#include "monitor/metric.h"

namespace monitor {

// What "--export" asks for, as given on the command line; checked by runChart.
struct ExportRequest {
    QString image;        // the picture to write; empty for the window
    QStringList names;    // --name, in order; none for every name of the record
    QStringList metrics;  // --metric, each a metric or a comma-separated list of them
    QString size;         // --size WxH of one name's set; empty for kExportSize
};

// One name's set (title, panels and list) by default: wide enough for a day's labels, the size
// of a slide.
inline constexpr QSize kExportSize{1200, 700};
inline constexpr int kLeastExportSide = 200;
inline constexpr int kMostExportSide = 10'000;

// The size "WxH" names, each side within kLeastExportSide..kMostExportSide; none with the
// reason in Chinese in `error`.
std::optional<QSize> exportSizeFrom(const QString& text, QString& error);
// The metrics --metric names ("内存使用", "rss" ...; lists split at commas), as the chart's
// ticks; none with the reason in `error`.
std::optional<std::array<bool, kMetricCount>> exportMetricsFrom(const QStringList& given,
                                                                QString& error);

// "--chart FILE": the chart window alone on the record file, until it is closed; with an empty
// `recordPath` the window opens with its open dialog, to choose the record. With an image in
// `request`, "--export IMAGE": the picture is written without showing a window, one set of
// title, panels and list per name asked for, one below the other. A record that cannot be
// read, a request it cannot answer (a size out of bounds, a name it does not have), a picture
// that cannot be written, or memory that runs out is told on standard error. Returns the exit
// status: 0, or 1 on failure. Needs the QApplication.
int runChart(const QString& recordPath, const ExportRequest& request = {});

// Writes `text` to `stream` in the locale's character set; false when it could not be written
// (a full disk, a closed pipe).
bool printText(std::FILE* stream, const QString& text);

// Writes `text` and a line end to standard error, in the locale's character set.
void printError(const QString& text);

}  // namespace monitor
