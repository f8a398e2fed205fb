#include <QApplication>

#include "app/app_info.h"
#include "app/open_file_limit.h"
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

    monitor::Form2 window(procinfo::makeSystemProcessQuery());
    window.load();
    window.show();
    return application.exec();
}
