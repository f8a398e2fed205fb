#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QGroupBox>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <QTimer>
#include <memory>

#include "gui/monitor_window.h"
#include "tests/fake_process_query.h"
#include "ui/save_dialog.h"
#include "ui/startup.h"

namespace {

// The threads this process runs now.
int threadCount() {
    return static_cast<int>(QDir(QStringLiteral("/proc/self/task"))
                                .entryList(QDir::Dirs | QDir::NoDotAndDotDot)
                                .size());
}

// What the helper threads draw: a group box with a Chinese caption, whose frame Qt's style draws
// as a stretched picture, and a large picture scaled smoothly, which Qt splits among helpers.
QImage drawnOnHelpers() {
    QGroupBox box(QStringLiteral("选择进程"));
    box.resize(2400, 1600);
    QImage picture(1600, 1600, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixel(x, y, qRgb(x % 251, y % 241, (x * y) % 239));
    QImage out(2400, 1600, QImage::Format_ARGB32_Premultiplied);
    out.fill(Qt::white);
    box.render(&out);
    QPainter painter(&out);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(100, 100, 1100, 900), picture);
    return out;
}

// Closes the save dialog that is about to open by typing `path` into it and pressing Enter.
void answerSaveDialog(const QString& path) {
    auto* poll = new QTimer(qApp);
    poll->setInterval(10);
    QObject::connect(poll, &QTimer::timeout, [poll, path] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        poll->deleteLater();
        poll->stop();
        dialog->selectFile(path);
        QTest::keyClick(dialog, Qt::Key_Return);
    });
    poll->start();
}

// The main window shown and active, as it is painted now.
QImage painted(QWidget& window) {
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window)) return {};
    QTest::qWait(50);
    return window.grab().toImage();
}

}  // namespace

class WindowMemoryTest : public QObject {
    Q_OBJECT

  private slots:
    void initTestCase() { ui::setUpApplication(); }

    // The first test to draw: no helper has been started before it.
    void helperThreadsStayFewAndDrawTheSame() {
        const int before = threadCount();
        ui::limitHelperThreads();
        const QImage limited = drawnOnHelpers();
        QVERIFY2(threadCount() <= before + ui::kHelperThreads,
                 qPrintable(
                     QStringLiteral("%1 threads before, %2 after").arg(before).arg(threadCount())));
        // As many helpers as cores draw the same pixels.
        QThreadPool::globalInstance()->setMaxThreadCount(QThread::idealThreadCount());
        const QImage unlimited = drawnOnHelpers();
        ui::limitHelperThreads();
        QCOMPARE(limited, unlimited);
    }

    // The save dialog empties the pixmap cache as it closes: the window's own pictures (the
    // style's frames, its Chinese captions) are drawn again, the same as before.
    void theWindowDrawsTheSameAfterTheSaveDialog() {
        auto query = std::make_unique<testing_support::FakeQuery>();
        query->add("worker", 300, 3);
        query->add("编辑器", 200, 2);
        monitor::Form2 form(std::move(query));
        form.load();
        form.show();
        const QImage before = painted(form);
        QVERIFY(!before.isNull());

        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("记录.csv"));
        ui::SaveDialog dialog;
        dialog.setFilter(QStringLiteral("*.csv (*.csv)"));
        answerSaveDialog(path);
        QVERIFY(dialog.showSave(&form));
        QCOMPARE(dialog.fileName(), path);

        const QImage after = painted(form);
        QCOMPARE(after, before);
    }

    void aCancelledSaveDialogKeepsTheLastName() {
        ui::SaveDialog dialog;
        dialog.setFileName(QStringLiteral("/tmp/earlier.csv"));
        auto* poll = new QTimer(qApp);
        poll->setInterval(10);
        QObject::connect(poll, &QTimer::timeout, [poll] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            poll->deleteLater();
            poll->stop();
            modal->close();
        });
        poll->start();
        QVERIFY(!dialog.showSave(nullptr));
        QCOMPARE(dialog.fileName(), QStringLiteral("/tmp/earlier.csv"));
    }
};

QTEST_MAIN(WindowMemoryTest)
#include "window_memory_qtest.moc"
