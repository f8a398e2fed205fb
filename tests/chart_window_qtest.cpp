#include <unistd.h>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QHelpEvent>
#include <QPainter>
#include <QToolTip>
#include <QDateTime>
#include <QTime>
#include <QTimeZone>
#include <ctime>
#include <QWheelEvent>
#include <cmath>

#include "gui/chart_window.h"
#include "gui/monitor_window.h"
#include "monitor/journal.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/hostile_disk.h"
#include "ui/window_place.h"

using monitor::ChartView;
using monitor::Form1;
using monitor::Form2;
using monitor::PlotPanel;
using monitor::PlotPanelKind;
using monitor::PlotScene;
using testing_support::FakeQuery;

namespace {

const QByteArray kTwoNamesHeader =
    QString::fromUtf8("时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),b.exe(线程计数),\r")
        .toUtf8();
// One instance of each name: the record alone settles which cells are whose.
const QByteArray kWorkedExample = kTwoNamesHeader + "10,300,7,20,3,\r20,400,8,30,3,\r";
// Two instances of b.exe: the record alone does not say which name has two.
const QByteArray kThreeInstances = kTwoNamesHeader + "10,300,7,20,3,45,5,\r20,400,8,30,3,55,6,\r";
// Its table, as the save writes it beside the record.
QByteArray threeInstancesTable(const char* lastB22 = "55") {
    return "\xEF\xBB\xBF" +
           QString::fromUtf8(
               "经过秒数,时刻,a.exe [11] 内存使用 (KiB),a.exe [11] 线程计数,"
               "b.exe [21] 内存使用 (KiB),b.exe [21] 线程计数,"
               "b.exe [22] 内存使用 (KiB),b.exe [22] 线程计数\r\n")
               .toUtf8() +
           "10,2026-12-25T10:00:10+00:00,300,7,20,3,45,5\r\n"
           "20,2026-12-25T10:00:20+00:00,400,8,30,3," +
           QByteArray(lastB22) + ",6\r\n";
}

QStringList names(const Form1& chart) {
    return chart.lineNames();
}

QStringList visibleNames(const Form1& chart) {
    return chart.shownLineNames();
}

// The scene's panel of a kind; null when it is not shown.
const PlotPanel* panelOf(const PlotScene& scene, PlotPanelKind kind) {
    for (const PlotPanel& panel : scene.panels)
        if (panel.kind == kind) return &panel;
    return nullptr;
}

// The points drawn of line `line`, back in seconds and in the line's unit: the time to a
// hundredth of a second, the value to a KiB (or a 1024th of a thread), which whole seconds and
// whole KiB survive exactly.
QList<QPointF> pointsOfLine(Form1& chart, qsizetype line) {
    const PlotScene& scene = chart.chartView->scene();
    for (std::size_t p = 0; p < scene.strokes.size(); ++p) {
        for (const monitor::PlotStroke& stroke : scene.strokes[p]) {
            if (qsizetype(stroke.line) != line) continue;
            QList<QPointF> points;
            // Not clamped to the span: a line runs on to its sample beyond each edge.
            const monitor::PlotRect& plot = scene.panels[p].plot;
            const auto timeAt = [&](double x) {
                return scene.first + (x - plot.left) / plot.width * (scene.last - scene.first);
            };
            for (const monitor::PlotPoint& at : stroke.points)
                points.append({std::round(timeAt(at.x) * 100) / 100,
                               std::round(scene.panels[p].valueAt(at.y) * 1024) / 1024});
            return points;
        }
    }
    return {};
}

QList<QPointF> pointsOf(Form1& chart, const QString& name) {
    return pointsOfLine(chart, chart.lineNames().indexOf(name));
}

// The read-out's box as text: its heading and its rows, a line each.
QString readOutText(const Form1& chart) {
    const monitor::PlotReadOutBox box = chart.chartView->readOutBox();
    QString text = QString::fromStdString(box.heading);
    for (const monitor::PlotReadOutRow& row : box.rows)
        text += '\n' + QString::fromStdString(row.text);
    return text;
}

// The folder the file dialog that `open` shows starts in; the dialog is cancelled once shown.
QString startFolderOfDialog(const std::function<void()>& open) {
    QString folder = QStringLiteral("<no dialog>");
    QTimer::singleShot(0, [&] {
        if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
            folder = dialog->directory().absolutePath();
            dialog->reject();
        }
    });
    open();
    return folder;
}

QStringList comboItems(const QComboBox* box) {
    QStringList out;
    for (int i = 0; i < box->count(); ++i) out << box->itemText(i);
    return out;
}

void choose(Form1& chart, const QString& name) {
    const int i = chart.cmbProcess->findText(name);
    QVERIFY2(i >= 0, qPrintable(name));
    chart.cmbProcess->setCurrentIndex(i);
    emit chart.cmbProcess->activated(i);
}

bool writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

}  // namespace

class ChartWindowTest : public QObject {
    Q_OBJECT

    // A monitor window over a fake process table whose prompts are replaced: a.exe runs twice,
    // and pids go 100, 101, ... in the order of the table.
    struct Monitor {
        FakeQuery* query;
        std::unique_ptr<Form2> form;
        QStringList messages;

        Monitor() {
            auto q = std::make_unique<FakeQuery>();
            q->add("init", 100, 1);
            q->add("a.exe", 300, 7);
            q->add("b.exe", 20, 3);
            q->add("a.exe", 400, 4);
            query = q.get();
            form = std::make_unique<Form2>(std::move(q));
            form->codeset = "UTF-8";
            form->showMessage = [this](const QString& t, const QString&) { messages << t; };
            form->showSaveDialog = [] { return true; };
            form->load();
        }

        void choose(const QString& name) {
            QListWidget* list = form->lstProcess;
            list->setCurrentRow(list->row(list->findItems(name, Qt::MatchExactly).first()));
            form->btnAdd_Click();
        }

        // Records `name` into `file` and ticks `ticks` times.
        void record(const QString& file, const QString& name, int ticks) {
            form->cdl.setFileName(file);
            form->btnSave_Click();
            choose(name);
            for (const char* metric : {"内存使用", "线程计数"})
                form->lstName->findItems(QString::fromUtf8(metric), Qt::MatchExactly)
                    .first()
                    ->setCheckState(Qt::Checked);
            form->btnStart_Click();
            for (int i = 0; i < ticks; ++i) form->Timer1_Timer();
        }

        Form1* chart() const { return form->chartWindow(); }

        // Opens the chart on `name`, chosen and not recorded, sampling it; the test ticks.
        Form1* sampling(const QString& name) {
            choose(name);
            QListWidget* chosen = form->lstProcessResult;
            emit chosen->itemDoubleClicked(chosen->findItems(name, Qt::MatchExactly).value(0));
            Form1* opened = chart();
            if (!opened) return nullptr;
            opened->btnStart->click();
            opened->Timer1.setEnabled(false);
            return opened;
        }
    };

    QTemporaryDir dir;

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        if (!writeFile(path, bytes)) qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A table of two instances of w over a minute from 10:00:00 UTC: [1] holds 10 MiB and 2
    // threads, [2] climbs from 100 MiB and holds 8 threads.
    QString twoInstancesTable(int rows = 60) {
        QByteArray bytes = "\xEF\xBB\xBF" + QString::fromUtf8("经过秒数,时刻,w [1] 内存使用 (KiB),"
                                                         "w [1] 线程计数,w [2] 内存使用 (KiB),"
                                                         "w [2] 线程计数\r\n")
                                               .toUtf8();
        for (int t = 1; t <= rows; ++t) {
            const QDateTime at =
                QDateTime::fromSecsSinceEpoch(kTableStart + t, QTimeZone::utc());
            bytes += QByteArray::number(t) + ',' +
                     at.toString(Qt::ISODate).replace("Z", "+00:00").toUtf8() + ",10240,2," +
                     QByteArray::number(102400 + 1024 * t) + ",8\r\n";
        }
        return file(QStringLiteral("two-%1.instances.csv").arg(rows), bytes);
    }
    static constexpr qint64 kTableStart = 1'798'192'800;  // 2026-12-25T10:00:00Z

