#include <QApplication>
#include <QCommandLineParser>
#include <QSessionManager>
#include <QSocketNotifier>
#include <memory>

#include "app/app_info.h"
#include "app/open_file_limit.h"
#include "app/termination_signals.h"
#include "monitor/chart_command.h"
#include "monitor/monitor_window.h"
#include "procinfo/process_query.h"
#include "ui/startup.h"

int main(int argc, char* argv[]) {
    // The record file is written in the locale's character set, which Qt would hide by switching
    // the process to UTF-8 as it starts.
    app::captureSystemCodeset();
    app::raiseOpenFileLimit();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(app::applicationTitle()));
    // The program runs on without Qt's Chinese texts or the font; the console says what is amiss.
    const ui::SetupResult setup = ui::setUpApplication();
    for (const QString& problem : setup.problems) qWarning("%s", qUtf8Printable(problem));

    QCommandLineParser parser;
    const QCommandLineOption chart(QStringLiteral("chart"), QStringLiteral("显示记录文件的图表"),
                                   QStringLiteral("FILE"));
    const QCommandLineOption image(QStringLiteral("export"),
                                   QStringLiteral("把图表保存为 PNG 图片，不显示窗口"),
                                   QStringLiteral("IMAGE.png"));
    parser.addOption(chart);
    parser.addOption(image);
    if (!parser.parse(QApplication::arguments())) {
        monitor::printError(parser.errorText());
        return 2;
    }
    if (parser.isSet(image) && !parser.isSet(chart)) {
        monitor::printError(QStringLiteral("--export 只能与 --chart FILE 一起使用"));
        return 2;
    }
    // A chart of a saved record stands alone: no recording, so no journals and no signals.
    if (parser.isSet(chart)) return monitor::runChart(parser.value(chart), parser.value(image));

    monitor::Form2 window(procinfo::makeSystemProcessQuery());
    window.load();

    // A signal, or the session manager at logout, saves a running recording as "保存并停止" does.
    const int requests = app::watchTerminationRequests();
    std::unique_ptr<QSocketNotifier> notifier;
    if (requests >= 0) {
        notifier = std::make_unique<QSocketNotifier>(requests, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, &window, [&] {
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
