#include "gui/chart_command.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QRegularExpression>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "app/app_info.h"
#include "gui/chart_picture.h"
#include "gui/chart_window.h"
#include "monitor/text_encoding.h"
#include "ui/window_place.h"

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

// A picture past this many pixels (a gibibyte as PNG's canvas) is refused before it is drawn:
// a record of thousands of names would otherwise draw for minutes and then fail.
constexpr double kMostPicturePixels = 268'435'456;
// A refusal names the record's names, the first of them when there are many.
constexpr qsizetype kMostNamesTold = 20;

std::optional<int> choiceOf(const QString& text, const QComboBox& names) {
    const int index = names.findText(text, Qt::MatchExactly);
    return index >= 0 ? std::optional<int>(index) : std::nullopt;
}

QString namesTold(const QComboBox& names) {
    QStringList told;
    for (int i = 0; i < names.count() && i < kMostNamesTold; ++i)
        told << QStringLiteral("“%1”").arg(names.itemText(i));
    QString text = told.join(QStringLiteral("、"));
    if (names.count() > kMostNamesTold) text += QStringLiteral(" 等 %1 个").arg(names.count());
    return text;
}

// The record's names the request asks for, in its order, each once.
std::optional<std::vector<int>> entriesAsked(const QComboBox& names, const QStringList& asked,
                                             const QString& recordPath, QString& error) {
    std::vector<int> entries;
    if (asked.isEmpty()) {
        for (int i = 0; i < names.count(); ++i) entries.push_back(i);
        return entries;
    }
    for (const QString& name : asked) {
        const std::optional<int> entry = choiceOf(name, names);
        if (!entry) {
            error = names.count() == 0
                        ? QStringLiteral("--name：记录文件“%1”中没有进程名“%2”，它没有记录任何进程")
                              .arg(recordPath, name)
                        : QStringLiteral("--name：记录文件“%1”中没有进程名“%2”；它记录的进程名：%3")
                              .arg(recordPath, name, namesTold(names));
            return std::nullopt;
        }
        if (std::find(entries.begin(), entries.end(), *entry) == entries.end())
            entries.push_back(*entry);
    }
    return entries;
}

// Shows the file's name `entry`, as choosing it in the list does.
void showEntry(Form1& window, int entry) {
    if (window.cmbProcess->currentIndex() == entry) return;
    window.cmbProcess->setCurrentIndex(entry);
    emit window.cmbProcess->activated(entry);
}

// Draws the panels at `size`: the list beside them lays the plot out again when its rows
// change, so the view is sized once that has happened.
PictureSet setAt(Form1& window, int entry, QSize panels) {
    showEntry(window, entry);
    QCoreApplication::sendPostedEvents();
    window.chartView->resize(panels);
    return window.pictureSet();
}

// One set per name: the title, the panels within `setSize` and its list. Each set's panels are
// drawn with its own name shown again, since the window shows one name at a time.
std::vector<PictureSet> setsOf(Form1& window, const std::vector<int>& entries, QSize setSize) {
    std::vector<PictureSet> sets;
    for (int entry : entries) {
        showEntry(window, entry);
        const QSize panels = panelSizeWithin(setSize, window.pictureSet());
        PictureSet set = setAt(window, entry, panels);
        set.panelSize = panels;
        set.drawPanels = [&window, entry, panels](QPainter* painter, const QRectF& target) {
            setAt(window, entry, panels).drawPanels(painter, target);
        };
        sets.push_back(std::move(set));
    }
    return sets;
}

