#pragma once

#include <QString>

namespace monitor {

// "--chart FILE": the chart window alone on the record file, until it is closed. With
// `imagePath`, "--export IMAGE": the picture is written without showing a window. A record that
// cannot be read or a picture that cannot be written is told on standard error. Returns the exit
// status: 0, or 1 on failure. Needs the QApplication.
int runChart(const QString& recordPath, const QString& imagePath);

// Writes `text` and a line end to standard error, in the locale's character set.
void printError(const QString& text);

}  // namespace monitor
