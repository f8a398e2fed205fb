// Loaded with LD_PRELOAD into the bare Qt window by run_memory_bench.sh, so that the bare window
// draws what the main window writes and nothing else: every caption of Form2's layout in a label
// at its place, and the texts of its lists (the metrics, the units of the interval, some process
// names). What that costs the bare window is what drawing the window's Chinese text in its font
// costs, apart from the controls around it. Built by the script with pkg-config.
#include <QApplication>
#include <QCoreApplication>
#include <QLabel>
#include <QString>
#include <QTimer>
#include <QWidget>

#include "monitor/form_layout.h"

namespace {

void addTexts() {
    const QWidgetList windows = QApplication::topLevelWidgets();
    if (windows.isEmpty()) return;
    QWidget* window = windows.constFirst();
    // Twips at 96 dpi, the display the benchmark starts.
    const auto pixels = [](int twips) { return twips / 15; };
    for (const monitor::layout::Control& control : monitor::layout::kForm2.controls) {
        if (control.caption.empty()) continue;
        auto* label = new QLabel(QString::fromUtf8(control.caption.data(),
                                                   static_cast<qsizetype>(control.caption.size())),
                                 window);
        label->setGeometry(pixels(control.rect.left), pixels(control.rect.top),
                           pixels(control.rect.width), pixels(control.rect.height));
        label->show();
    }
    auto* lists = new QLabel(
        QStringLiteral("内存使用\n内存高峰\n线程计数\n秒(<65)\n分\nbash\nsystemd\nXvfb\nsleep"),
        window);
    lists->setGeometry(0, 200, 200, 150);
    lists->show();
}

// Runs as the application is made; the labels are added once its event loop turns, when the
// window exists.
void scheduleTexts() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QTimer::singleShot(0, addTexts);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleTexts)
