#include "monitor/chart_command.h"

#include <QApplication>
#include <cstdio>
#include <string>

#include "app/app_info.h"
#include "monitor/chart_window.h"
#include "monitor/text_encoding.h"

namespace monitor {
namespace {

// The picture's size in pixels: wide enough for a day's labels, the size of a slide.
constexpr int kExportWidth = 1200;
constexpr int kExportHeight = 700;

}  // namespace

void printError(const QString& text) {
    const std::string utf8 = (text + QLatin1Char('\n')).toStdString();
    const std::string bytes = encodeText(utf8, app::systemCodeset()).value_or(utf8);
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
    std::fflush(stderr);
}

int runChart(const QString& recordPath, const QString& imagePath) {
    Form1 window;
    QString error;
    if (!window.openRecord(recordPath, error)) {
        printError(error);
        return 1;
    }
    if (imagePath.isEmpty()) {
        window.show();
        return QApplication::exec();
    }
    // Laid out and painted as if shown, but never mapped, whatever the platform.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(kExportWidth, kExportHeight);
    window.show();
    QApplication::processEvents();
    if (!window.saveImage(imagePath, error)) {
        printError(error);
        return 1;
    }
    return 0;
}

}  // namespace monitor
