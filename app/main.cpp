#include <QApplication>

#include "app/app_info.h"
#include "monitor/monitor_window.h"
#include "procinfo/process_query.h"

int main(int argc, char* argv[]) {
    // The record file is written in the locale's character set, which Qt would hide by switching
    // the process to UTF-8 as it starts.
    app::captureSystemCodeset();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QString::fromStdString(app::applicationTitle()));

    monitor::Form2 window(procinfo::makeSystemProcessQuery());
    window.load();
    window.show();
    return application.exec();
}
