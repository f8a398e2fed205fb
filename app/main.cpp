#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSessionManager>
#include <cstdio>
#include <memory>
#include <optional>

#include "app/app_info.h"
#include "app/open_file_limit.h"
#include "app/termination_signals.h"
#include "monitor/chart_command.h"
#include "monitor/monitor_window.h"
#include "procinfo/process_query.h"
#include "ui/startup.h"
#include "ui/termination_watch.h"

namespace {

struct Options {
    QString chart;
    QString image;
};

// Reads the command line before any window exists, so that --help, --version and a bad option
// answer on a machine without a display. Returns the exit status when the program is to end.
std::optional<int> readCommandLine(int argc, char* argv[], Options& options) {
    QCoreApplication core(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("tessvane"));
    QCoreApplication::setApplicationVersion(QStringLiteral(TESSVANE_VERSION));
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("记录所选进程的内存使用和线程数量随时间的变化。不带参数时打开主窗口。"));
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption chart(QStringLiteral("chart"), QStringLiteral("显示记录文件的图表"),
                                   QStringLiteral("FILE"));
    const QCommandLineOption image(QStringLiteral("export"),
                                   QStringLiteral("把图表保存为 PNG 图片，不显示窗口"),
                                   QStringLiteral("IMAGE.png"));
    parser.addOption(chart);
    parser.addOption(image);
    if (!parser.parse(QCoreApplication::arguments())) {
        // Qt's own text names the option; its Chinese catalogue is not loaded yet.
        monitor::printError(
            QStringLiteral("命令行参数有误：%1\n\n%2").arg(parser.errorText(), parser.helpText()));
        return 2;
    }
    if (parser.isSet(help)) {
        std::fputs(qPrintable(parser.helpText()), stdout);
        return 0;
    }
    if (parser.isSet(version)) {
        std::printf("tessvane %s\n", TESSVANE_VERSION);
        return 0;
    }
    if (!parser.positionalArguments().isEmpty()) {
        monitor::printError(
            QStringLiteral("多余的参数：%1").arg(parser.positionalArguments().join(' ')));
        return 2;
    }
    if (parser.isSet(image) && !parser.isSet(chart)) {
        monitor::printError(QStringLiteral("--export 只能与 --chart FILE 一起使用"));
        return 2;
    }
    options.chart = parser.value(chart);
    options.image = parser.value(image);
    return std::nullopt;
}

}  // namespace

int main(int argc, char* argv[]) {
    // The record file is written in the locale's character set, which Qt would hide by switching
    // the process to UTF-8 as it starts.
    app::captureSystemCodeset();
    Options options;
    if (std::optional<int> status = readCommandLine(argc, argv, options)) return *status;
    app::raiseOpenFileLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(app::applicationTitle()));
    // The program runs on without Qt's Chinese texts or the font; the console says what is amiss.
    const ui::SetupResult setup = ui::setUpApplication();
    for (const QString& problem : setup.problems) qWarning("%s", qUtf8Printable(problem));

    // A chart of a saved record stands alone: no recording, so no journals and no signals.
    if (!options.chart.isEmpty()) return monitor::runChart(options.chart, options.image);

    monitor::Form2 window(procinfo::makeSystemProcessQuery());
    window.load();

    // A signal, or the session manager at logout, saves a running recording as "保存并停止" does.
    const app::RequestWaitable requests = app::watchTerminationRequests();
    std::unique_ptr<QObject> watch;
    if (requests != app::kNoRequests) {
        watch = ui::watchRequests(requests, [&] {
            if (app::takeTerminationRequest(requests) != 0)
                QApplication::exit(window.endOnRequest());
        });
    }
    QObject::connect(&application, &QGuiApplication::commitDataRequest, &window,
                     [&](QSessionManager&) { window.saveForLogout(); });

    // Records of recordings that ended with the program are offered back before anything else.
    window.recoverJournals();
    window.show();
    return application.exec();
}
