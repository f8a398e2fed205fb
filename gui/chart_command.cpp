#include "gui/chart_command.h"

#include <QApplication>
#include <QTimer>
#include <cstdio>
#include <new>
#include <string>

#include "app/app_info.h"
#include "gui/chart_window.h"
#include "monitor/text_encoding.h"

namespace monitor {
bool printText(std::FILE* stream, const QString& text) {
    const std::string utf8 = text.toStdString();
    const std::string bytes = encodeText(utf8, app::systemCodeset()).value_or(utf8);
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), stream) == bytes.size();
    return std::fflush(stream) == 0 && written;
}

void printError(const QString& text) {
    printText(stderr, text + QLatin1Char('\n'));
}

namespace {

// The picture's size in pixels: wide enough for a day's labels, the size of a slide.
constexpr int kExportWidth = 1200;
constexpr int kExportHeight = 700;

int chartOrPicture(const QString& recordPath, const QString& imagePath) {
    Form1 window;
    if (recordPath.isEmpty()) {
        window.show();
        // Once the window is up, as "打开记录..." would; cancelled, the window stays empty.
        QTimer::singleShot(0, &window, &Form1::btnOpen_Click);
        return QApplication::exec();
    }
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

}  // namespace

int runChart(const QString& recordPath, const QString& imagePath) {
    try {
        return chartOrPicture(recordPath, imagePath);
    } catch (const std::bad_alloc&) {
        printError(QStringLiteral("内存不足：无法画出记录文件“%1”的图表").arg(recordPath));
        return 1;
    }
}

}  // namespace monitor