int chartOrPicture(const QString& recordPath, const ExportRequest& request) {
    Form1 window;
    if (recordPath.isEmpty()) {
        ui::showInsideScreen(window);
        // Once the window is up, as "打开记录..." would; cancelled, the window stays empty.
        QTimer::singleShot(0, &window, &Form1::btnOpen_Click);
        return QApplication::exec();
    }
    QString error;
    // What the picture is asked for is checked before the record is read.
    std::optional<QSize> setSize = kExportSize;
    if (!request.size.isEmpty()) setSize = exportSizeFrom(request.size, error);
    if (!setSize) {
        printError(error);
        return 1;
    }
    std::optional<std::array<bool, kMetricCount>> metrics;
    if (!request.metrics.isEmpty()) {
        metrics = exportMetricsFrom(request.metrics, error);
        if (!metrics) {
            printError(error);
            return 1;
        }
    }
    if (!window.openRecord(recordPath, error)) {
        printError(error);
        return 1;
    }
    if (request.image.isEmpty()) {
        ui::showInsideScreen(window);
        return QApplication::exec();
    }
    std::optional<std::vector<int>> entries =
        entriesAsked(*window.cmbProcess, request.names, recordPath, error);
    if (!entries) {
        printError(error);
        return 1;
    }
    // A record without names still gives its one chart, empty.
    if (entries->empty()) entries->push_back(window.cmbProcess->currentIndex());
    if (double(entries->size()) * setSize->width() * setSize->height() > kMostPicturePixels) {
        printError(QStringLiteral("无法保存图片“%1”：%2 个进程名各占 %3x%4 像素，图片太大；"
                                  "请用 --name 选出要画的进程名，或用 --size 缩小")
                       .arg(request.image)
                       .arg(entries->size())
                       .arg(setSize->width())
                       .arg(setSize->height()));
        return 1;
    }
    if (metrics) {
        const std::pair<Metric, QCheckBox*> ticks[] = {{Metric::Memory, window.chkMemory},
                                                       {Metric::PeakMemory, window.chkPeak},
                                                       {Metric::Threads, window.chkThreads}};
        for (const auto& [metric, box] : ticks)
            box->setChecked((*metrics)[static_cast<std::size_t>(metric)]);
    }
    // Laid out and painted as if shown, but never mapped, whatever the platform.
    window.setAttribute(Qt::WA_DontShowOnScreen);
    window.resize(kExportSize);
    window.show();
    QApplication::processEvents();
    if (!writePicture(request.image, setsOf(window, *entries, *setSize), error)) {
        printError(error);
        return 1;
    }
    return 0;
}

}  // namespace

std::optional<QSize> exportSizeFrom(const QString& text, QString& error) {
    static const QRegularExpression form(QStringLiteral("^([0-9]{1,6})[xX]([0-9]{1,6})$"));
    const QRegularExpressionMatch match = form.match(text);
    const QString bounds =
        QStringLiteral("宽和高各为 %1 到 %2 像素").arg(kLeastExportSide).arg(kMostExportSide);
    if (!match.hasMatch()) {
        error =
            QStringLiteral("--size：图片尺寸“%1”应写成 宽x高，如 1200x700，%2").arg(text, bounds);
        return std::nullopt;
    }
    const QSize size(match.captured(1).toInt(), match.captured(2).toInt());
    for (int side : {size.width(), size.height()}) {
        if (side < kLeastExportSide || side > kMostExportSide) {
            error = QStringLiteral("--size：图片尺寸“%1”超出范围，%2").arg(text, bounds);
            return std::nullopt;
        }
    }
    return size;
}

std::optional<std::array<bool, kMetricCount>> exportMetricsFrom(const QStringList& given,
                                                                QString& error) {
    std::array<bool, kMetricCount> metrics{};
    for (const QString& list : given) {
        for (const QString& name : list.split(QLatin1Char(','))) {
            const std::optional<Metric> metric = metricFromName(name.trimmed().toStdString());
            if (!metric) {
                error = name.trimmed().isEmpty()
                            ? QStringLiteral("--metric：监视指标“%1”中有空项").arg(list)
                            : QStringLiteral(
                                  "--metric：未知的监视指标“%1”，可选：内存使用 (rss)、"
                                  "内存高峰 (peak)、线程计数 (threads)")
                                  .arg(name);
                return std::nullopt;
            }
            metrics[static_cast<std::size_t>(*metric)] = true;
        }
    }
    return metrics;
}

int runChart(const QString& recordPath, const ExportRequest& request) {
    try {
        return chartOrPicture(recordPath, request);
    } catch (const std::bad_alloc&) {
        printError(QStringLiteral("内存不足：无法画出记录文件“%1”的图表").arg(recordPath));
        return 1;
    }
}

}  // namespace monitor