    // A point of the view over `panel`'s plot: `share` of the way across, at `value` on its
    // value axis.
    static QPoint pointOn(Form1& chart, ChartView::Panel panel, double share, double value) {
        const PlotScene& scene = chart.chartView->scene();
        const PlotPanel* on = panelOf(scene, panel == ChartView::MemoryPanel
                                                 ? PlotPanelKind::Memory
                                                 : PlotPanelKind::Threads);
        if (!on) return {};
        return QPoint(int(std::lround(on->plot.left + share * on->plot.width)),
                      int(std::lround(on->yOf(value))));
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("XDG_STATE_HOME", dir.filePath("state").toUtf8());
        // The window's size is kept among the test's own settings.
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("config"));
    }

    // The caption says what is charted and from where; the size a window was closed at is the
    // next one's.
    void theCaptionNamesWhatIsChartedAndTheSizeIsKept() {
        {
            Form1 chart;
            chart.show();
            QCOMPARE(chart.windowTitle(), QString::fromUtf8("资源图表"));
            QString error;
            QVERIFY2(chart.openRecord(file("caption.csv", kWorkedExample), error),
                     qPrintable(error));
            QCOMPARE(chart.windowTitle(), QString::fromUtf8("资源图表 - a.exe（caption.csv）"));
            chart.resize(1111, 666);
            chart.close();
        }
        Form1 next;
        QCOMPARE(next.size(), QSize(1111, 666));
    }

    // The first size, or one kept from a larger screen, opens inside this screen whole: beside
    // the monitor window, or alone as the chart of a record.
    void theWindowOpensInsideItsScreen_data() {
        QTest::addColumn<QSize>("kept");  // invalid: the first time
        QTest::addColumn<bool>("beside");
        QTest::newRow("first beside") << QSize() << true;
        QTest::newRow("first alone") << QSize() << false;
        QTest::newRow("kept from a larger screen beside") << QSize(3000, 2000) << true;
        QTest::newRow("kept from a larger screen alone") << QSize(3000, 2000) << false;
    }

    void theWindowOpensInsideItsScreen() {
        QFETCH(QSize, kept);
        QFETCH(bool, beside);
        {
            Form1 earlier;
            earlier.show();
            earlier.resize(kept.isValid() ? kept : QSize(300, 200));
            earlier.close();
        }
        if (!kept.isValid()) QSettings(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("tessvane"), QStringLiteral("windows"))
                                 .remove(QStringLiteral("chart/size"));
        QWidget main;
        main.setGeometry(0, 0, 484, 348);
        main.show();
        Form1 chart;
        if (beside) {
            ui::placeBeside(chart, main);
            chart.show();
        } else {
            ui::showInsideScreen(chart);
        }
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        const QRect screen = chart.screen()->availableGeometry();
        QVERIFY2(screen.contains(chart.frameGeometry()),
                 qPrintable(QStringLiteral("%1x%2 at %3,%4 on a %5x%6 screen")
                                .arg(chart.frameGeometry().width())
                                .arg(chart.frameGeometry().height())
                                .arg(chart.frameGeometry().x())
                                .arg(chart.frameGeometry().y())
                                .arg(screen.width())
                                .arg(screen.height())));
    }

    void theWindowAndItsControls() {
        Form1 chart;
        QCOMPARE(chart.windowTitle(), QString::fromUtf8("资源图表"));
        QVERIFY(chart.isWindow());
        QCOMPARE(chart.windowModality(), Qt::NonModal);
        QVERIFY(chart.minimumSize() != chart.maximumSize());
        QVERIFY(!chart.cmbProcess->isEditable());
        QCOMPARE(chart.chkMemory->text(), QString::fromUtf8("内存使用"));
        QCOMPARE(chart.chkPeak->text(), QString::fromUtf8("内存高峰"));
        QCOMPARE(chart.chkThreads->text(), QString::fromUtf8("线程计数"));
        QCOMPARE(chart.chkGrowingOnly->text(), QString::fromUtf8("只显示增长"));
        QCOMPARE(chart.chkGrowingOnly->objectName(), QString("chkGrowingOnly"));
        QVERIFY(!chart.chkGrowingOnly->isChecked());
        QCOMPARE(chart.btnStart->text(), QString::fromUtf8("开始"));
        QCOMPARE(chart.btnStop->text(), QString::fromUtf8("停止"));
        QCOMPARE(chart.btnOpen->text(), QString::fromUtf8("打开记录..."));
        QCOMPARE(chart.btnImage->text(), QString::fromUtf8("保存图片..."));
        QCOMPARE(chart.chkLogScale->text(), QString::fromUtf8("对数刻度"));
        QCOMPARE(chart.chkClock->text(), QString::fromUtf8("时钟时间"));
        QCOMPARE(chart.btnSeeAll->text(), QString::fromUtf8("显示全部"));
        QCOMPARE(comboItems(chart.cmbSpan),
                 QStringList({"全部", "最近 5 分钟", "最近 1 小时"}));
        QCOMPARE(chart.cmbSpan->currentText(), QString::fromUtf8("全部"));
        // Two rows above the chart, which takes the rest of the window: what is charted, then
        // how it is shown.
        chart.resize(900, 600);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        const int chartTop = chart.chartView->mapTo(&chart, QPoint(0, 0)).y();
        const std::pair<QWidget*, std::vector<QWidget*>> rows[] = {
            {chart.cmbProcess,
             {chart.chkMemory, chart.chkPeak, chart.chkThreads, chart.btnStart, chart.btnStop,
              chart.btnOpen, chart.btnImage}},
            {chart.chkGrowingOnly,
             {chart.chkFromZero, chart.chkLogScale, chart.chkClock, chart.cmbSpan,
              chart.btnSeeAll}}};
        for (const auto& [first, others] : rows) {
            const int row = first->geometry().center().y();
            for (QWidget* w : others) {
                QVERIFY2(qAbs(w->geometry().center().y() - row) < 6, qPrintable(w->objectName()));
                QVERIFY(w->geometry().bottom() < chartTop);
            }
        }
        QVERIFY(chart.cmbProcess->geometry().bottom() < chart.chkGrowingOnly->geometry().top());
        QVERIFY(chart.chartView->height() > 500);
        chart.resize(1200, 800);
        QTRY_VERIFY(chart.chartView->height() > 700);
    }

    void aRecordFileGivesOneLinePerInstanceAndMetric() {
        Form1 chart;
        chart.show();
        QString error;
        const QString record = file("three.csv", kThreeInstances);
        file("three.instances.csv", threeInstancesTable());
        QVERIFY2(chart.openRecord(record, error), qPrintable(error));
        QCOMPARE(comboItems(chart.cmbProcess), QStringList({"a.exe", "b.exe"}));
        QCOMPARE(names(chart),
                 QStringList({"a.exe [11] 内存使用", "a.exe [11] 线程计数"}));
        choose(chart, "b.exe");
        QCOMPARE(names(chart),
                 QStringList({"b.exe [21] 内存使用", "b.exe [21] 线程计数", "b.exe [22] 内存使用",
                              "b.exe [22] 线程计数"}));
        QCOMPARE(pointsOf(chart, "b.exe [22] 内存使用"),
                 QList<QPointF>({{10, 45.0 / 1024}, {20, 55.0 / 1024}}));
        QCOMPARE(pointsOf(chart, "b.exe [22] 线程计数"), QList<QPointF>({{10, 5}, {20, 6}}));
        // Above the lines, where they come from and when the recording began.
        QVERIFY2(
            chart.chartView->title().contains(QString::fromUtf8("three.instances.csv")),
            qPrintable(chart.chartView->title()));
        QVERIFY(chart.chartView->title().contains(QString::fromUtf8("开始于 2026-12-25")));
        // Memory in the upper panel, threads in the lower one, their plots one above the other.
        {
            const PlotScene& scene = chart.chartView->scene();
            QCOMPARE(scene.panels.size(), std::size_t(2));
            QCOMPARE(scene.panels[0].kind, PlotPanelKind::Memory);
            QCOMPARE(scene.panels[1].kind, PlotPanelKind::Threads);
            int strokes = 0;
            for (std::size_t p = 0; p < scene.strokes.size(); ++p) {
                for (const monitor::PlotStroke& stroke : scene.strokes[p]) {
                    const bool threads = chart.lineNames()
                                             .value(qsizetype(stroke.line))
                                             .endsWith(QString::fromUtf8("线程计数"));
                    QCOMPARE(threads, scene.panels[p].kind == PlotPanelKind::Threads);
                    ++strokes;
                }
            }
            QCOMPARE(strokes, 4);
            const monitor::PlotRect memory = scene.panels[0].plot;
            const monitor::PlotRect threads = scene.panels[1].plot;
            QCOMPARE(memory.left, threads.left);
            QCOMPARE(memory.right(), threads.right());
            QVERIFY(memory.bottom() < threads.top);
            QVERIFY(threads.bottom() < chart.chartView->height());
            QVERIFY(chart.chartView->panelShown(ChartView::ThreadPanel));
        }
        // A panel only for a metric shown: without threads, memory takes the whole height.
        const double bothBottom = chart.chartView->scene().panels[1].plot.bottom();
        chart.chkThreads->setChecked(false);
        QVERIFY(!chart.chartView->panelShown(ChartView::ThreadPanel));
        QCOMPARE(chart.chartView->scene().panels.size(), std::size_t(1));
        QCOMPARE(chart.chartView->scene().panels[0].plot.bottom(), bothBottom);
        chart.chkThreads->setChecked(true);
        // The time axis reads elapsed h:mm:ss from the first row to the last, no time before.
        const QStringList labels = chart.timeLabels();
        QVERIFY(labels.size() >= 2);
        QCOMPARE(labels.first(), QString("0:00:10"));
        QCOMPARE(labels.last(), QString("0:00:20"));
        QCOMPARE(chart.chartView->scene().first, 10.0);
        QCOMPARE(chart.chartView->scene().last, 20.0);
        QVERIFY(!chart.btnStart->isEnabled());
        QVERIFY(!chart.btnStop->isEnabled());
    }

    // Twelve rows 30 s apart: g's first instance climbs 1 MiB and one thread a row, its second
    // holds.
    void aLineThatKeepsGrowingSaysSoAndTheToggleShowsItAlone() {
        QByteArray bytes = QString::fromUtf8("时间,g(内存使用),g(线程计数),\r").toUtf8();
        for (int t = 1; t <= 12; ++t)
            bytes += QByteArray::number(30 * t) + ',' + QByteArray::number(1024 * t) + ',' +
                     QByteArray::number(10 + t) + ",500,3,\r";
        Form1 chart;
        chart.show();
        QString error;
        QVERIFY2(chart.openRecord(file("growing.csv", bytes), error), qPrintable(error));
        const QStringList all{QString::fromUtf8("g #1 内存使用 · 持续增长 +120.0 MiB/h"),
                              QString::fromUtf8("g #1 线程计数 · 持续增长 +120.0 线程/h"),
                              QString::fromUtf8("g #2 内存使用"),
                              QString::fromUtf8("g #2 线程计数")};
        // The lines come at once, their verdicts from a thread of their own.
        QTRY_COMPARE(names(chart), all);
        QVERIFY(!chart.trendsPending());
        // The hover names a line as the legend does, which it alone does past sixteen lines.
        QCOMPARE(chart.pointText(0, 360.0),
                 QString::fromUtf8("g #1 内存使用 · 持续增长 +120.0 MiB/h\n时间：0:06:00\n"
                                   "内存使用：12.0 MiB"));
        QCOMPARE(visibleNames(chart), all);
        chart.chkGrowingOnly->setChecked(true);
        QCOMPARE(visibleNames(chart), all.mid(0, 2));
        chart.chkThreads->setChecked(false);
        QCOMPARE(visibleNames(chart), all.mid(0, 1));
        // The memory axis fits the lines shown: 12 MiB, not more.
        const PlotPanel* memoryAxis =
            panelOf(chart.chartView->scene(), PlotPanelKind::Memory);
        QVERIFY(memoryAxis && memoryAxis->max >= 12 && memoryAxis->max < 20);
        chart.chkGrowingOnly->setChecked(false);
        QCOMPARE(visibleNames(chart), QStringList({all[0], all[2]}));
    }

    // A record opened while the verdicts of the one before are computed gets its own: the
    // earlier record's, arriving late, are not put on its lines.
    void verdictsOfARecordReplacedWhileTheyAreComputedAreDropped() {
        const auto record = [](bool growing) {
            QByteArray bytes = QString::fromUtf8("时间,g(内存使用),\r").toUtf8();
            for (int t = 1; t <= 2000; ++t)
                bytes += QByteArray::number(t) + ',' +
                         QByteArray::number(growing ? 1024 * t : 500) + ",\r";
            return bytes;
        };
        Form1 chart;
        chart.show();
        QString error;
        QVERIFY2(chart.openRecord(file("first.csv", record(true)), error), qPrintable(error));
        QVERIFY(chart.trendsPending());
        QVERIFY2(chart.openRecord(file("second.csv", record(false)), error), qPrintable(error));
        QTRY_VERIFY(!chart.trendsPending());
        QCOMPARE(names(chart), QStringList({QString::fromUtf8("g #1 内存使用")}));
        chart.chkGrowingOnly->setChecked(true);
        QCOMPARE(visibleNames(chart), QStringList());
        // A plot the toggle leaves empty says why.
        QVERIFY2(chart.chartView->title().contains(QString::fromUtf8("没有持续增长的线")),
                 qPrintable(chart.chartView->title()));
        // The first record again: its own verdict.
        QVERIFY2(chart.openRecord(file("first.csv", record(true)), error), qPrintable(error));
        QTRY_COMPARE(names(chart),
                     QStringList({QString::fromUtf8("g #1 内存使用 · 持续增长 +3600.0 MiB/h")}));
        QCOMPARE(visibleNames(chart), names(chart));
        QVERIFY(!chart.chartView->title().contains(QString::fromUtf8("没有持续增长的线")));
    }

    void aGbkRecordShowsItsNames() {
        Form1 chart;
        chart.codeset = "GBK";
        chart.show();
        QString error;
        const QByteArray gbk(
            "\xca\xb1\xbc\xe4,\xbd\xf8\xb3\xcc(\xc4\xda\xb4\xe6\xca\xb9\xd3\xc3),"
            "\r5,1024,\r");
        QVERIFY2(chart.openRecord(file("gbk.csv", gbk), error), qPrintable(error));
        QCOMPARE(names(chart), QStringList({"进程 #1 内存使用"}));
        QCOMPARE(pointsOf(chart, "进程 #1 内存使用"), QList<QPointF>({{5, 1.0}}));
    }

    void uncheckingAMetricHidesItsLinesAtOnce() {
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("worked.csv", kWorkedExample), error));
        chart.chkThreads->setChecked(false);
        QCOMPARE(visibleNames(chart), QStringList({"a.exe #1 内存使用"}));
        chart.chkMemory->setChecked(false);
        QVERIFY(visibleNames(chart).isEmpty());
        chart.chkThreads->setChecked(true);
        QCOMPARE(visibleNames(chart), QStringList({"a.exe #1 线程计数"}));
        // Another name keeps the choice of metrics.
        choose(chart, "b.exe");
        QCOMPARE(visibleNames(chart), QStringList({"b.exe #1 线程计数"}));
    }

    // The table opened itself gives the same lines; a table left by another recording is not
    // taken for the record's, and the record alone, which cannot be split, draws nothing and
    // says why, in the window and in its picture.
    void aRecordIsChartedFromItsOwnTableOrNotAtAll() {
        Form1 chart;
        chart.show();
        QString error;
        const QString table = file("own.instances.csv", threeInstancesTable());
        QVERIFY2(chart.openRecord(table, error), qPrintable(error));
        choose(chart, "b.exe");
        QCOMPARE(pointsOf(chart, "b.exe [22] 线程计数"), QList<QPointF>({{10, 5}, {20, 6}}));

        const QString record = file("stale.csv", kThreeInstances);
        file("stale.instances.csv", threeInstancesTable("56"));
        QVERIFY2(chart.openRecord(record, error), qPrintable(error));
        QCOMPARE(comboItems(chart.cmbProcess), QStringList({"a.exe", "b.exe"}));
        QVERIFY(chart.lineNames().isEmpty());
        const QString title = chart.chartView->title();
        QVERIFY2(title.contains(QString::fromUtf8("无法按进程画出")) &&
                     title.contains(QString::fromUtf8("第 2 行有 3 组数值")),
                 qPrintable(title));
        choose(chart, "b.exe");
        QVERIFY(chart.lineNames().isEmpty());
        QVERIFY(chart.saveImage(dir.filePath("stale.png"), error));
        QVERIFY(QFileInfo(dir.filePath("stale.png")).size() > 0);
    }

    // The wheel zooms about the pointer, a drag zooms to what it spans and draws the raw
    // samples there, Shift with a drag pans, a double-click shows all again; the axes follow.
    void theTimeAxisZoomsAndPansWithTheMouse() {
        QByteArray bytes = QString::fromUtf8("时间,z(内存使用),\r").toUtf8();
        for (int t = 1; t <= 3600; ++t)
            bytes += QByteArray::number(t) + ',' + QByteArray::number(1024 * (t % 100)) + ",\r";
        Form1 chart;
        chart.resize(1000, 600);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QString error;
        QVERIFY2(chart.openRecord(file("zoom.csv", bytes), error), qPrintable(error));
        // The span the time axis shows, as the view paints it.
        struct Span {
            ChartView* view;
            double min() const { return view->scene().first; }
            double max() const { return view->scene().last; }
        };
        const Span shown{chart.chartView};
        const Span* time = &shown;
        QTRY_COMPARE(time->min(), 1.0);
        QCOMPARE(time->max(), 3600.0);
        QWidget* viewport = chart.chartView;
        const monitor::PlotRect plot = chart.chartView->scene().panels.front().plot;
        const auto pointAt = [&](double share) {
            return QPoint(int(std::lround(plot.left + share * plot.width)),
                          int(std::lround(plot.top + plot.height / 2)));
        };
        // The wheel, a notch towards the user, narrows the span about the pointer.
        {
            const QPoint at = pointAt(0.5);
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
        QVERIFY(time->max() - time->min() < 3599 * 0.85);
        QVERIFY(qAbs((time->max() + time->min()) / 2 - 1800.5) < 20);
        // A drag from a quarter to a half of the plot zooms to those times.
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, pointAt(0.5));
        QCOMPARE(time->min(), 1.0);
        QCOMPARE(time->max(), 3600.0);
        QTest::mousePress(viewport, Qt::LeftButton, Qt::NoModifier, pointAt(0.25));
        QTest::mouseMove(viewport, pointAt(0.4));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::NoModifier, pointAt(0.5));
        QVERIFY2(qAbs(time->min() - 900.75) < 15 && qAbs(time->max() - 1800.5) < 15,
                 qPrintable(QString("%1 .. %2").arg(time->min()).arg(time->max())));
        // Narrowed to a minute, the line is its raw samples, and the labels are in seconds.
        for (int notch = 0; notch < 30 && time->max() - time->min() > 60; ++notch) {
            const QPoint at = pointAt(0.5);
            QWheelEvent wheel(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton,
                              Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(viewport, &wheel);
        }
        const double width = time->max() - time->min();
        QVERIFY(width <= 60);
        const QList<QPointF> points = pointsOfLine(chart, 0);
        for (qsizetype k = 1; k < points.size(); ++k)
            QCOMPARE(points[k].x() - points[k - 1].x(), 1.0);
        QVERIFY(points.size() >= qsizetype(width));
        const QStringList labels = chart.timeLabels();
        QVERIFY(labels.size() >= 2);
        // Shift and a drag to the right move the span to earlier times.
        const double before = time->min();
        QTest::mousePress(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(0.2));
        QTest::mouseMove(viewport, pointAt(0.7));
        QTest::mouseRelease(viewport, Qt::LeftButton, Qt::ShiftModifier, pointAt(0.7));
        QVERIFY2(time->min() < before - width * 0.3,
                 qPrintable(QString("%1 -> %2").arg(before).arg(time->min())));
        QCOMPARE(time->max() - time->min(), width);
        QTest::mouseDClick(viewport, Qt::LeftButton, Qt::NoModifier, pointAt(0.5));
        QCOMPARE(time->min(), 1.0);
        QCOMPARE(time->max(), 3600.0);
        // The keys: + narrows about the middle, the arrows move, - widens, Home shows all.
        chart.chartView->setFocus();
        for (int press = 0; press < 3; ++press) QTest::keyClick(chart.chartView, Qt::Key_Plus);
        const double span = 3599 * 0.8 * 0.8 * 0.8;
        QVERIFY2(qAbs((time->max() - time->min()) - span) < 2,
                 qPrintable(QString("%1 .. %2").arg(time->min()).arg(time->max())));
        QVERIFY(qAbs((time->max() + time->min()) / 2 - 1800.5) < 2);
        const double from = time->min();
        QTest::keyClick(chart.chartView, Qt::Key_Right);  // a fifth of the span later
        QVERIFY(qAbs(time->min() - (from + span / 5)) < 2);
        QTest::keyClick(chart.chartView, Qt::Key_Left);
        QTest::keyClick(chart.chartView, Qt::Key_Left);
        QVERIFY(qAbs(time->min() - (from - span / 5)) < 2);
        QTest::keyClick(chart.chartView, Qt::Key_Minus);
        QVERIFY(qAbs((time->max() - time->min()) - span * 1.25) < 2);
        QTest::keyClick(chart.chartView, Qt::Key_Home);
        QCOMPARE(time->min(), 1.0);
        QCOMPARE(time->max(), 3600.0);
    }

    // The pointer moved to `at` with no button down.
    static void moveOver(QWidget* widget, QPoint at) {
        QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(widget->mapToGlobal(at)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(widget, &move);
    }

    // Over a panel the read-out snaps to the nearest sample and gives every line shown there,
    // the line under the pointer first; it goes when the pointer leaves.
    void theReadOutNamesTheLineUnderThePointer() {
        Form1 chart;
        chart.resize(1000, 700);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QString error;
        QVERIFY2(chart.openRecord(twoInstancesTable(), error), qPrintable(error));
        QWidget* viewport = chart.chartView;
        QVERIFY(!chart.chartView->scene().cursor);
        struct Case {
            ChartView::Panel panel;
            double value;
            const char* first;
        };
        // At half way (30.5 s) [2] holds 130.5 MiB, [1] 10 MiB; threads 8 and 2.
        for (const Case& c : {Case{ChartView::MemoryPanel, 125, "w [2] 内存使用"},
                              Case{ChartView::MemoryPanel, 12, "w [1] 内存使用"},
                              Case{ChartView::ThreadPanel, 7.5, "w [2] 线程计数"},
                              Case{ChartView::ThreadPanel, 2.5, "w [1] 线程计数"}}) {
            moveOver(viewport, pointOn(chart, c.panel, 0.5, c.value));
            QVERIFY(chart.chartView->scene().cursor);
            const auto& out = chart.readOut();
            QVERIFY(out);
            QVERIFY2(out->seconds == 30 || out->seconds == 31, qPrintable(QString::number(out->seconds)));
            QCOMPARE(out->entries.size(), std::size_t(4));
            QCOMPARE(chart.lineLabel(out->entries.front().line), QString::fromUtf8(c.first));
            // Every line in the box, the time as elapsed and as the clock read it.
            const QString text = readOutText(chart);
            for (const char* name : {"w [1] 内存使用", "w [2] 内存使用", "w [1] 线程计数"})
                QVERIFY2(text.contains(QString::fromUtf8(name)), qPrintable(text));
            const QString clock = QString::fromStdString(
                monitor::clockTimeAt(std::time_t(kTableStart + qint64(out->seconds))).substr(11, 8));
            QVERIFY2(text.contains(clock), qPrintable(text));
            // The line under the pointer is bold in the box, and the cursor stands at the time.
            const monitor::PlotReadOutBox box = chart.chartView->readOutBox();
            QVERIFY(box.rows.front().bold);
            QVERIFY(!box.rows.back().bold);
            QCOMPARE(chart.chartView->scene().cursor->x,
                     chart.chartView->scene().xOf(out->seconds));
        }
        // A line hidden in the list is not read out.
        chart.lineList->lineModel()->setLineHidden(0, true);  // w [1] 内存使用
        moveOver(viewport, pointOn(chart, ChartView::MemoryPanel, 0.5, 12));
        QVERIFY(chart.readOut().has_value());
        QCOMPARE(chart.readOut()->entries.size(), std::size_t(3));
        QVERIFY(!readOutText(chart).contains(QString::fromUtf8("w [1] 内存使用")));
        // Outside every plot, and when the pointer leaves, it goes.
        moveOver(viewport, QPoint(2, 2));
        QVERIFY(!chart.readOut());
        moveOver(viewport, pointOn(chart, ChartView::MemoryPanel, 0.5, 12));
        QVERIFY(chart.readOut());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(viewport, &leave);
        QVERIFY(!chart.chartView->scene().cursor);
        QVERIFY(!chart.readOut());
    }

    // The memory axis on a log scale holds lines far apart: both lie inside its powers of ten.
    void theLogScaleTakesTheMemoryLines() {
        Form1 chart;
        chart.show();
        QString error;
        QVERIFY2(chart.openRecord(twoInstancesTable(), error), qPrintable(error));
        QVERIFY(!chart.chkLogScale->isChecked());
        chart.chkLogScale->setChecked(true);
        {
            const PlotScene& scene = chart.chartView->scene();
            const PlotPanel* memory = panelOf(scene, PlotPanelKind::Memory);
            const PlotPanel* threads = panelOf(scene, PlotPanelKind::Threads);
            QVERIFY(memory && threads);
            QVERIFY(memory->log && !threads->log);
            QCOMPARE(memory->min, 10.0);
            QCOMPARE(memory->max, 1000.0);
            QCOMPARE(QString::fromStdString(memory->axisTitle), QString::fromUtf8("内存 (MiB，对数)"));
            // Both memory lines lie inside the plot, labelled at the powers of ten.
            QCOMPARE(scene.strokes[0].size(), std::size_t(2));
            for (const monitor::PlotStroke& stroke : scene.strokes[0])
                for (const monitor::PlotPoint& at : stroke.points)
                    QVERIFY(at.y >= memory->plot.top && at.y <= memory->plot.bottom());
            QStringList labels;
            for (const monitor::PlotLabel& label : memory->valueLabels)
                labels << QString::fromStdString(label.text);
            QCOMPARE(labels, QStringList({"10", "100", "1000"}));
            QVERIFY(!memory->minorGrid.empty());
        }
        chart.chkLogScale->setChecked(false);
        QVERIFY(!panelOf(chart.chartView->scene(), PlotPanelKind::Memory)->log);
    }

    // Where the start is known the axis can read clock time, at round times of the clock.
    void theTimeAxisReadsTheClockWhereTheStartIsKnown() {
        Form1 chart;
        chart.resize(1000, 600);
        chart.show();
        QString error;
        QVERIFY2(chart.openRecord(file("plain.csv", QString::fromUtf8("时间,z(内存使用),\r1,5,\r2,6,\r")
                                                         .toUtf8()),
                                  error),
                 qPrintable(error));
        // A record alone does not tell when it began.
        QVERIFY(!chart.chkClock->isEnabled());
        QVERIFY2(chart.openRecord(twoInstancesTable(600), error), qPrintable(error));
        QVERIFY(chart.chkClock->isEnabled());
        chart.chkClock->setChecked(true);
        const QStringList labels = chart.timeLabels();
        QVERIFY2(labels.size() >= 2, qPrintable(labels.join(' ')));
        for (const QString& label : labels) {
            QVERIFY2(QTime::fromString(label, "HH:mm:ss").isValid(), qPrintable(label));
            QCOMPARE(label.mid(6, 2), QString("00"));  // whole minutes of a 10-minute span
        }
        // Inside the span, each at the clock time of some elapsed second of it.
        std::vector<int> at;
        for (const QString& label : labels) {
            for (int t = 1; t <= 600; ++t)
                if (QString::fromStdString(monitor::clockTimeAt(std::time_t(kTableStart + t)))
                        .mid(11, 8) == label)
                    at.push_back(t);
        }
        QCOMPARE(at.size(), std::size_t(labels.size()));
        QVERIFY(std::is_sorted(at.begin(), at.end()));
        chart.chkClock->setChecked(false);
        for (const QString& label : chart.timeLabels())
            QVERIFY2(QTime::fromString(label, "H:mm:ss").isValid() && label.endsWith(":00"),
                     qPrintable(label));
    }

    // "最近 5 分钟" shows the last five minutes and follows the rows; "显示全部" shows all.
    void theLastMinutesFollowTheRecording() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 3);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        QVERIFY(chart);
        chart->cmbSpan->setCurrentIndex(chart->cmbSpan->findText(QString::fromUtf8("最近 5 分钟")));
        // 15 s recorded: all of it.
        QCOMPARE(chart->visibleSpan(), std::pair(5.0, 15.0));
        for (int i = 0; i < 70; ++i) m.form->Timer1_Timer();
        QCOMPARE(chart->visibleSpan(), std::pair(365.0 - 300, 365.0));
        m.form->Timer1_Timer();
        QCOMPARE(chart->visibleSpan(), std::pair(370.0 - 300, 370.0));
        chart->btnSeeAll->click();
        QCOMPARE(chart->cmbSpan->currentText(), QString::fromUtf8("全部"));
        QCOMPARE(chart->visibleSpan(), std::pair(5.0, 370.0));
    }

    // Slow growth far from zero: "从零开始" (the default) keeps 0 on the axis; unticked, the
    // axis fits the values, so the growth shows.
    void unTickingFromZeroFitsTheAxisToTheValues() {
        QByteArray bytes = QString::fromUtf8("时间,s(内存使用),\r").toUtf8();
        for (int t = 1; t <= 100; ++t)
            bytes += QByteArray::number(t) + ',' + QByteArray::number(102400 + 100 * t) + ",\r";
        Form1 chart;
        chart.show();
        QString error;
        QVERIFY2(chart.openRecord(file("slow.csv", bytes), error), qPrintable(error));
        QCOMPARE(chart.chkFromZero->text(), QString::fromUtf8("从零开始"));
        QVERIFY(chart.chkFromZero->isChecked());
        const auto memory = [&] { return *panelOf(chart.chartView->scene(), PlotPanelKind::Memory); };
        QCOMPARE(memory().min, 0.0);
        chart.chkFromZero->setChecked(false);
        // 100.1 to 109.8 MiB: the axis begins near the least.
        QVERIFY2(memory().min >= 95 && memory().min <= 100.1 && memory().max >= 109.8 &&
                     memory().max <= 115,
                 qPrintable(QString("%1 .. %2").arg(memory().min).arg(memory().max)));
        chart.chkFromZero->setChecked(true);
        QCOMPARE(memory().min, 0.0);
    }

    void aFileThatIsNoRecordLeavesTheChartAsItWas_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        QTest::newRow("empty") << QByteArray() << QString::fromUtf8("文件是空的");
        QTest::newRow("picture") << QByteArray("\x89PNG\r\n\x1a\n", 8)
                                 << QString::fromUtf8("不是以“时间,”开头");
        QTest::newRow("bad row") << QString::fromUtf8("时间,a(内存使用),\r5,x,\r").toUtf8()
                                 << QString::fromUtf8("第 2 行");
        // Lines a chart would draw for minutes: 601 instances in one row, and one instance that
        // comes and goes at every row.
        const QByteArray header = QString::fromUtf8("时间,a(内存使用),\r").toUtf8();
        QTest::newRow("601 instances") << header + "5," + QByteArray("1,").repeated(601) + "\r"
                                       << QString::fromUtf8("“a”有 601 条线，图表最多画 600 条");
        QByteArray comesAndGoes = header;
        for (int t = 1; t <= 1202; ++t)
            comesAndGoes += QByteArray::number(t) + (t % 2 ? ",1,\r" : ",1,2,\r");
        QTest::newRow("comes and goes")
            << comesAndGoes << QString::fromUtf8("“a”有 602 条线，图表最多画 600 条");
    }

    void aFileThatIsNoRecordLeavesTheChartAsItWas() {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("worked.csv", kWorkedExample), error));
        QStringList messages;
        chart.showMessage = [&](const QString& text) { messages << text; };
        const QString bad = file("bad.csv", bytes);
        chart.askRecordFile = [&] { return bad; };
        chart.btnOpen->click();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(bad) && messages[0].contains(reason) &&
                     messages[0].startsWith(QString::fromUtf8("无法打开记录文件")),
                 qPrintable(messages[0]));
        QCOMPARE(comboItems(chart.cmbProcess), QStringList({"a.exe", "b.exe"}));
        QCOMPARE(names(chart),
                 QStringList({"a.exe #1 内存使用", "a.exe #1 线程计数"}));
        // A cancelled dialog opens nothing and says nothing.
        chart.askRecordFile = [] { return QString(); };
        chart.btnOpen->click();
        QCOMPARE(messages.size(), 1);
    }

    void hoveringAPointShowsItsTimeAndValue() {
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("worked.csv", kWorkedExample), error));
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QCOMPARE(chart.pointText(0, 12.0),
                 QString::fromUtf8("a.exe #1 内存使用\n时间：0:00:10\n内存使用：0.3 MiB"));
        QCOMPARE(chart.pointText(1, 17.0),
                 QString::fromUtf8("a.exe #1 线程计数\n时间：0:00:20\n线程计数：8"));
        // The pointer on the thread line near its last sample: the hover names it.
        const auto hover = [&](QPoint at) {
            QHelpEvent help(QEvent::ToolTip, at, chart.chartView->mapToGlobal(at));
            QApplication::sendEvent(chart.chartView, &help);
        };
        hover(pointOn(chart, ChartView::ThreadPanel, 0.7, 8));
        QTRY_COMPARE(QToolTip::text(),
                     QString::fromUtf8("a.exe #1 线程计数\n时间：0:00:20\n线程计数：8"));
        // Far from any line, none.
        hover(pointOn(chart, ChartView::ThreadPanel, 0.7, 0.2));
        QTRY_VERIFY(!QToolTip::isVisible());
    }

    // A long record is drawn with at most two points a pixel column, for the width the plot has
    // now; the peak of the day is among them.
    void aLongRecordIsDrawnWithinThePlotsWidth() {
        QByteArray bytes = QString::fromUtf8("时间,w(内存使用),\r").toUtf8();
        for (int t = 1; t <= 20'000; ++t)
            bytes += QByteArray::number(t) + ',' +
                     QByteArray::number(t == 12'345 ? 900'000 : 1000 + t % 300) + ",\r";
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("long.csv", bytes), error));
        chart.resize(700, 500);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        auto drawn = [&] { return pointsOfLine(chart, 0); };
        auto width = [&] { return chart.chartView->scene().panels.front().plot.width; };
        QTRY_VERIFY(drawn().size() <= 2 * width() && width() > 100);
        const QList<QPointF> small = drawn();
        QVERIFY(std::any_of(small.begin(), small.end(),
                            [](QPointF p) { return p.x() == 12'345 && p.y() > 878; }));
        QCOMPARE(small.first().x(), 1.0);
        chart.resize(1400, 500);
        QTRY_VERIFY(drawn().size() > small.size());
        QVERIFY(drawn().size() <= 2 * width());
    }

    void thePictureIsAPng() {
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("worked.csv", kWorkedExample), error));
        chart.cdl.setFileName(dir.filePath("picture"));
        chart.showSaveDialog = [] { return true; };
        QStringList messages;
        chart.showMessage = [&](const QString& text) { messages << text; };
        chart.btnImage->click();
        QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0)));
        QFile png(dir.filePath("picture.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));

        // A folder that does not exist: the reason, and no file.
        chart.cdl.setFileName(dir.filePath("missing/picture.png"));
        chart.btnImage->click();
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QString::fromUtf8("文件夹不存在")), qPrintable(messages[0]));
        QVERIFY(!QFile::exists(dir.filePath("missing")));
    }

    // However the record is named, the picture does not take its place.
    void thePictureIsNeverSavedOverTheRecordItShows() {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("own/sub")));
        const QString record = file(QStringLiteral("own/r.csv"), kWorkedExample);
        const QString link = dir.filePath(QStringLiteral("own/link.png"));
        QVERIFY(QFile::link(record, link));
        QVERIFY(::link(QFile::encodeName(record).constData(),
                       QFile::encodeName(dir.filePath(QStringLiteral("own/hard.png")))) == 0);
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(record, error));
        QStringList messages;
        chart.showMessage = [&](const QString& text) { messages << text; };
        chart.showSaveDialog = [] { return true; };
        for (const QString& target : {record, link, dir.filePath(QStringLiteral("own/hard.png")),
                                      dir.filePath(QStringLiteral("own/sub/../r.csv"))}) {
            messages.clear();
            chart.cdl.setFileName(target);
            chart.btnImage->click();
            QCOMPARE(messages.size(), 1);
            QVERIFY2(messages[0].contains(QString::fromUtf8("不能用图片覆盖记录")),
                     qPrintable(messages[0]));
            QFile kept(record);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), kWorkedExample);
        }
    }

    // The open and save dialogs start beside the record charted, not in the working folder.
    void theDialogsStartBesideTheRecord() {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("beside")));
        const QString record = file(QStringLiteral("beside/day.csv"), kWorkedExample);
        const QString folder = QFileInfo(record).absolutePath();
        QVERIFY(QDir::currentPath() != folder);
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(record, error));
        QCOMPARE(startFolderOfDialog([&] { chart.askRecordFile(); }), folder);
        QCOMPARE(startFolderOfDialog([&] { chart.showSaveDialog(); }), folder);
        // The picture is offered under the record's name.
        QCOMPARE(chart.cdl.fileName(), QDir(folder).filePath(QStringLiteral("day.png")));
    }

    // Opened from the monitor window, the dialogs start beside the recording's file.
    void theDialogsStartBesideTheRecordingsFile() {
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("recording")));
        const QString recordFile = dir.filePath(QStringLiteral("recording/rec.csv"));
        Form1 chart;
        monitor::MonitorLink link;
        link.recordFile = [&] { return recordFile; };
        chart.setMonitor(std::move(link));
        QCOMPARE(startFolderOfDialog([&] { chart.askRecordFile(); }), dir.filePath("recording"));
        chart.showSaveDialog = [] { return false; };
        chart.btnImage->click();
        QCOMPARE(QFileInfo(chart.cdl.fileName()).absolutePath(), dir.filePath("recording"));
    }

    // A header of a hundred thousand names opens in time proportional to them.
    void aRecordOfAHundredThousandNamesOpens() {
        constexpr int kNames = 100'000;
        QByteArray bytes = QString::fromUtf8("时间,").toUtf8();
        for (int i = 0; i < kNames; ++i)
            bytes += "p" + QByteArray::number(i) + QString::fromUtf8("(内存使用),").toUtf8();
        bytes += "\r5,1,\r";
        Form1 chart;
        QString error;
        QVERIFY2(chart.openRecord(file(QStringLiteral("names.csv"), bytes), error),
                 qPrintable(error));
        QCOMPARE(chart.cmbProcess->count(), kNames);
        QCOMPARE(chart.cmbProcess->itemText(kNames - 1), QStringLiteral("p99999"));
    }

    void aFullDiskLeavesNoPicture() {
        hostile::SmallTmpfs disk;
        if (!disk.mounted()) QSKIP(disk.error().c_str());
        QVERIFY(disk.leaveFree(4096));
        Form1 chart;
        QString error;
        QVERIFY(chart.openRecord(file("worked.csv", kWorkedExample), error));
        const QString path = QString::fromStdString(disk / "picture.png");
        QVERIFY(!chart.saveImage(path, error));
        QVERIFY2(error.contains(QString::fromUtf8("磁盘空间不足")), qPrintable(error));
        QCOMPARE(QDir(QString::fromStdString(disk.path())).entryList(QDir::Files), QStringList());
    }

    // Opened while the monitor window records the name: every row from the first on, then each
    // new one, without a query of its own.
    void followsARunningRecordingFromItsFirstRow() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 3);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        QVERIFY(chart);
        QVERIFY(chart->isVisible());
        QCOMPARE(chart->cmbProcess->currentText(), QString("a.exe"));
        QCOMPARE(names(*chart),
                 QStringList({"a.exe [101] 内存使用", "a.exe [101] 线程计数",
                              "a.exe [103] 内存使用", "a.exe [103] 线程计数"}));
        QCOMPARE(pointsOf(*chart, "a.exe [103] 线程计数"),
                 QList<QPointF>({{5, 4}, {10, 4}, {15, 4}}));
        const int connects = m.query->connects;

        m.query->table[1].figures[monitor::Metric::Threads] = 9;
        m.form->Timer1_Timer();
        QCOMPARE(pointsOf(*chart, "a.exe [101] 线程计数").last(), QPointF(20, 9));
        // One instance ends, another starts: the first line stays where it ended.
        m.query->table.erase(m.query->table.begin() + 3);
        m.query->add("a.exe", 50, 2);
        m.query->table.back().pid = 104;
        m.query->table.back().startTime = 9000;
        m.form->Timer1_Timer();
        QCOMPARE(pointsOf(*chart, "a.exe [103] 线程计数").last(), QPointF(20, 4));
        QCOMPARE(pointsOf(*chart, "a.exe [103] 内存使用").size(), 4);
        QCOMPARE(pointsOf(*chart, "a.exe [104] 线程计数"), QList<QPointF>({{25, 2}}));
        QCOMPARE(m.query->connects, connects + 2);  // the recording's own ticks alone
        QVERIFY(!chart->btnStart->isEnabled());
        QVERIFY(chart->btnStop->isEnabled());
    }

    void stopFreezesAndStartFollowsAgain() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 2);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        chart->btnStop->click();
        QVERIFY(chart->btnStart->isEnabled());
        m.form->Timer1_Timer();
        m.form->Timer1_Timer();
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 2);
        chart->btnStart->click();
        // The rows recorded meanwhile are there too.
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 4);
        m.form->Timer1_Timer();
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 5);
        QVERIFY(!chart->Timer1.isEnabled());  // following needs no sampling

        // A new recording of the name is followed from its own first row.
        m.form->btnStart_Click();
        QVERIFY(pointsOf(*chart, "a.exe [101] 内存使用").isEmpty());
        m.form->Timer1_Timer();
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用"), QList<QPointF>({{5, 300.0 / 1024}}));
    }

    // The verdict of a followed recording is computed when the chart opens, then again once for
    // any number of rows that come within a second.
    void aLiveVerdictFollowsTheRowsAtMostOnceASecond() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 0);
        const auto tick = [&](int rows) {
            for (int i = 0; i < rows; ++i) {
                m.query->table[1].figures[monitor::Metric::Memory] += 1024 * 1024;
                m.form->Timer1_Timer();
            }
        };
        // Five minutes of rows before the chart opens: long enough to call the climb growing.
        tick(56);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        const QStringList plain{"a.exe [101] 内存使用", "a.exe [101] 线程计数",
                                "a.exe [103] 内存使用", "a.exe [103] 线程计数"};
        QCOMPARE(names(*chart), plain);
        QTRY_COMPARE(chart->trendUpdates(), 1);
        const int opened = chart->trendUpdates();
        QElapsedTimer sinceTheBurst;
        sinceTheBurst.start();
        tick(8);
        // Eight rows in a burst: nothing is computed until the burst's second is over, then once.
        QTest::qWait(300);
        QCOMPARE(chart->trendUpdates(), opened);
        QCOMPARE(names(*chart), plain);
        QTRY_COMPARE(chart->trendUpdates(), opened + 1);
        QVERIFY2(sinceTheBurst.elapsed() >= 900,
                 qPrintable(QString::number(sinceTheBurst.elapsed())));
        QTest::qWait(300);
        QCOMPARE(chart->trendUpdates(), opened + 1);
        QStringList flagged = plain;
        flagged[0] = QString::fromUtf8("a.exe [101] 内存使用 · 持续增长 +720.0 MiB/h");
        QCOMPARE(names(*chart), flagged);
        chart->chkGrowingOnly->setChecked(true);
        QCOMPARE(visibleNames(*chart), flagged.mid(0, 1));
    }

    // Shown, the chart paints once for a row, and not at all while nothing changes.
    void aLiveRowIsPaintedOnceAndNothingElseRepaints() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 2);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        QVERIFY(QTest::qWaitForWindowExposed(chart));
        QTRY_VERIFY(chart->chartView->paints() > 0);
        QTRY_VERIFY(!chart->trendsPending());
        QTest::qWait(100);
        const int settled = chart->chartView->paints();
        QTest::qWait(200);
        QCOMPARE(chart->chartView->paints(), settled);
        m.form->Timer1_Timer();
        QTRY_COMPARE(chart->chartView->paints(), settled + 1);
        QTest::qWait(100);
        QCOMPARE(chart->chartView->paints(), settled + 1);
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 3);
    }

    // A live row paints only the lines' new ends, not the whole plot, and what the view shows
    // after many such rows is what a whole paint of the same scene shows.
    void aLiveRowPaintsTheLinesNewEndsAsAWholePaintWould() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 2);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        QVERIFY(QTest::qWaitForWindowExposed(chart));
        int narrow = 0;
        for (int row = 0; row < 120; ++row) {
            // A saw, so that the lines' ends move up and down.
            m.query->table[1].figures[monitor::Metric::Memory] = std::uint64_t(300 + row % 17 * 40)
                                                               << 10;
            m.query->table[1].figures[monitor::Metric::Threads] = std::uint32_t(7 + row % 3);
            m.form->Timer1_Timer();
            const QRect update = chart->chartView->lastRowUpdate();
            QVERIFY(!update.isEmpty());
            narrow += update.width() < chart->chartView->width() / 4;
        }
        // The axis moves a step at a time: between its steps a row repaints a strip.
        QVERIFY2(narrow > 80, qPrintable(QString::number(narrow)));
        QCoreApplication::processEvents();
        const QImage shown = chart->chartView->grab().toImage().convertToFormat(QImage::Format_RGB32);
        QImage whole(shown.size(), QImage::Format_RGB32);
        whole.setDevicePixelRatio(shown.devicePixelRatio());
        {
            QPainter painter(&whole);
            chart->chartView->render(&painter, QRectF(QPointF(0, 0), chart->chartView->size()));
        }
        QCOMPARE(whole.size(), shown.size());
        int differ = 0;
        for (int y = 0; y < shown.height(); ++y)
            for (int x = 0; x < shown.width(); ++x) differ += shown.pixel(x, y) != whole.pixel(x, y);
        // Smoothing may round a pixel differently where a part was painted on; no more.
        QVERIFY2(differ <= shown.width() * shown.height() / 2000, qPrintable(QString::number(differ)));
        QVERIFY(pointsOf(*chart, "a.exe [101] 内存使用").size() > 100);
    }

    // A closed chart draws nothing while rows come; shown again, it draws them.
    void aClosedChartDrawsTheRowsItMissedWhenShownAgain() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 1);
        m.form->btnChart->click();
        Form1* chart = m.chart();
        QVERIFY(QTest::qWaitForWindowExposed(chart));
        QTRY_VERIFY(chart->chartView->paints() > 0);
        chart->close();
        const int paints = chart->chartView->paints();
        m.form->Timer1_Timer();
        m.form->Timer1_Timer();
        QTest::qWait(50);
        QCOMPARE(chart->chartView->paints(), paints);
        m.form->btnChart->click();
        QTRY_VERIFY(chart->chartView->paints() > paints);
        QTRY_COMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 3);
    }

    void aNameNotRecordedIsSampledEverySecondUntilStop() {
        Monitor m;
        m.record(dir.filePath("r.csv"), "a.exe", 1);
        // A double-click on the chosen name opens the chart on it; the chart's box offers the
        // running processes too.
        QListWidget* chosen = m.form->lstProcessResult;
        emit chosen->itemDoubleClicked(chosen->item(0));
        Form1* chart = m.chart();
        QVERIFY(chart);
        QCOMPARE(chart->cmbProcess->currentText(), QString("a.exe"));
        QCOMPARE(comboItems(chart->cmbProcess), QStringList({"a.exe", "init", "b.exe"}));
        // b.exe, a running process the recording does not hold, is sampled from the moment it
        // is picked, every second.
        const int connects = m.query->connects;
        choose(*chart, "b.exe");
        QCOMPARE(chart->cmbProcess->currentText(), QString("b.exe"));
        QCOMPARE(chart->Timer1.interval(), 1000);
        QVERIFY(chart->Timer1.isEnabled());
        // The ticks are the test's own from here.
        chart->Timer1.setEnabled(false);
        chart->Timer1_Timer();
        m.query->table[2].figures[monitor::Metric::Memory] = 2 * 1024 * 1024;
        chart->Timer1_Timer();
        QCOMPARE(m.query->connects, connects + 3);
        QCOMPARE(pointsOf(*chart, "b.exe [102] 内存使用"),
                 QList<QPointF>({{0, 20.0 / 1024}, {1, 20.0 / 1024}, {2, 2}}));
        QCOMPARE(pointsOf(*chart, "b.exe [102] 内存高峰").size(), 3);
        chart->btnStop->click();
        QVERIFY(chart->btnStart->isEnabled());
        chart->Timer1_Timer();
        QCOMPARE(m.query->connects, connects + 3);
        QCOMPARE(pointsOf(*chart, "b.exe [102] 内存使用").size(), 3);

        // The recorded name, chosen in the list, is followed at once.
        choose(*chart, "a.exe");
        QCOMPARE(pointsOf(*chart, "a.exe [101] 内存使用").size(), 1);
        QVERIFY(chart->btnStop->isEnabled());
    }

    // "开始" after "停止" starts new lines: the verdicts of the lines before are not theirs.
    void sampledAgainTheNewLinesDoNotTakeTheOldVerdicts() {
        Monitor m;
        Form1* chart = m.sampling("b.exe");
        QVERIFY(chart);
        // Five minutes and a second of samples: long enough to call a climb growing.
        for (int row = 0; row < 301; ++row) {
            m.query->table[2].figures[monitor::Metric::Memory] += 1024 * 1024;
            chart->Timer1_Timer();
        }
        const QString growing = QString::fromUtf8("b.exe [102] 内存使用 · 持续增长 +3600.0 MiB/h");
        QTRY_COMPARE(names(*chart).value(0), growing);
        chart->btnStop->click();

        // Another process of the name, which holds still, and only growth shown.
        m.query->table[2].pid = 202;
        chart->chkGrowingOnly->setChecked(true);
        chart->btnStart->click();
        chart->Timer1.setEnabled(false);
        chart->Timer1_Timer();
        const QStringList fresh{QString::fromUtf8("b.exe [202] 内存使用"),
                                QString::fromUtf8("b.exe [202] 内存高峰"),
                                QString::fromUtf8("b.exe [202] 线程计数")};
        QCOMPARE(names(*chart), fresh);
        QCOMPARE(visibleNames(*chart), QStringList());
        // A verdict of the old lines that was on its way does not come later either.
        QTest::qWait(200);
        QCOMPARE(names(*chart), fresh);
    }

    // A name whose instances come and go at every tick draws its first 600 lines, and says so.
    void aLiveNameOfTooManyLinesDrawsTheFirstAndSaysSo() {
        Monitor m;
        Form1* chart = m.sampling("b.exe");
        QVERIFY(chart);
        // Three metrics a process: 102, sampled at "开始", and 199 more are 600 lines.
        for (int pid = 1001; pid < 1200; ++pid) {
            m.query->table[2].pid = pid;
            chart->Timer1_Timer();
        }
        QCOMPARE(chart->lineNames().size(), 600);
        QVERIFY(chart->chartView->title().isEmpty());
        m.query->table[2].pid = 1200;
        chart->Timer1_Timer();
        QCOMPARE(chart->lineNames().size(), 600);
        QCOMPARE(chart->chartView->title(), QString::fromUtf8("线太多：只画出前 600 条"));
        QCOMPARE(names(*chart).last(), QString::fromUtf8("b.exe [1199] 线程计数"));
    }

    void theChartClosesWithTheMonitorWindow() {
        Monitor m;
        m.choose("a.exe");
        m.form->btnChart->click();
        QVERIFY(m.chart()->isVisible());
        QVERIFY(m.form->close());
        QVERIFY(!m.chart()->isVisible());
    }
};

QTEST_MAIN(ChartWindowTest)
#include "chart_window_qtest.moc"
