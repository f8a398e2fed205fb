// The peer of the main window at start-up and at rest: a QApplication with the program's font
// and Qt's Chinese texts, and one empty QWidget of the main window's client size and caption,
// mapped as the main window is. bench/run_startup_bench.sh times it from its start to its window
// mapped beside tessvane; with --idle it stays up until it is killed, so that its memory can be
// read beside the main window's.
//
//     bare_qt_window [--idle]
//
// Without --idle it ends at its first paint and prints the milliseconds from the start of main
// to that paint.

#include <QApplication>
#include <QElapsedTimer>
#include <QPaintEvent>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <cstring>

#include "monitor/form_layout.h"
#include "ui/startup.h"
#include "ui/twips.h"

namespace {

class BareWindow : public QWidget {
  public:
    BareWindow(const QElapsedTimer& clock, bool idle) : clock_(clock), idle_(idle) {}

  protected:
    void paintEvent(QPaintEvent* event) override {
        QWidget::paintEvent(event);
        if (painted_ || idle_) return;
        painted_ = true;
        std::printf("%.1f ms to the first paint\n",
                    static_cast<double>(clock_.nsecsElapsed()) / 1e6);
        std::fflush(stdout);
        QTimer::singleShot(0, qApp, &QApplication::quit);
    }

  private:
    const QElapsedTimer& clock_;
    bool idle_;
    bool painted_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    QElapsedTimer clock;
    clock.start();
    const bool idle = argc > 1 && std::strcmp(argv[1], "--idle") == 0;
    if (argc > 2 || (argc == 2 && !idle)) {
        std::fprintf(stderr, "usage: bare_qt_window [--idle]\n");
        return 2;
    }
    QApplication application(argc, argv);
    const ui::SetupResult setup = ui::setUpApplication();
    for (const QString& problem : setup.problems) qWarning("%s", qUtf8Printable(problem));

    BareWindow window(clock, idle);
    const monitor::layout::Form& form = monitor::layout::kForm2;
    window.setWindowTitle(
        QString::fromUtf8(form.caption.data(), static_cast<qsizetype>(form.caption.size())));
    ui::makeFixedWindow(&window, form.clientWidth, form.clientHeight);
    window.show();
    return application.exec();
}
