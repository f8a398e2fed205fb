#include <QApplication>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QPainter>
#include <QTest>
#include <QThread>
#include <QThreadPool>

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
};

QTEST_MAIN(WindowMemoryTest)
#include "window_memory_qtest.moc"
