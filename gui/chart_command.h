#pragma once

#include <QString>
#include <cstdio>

namespace monitor {

// "--chart FILE": the chart window alone on the record file, until it is closed; with an empty
// `recordPath` the window opens with its open dialog, to choose the record. With `imagePath`,
// "--export IMAGE": the picture is written without showing a window. A record that cannot be
// read, a picture that cannot be written, or memory that runs out is told on standard error.
// Returns the exit status: 0, or 1 on failure. Needs the QApplication.
int runChart(const QString& recordPath, const QString& imagePath);

// Writes `text` to `stream` in the locale's character set; false when it could not be written
// (a full disk, a closed pipe).
bool printText(std::FILE* stream, const QString& text);

// Writes `text` and a line end to standard error, in the locale's character set.
void printError(const QString& text);

}  // namespace monitor
