#include <QAbstractItemModel>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QLegend>
#include <QLineSeries>
#include <QPen>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include "gui/chart_line_list.h"
#include "gui/chart_window.h"
#include "monitor/line_list.h"

using monitor::ChartLineList;
using monitor::Form1;
using monitor::LineColumn;

namespace {

// A table as the save writes it: per instance of svc a memory column in KiB and a thread
// column, `rows` rows 30 s apart, the figures of instance k at row t from `memory` and `threads`.
QByteArray table(int instances, int rows, const std::function<int(int, int)>& memory,
                 const std::function<int(int, int)>& threads) {
    QByteArray bytes = "\xEF\xBB\xBF" + QString::fromUtf8("经过秒数,时刻").toUtf8();
    for (int k = 0; k < instances; ++k)
        bytes +=
            QString::fromUtf8(",svc [%1] 内存使用 (KiB),svc [%1] 线程计数").arg(100 + k).toUtf8();
    bytes += "\r\n";
    for (int t = 1; t <= rows; ++t) {
        bytes += QByteArray::number(30 * t) + ",2026-12-25T10:00:00+00:00";
        for (int k = 0; k < instances; ++k)
            bytes +=
                ',' + QByteArray::number(memory(k, t)) + ',' + QByteArray::number(threads(k, t));
        bytes += "\r\n";
    }
    return bytes;
}

// Twelve rows of three instances: 100 climbs 1 MiB a row, 101 holds, 102 climbs slowly;
// their threads hold at 3, 4 and 5.
QByteArray threeInstances() {
    return table(
        3, 12, [](int k, int t) { return k == 0   ? 1024 * t
                                         : k == 1 ? 2048
                                                  : 10'240 + 200 * t; },
        [](int k, int) { return 3 + k; });
}

QString cell(const QAbstractItemModel* model, int row, LineColumn column) {
    return model->index(row, int(column)).data().toString();
}

QStringList columnTexts(const QAbstractItemModel* model, LineColumn column) {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r) out << cell(model, r, column);
    return out;
}

QStringList rowNames(const QAbstractItemModel* model) {
    QStringList out;
    for (int r = 0; r < model->rowCount(); ++r)
        out << cell(model, r, LineColumn::Line) + ' ' + cell(model, r, LineColumn::Metric);
    return out;
}

QStringList visibleNames(const Form1& chart) {
    QStringList out;
    for (const QLineSeries* s : chart.lineSeries())
        if (s->isVisible()) out << s->name();
    return out;
}

void clickHeader(ChartLineList* list, LineColumn column) {
    QHeaderView* header = list->horizontalHeader();
    const int x =
        header->sectionViewportPosition(int(column)) + header->sectionSize(int(column)) / 2;
    QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier,
                      QPoint(x, header->height() / 2));
}

}  // namespace

class ChartLineListTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(path));
        return path;
    }

    // A chart of the three instances, shown, with their verdicts in.
    void open(Form1& chart) {
        chart.resize(1200, 600);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QString error;
        QVERIFY2(chart.openRecord(file("three.instances.csv", threeInstances()), error),
                 qPrintable(error));
        QTRY_VERIFY(!chart.trendsPending() &&
                    !cell(chart.lineList->model(), 0, LineColumn::Verdict).isEmpty());
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("XDG_STATE_HOME", dir.filePath("state").toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("config"));
    }

    void theListStandsBesideThePlotAndNamesWhatTheLegendDidNot() {
        Form1 chart;
        open(chart);
        auto* splitter = qobject_cast<QSplitter*>(chart.chartView->parentWidget());
        QVERIFY(splitter);
        QCOMPARE(splitter->orientation(), Qt::Horizontal);
        QCOMPARE(splitter->indexOf(chart.chartView), 0);
        QCOMPARE(splitter->indexOf(chart.lineList), 1);
        QVERIFY(chart.chartView->width() > chart.lineList->width());
        QVERIFY(!chart.chartView->chart()->legend()->isVisible());
        QCOMPARE(chart.lineList->model()->rowCount(), chart.lineSeries().size());
        QCOMPARE(chart.lineList->model()->headerData(int(LineColumn::Slope), Qt::Horizontal),
                 QVariant(QString::fromUtf8("斜率")));
        // Each series is drawn in its line's look, told apart from its neighbours.
        for (qsizetype i = 0; i < chart.lineSeries().size(); ++i) {
            const QPen pen = chart.lineSeries()[i]->pen();
            QCOMPARE(pen, monitor::linePen(std::size_t(i), pen.widthF()));
            // A pixel wide whatever the scale, which the painter draws fast, dashes and all.
            QVERIFY(pen.isCosmetic() && pen.widthF() >= 1);
        }
        QVERIFY(chart.lineSeries()[0]->pen().color() != chart.lineSeries()[1]->pen().color());
        // The picture has no list beside it: its legend names the lines, and goes again.
        QString error;
        QVERIFY2(chart.saveImage(dir.filePath("three.png"), error), qPrintable(error));
        QVERIFY(!chart.chartView->chart()->legend()->isVisible());
        QVERIFY(chart.lineList->isVisible());
    }

    void theRowsGiveFiguresAndVerdictsWorstGrowerFirst() {
        Form1 chart;
        open(chart);
        const QAbstractItemModel* model = chart.lineList->model();
        QCOMPARE(model->rowCount(), 6);
        QCOMPARE(rowNames(model).first(), QString::fromUtf8("svc [100] 内存使用"));
        QCOMPARE(cell(model, 0, LineColumn::First), QString("1.0 MiB"));
        QCOMPARE(cell(model, 0, LineColumn::Min), QString("1.0 MiB"));
        QCOMPARE(cell(model, 0, LineColumn::Max), QString("12.0 MiB"));
        QCOMPARE(cell(model, 0, LineColumn::Last), QString("12.0 MiB"));
        QCOMPARE(cell(model, 0, LineColumn::Slope), QString("+120.0 MiB/h"));
        QCOMPARE(cell(model, 0, LineColumn::Verdict), QString::fromUtf8("持续增长"));
        QCOMPARE(rowNames(model).at(1), QString::fromUtf8("svc [102] 内存使用"));
        // Then by slope down to the steady lines; equal slopes keep the lines' order.
        QCOMPARE(rowNames(model).mid(2), QStringList({QString::fromUtf8("svc [100] 线程计数"),
                                                      QString::fromUtf8("svc [101] 内存使用"),
                                                      QString::fromUtf8("svc [101] 线程计数"),
                                                      QString::fromUtf8("svc [102] 线程计数")}));
        QCOMPARE(cell(model, 2, LineColumn::First), QString("3"));
        QCOMPARE(cell(model, 2, LineColumn::Slope), QString::fromUtf8("+0.0 线程/h"));
        QCOMPARE(cell(model, 2, LineColumn::Verdict), QString::fromUtf8("平稳"));
        // A swatch in the line's look and a tick beside every name.
        for (int r = 0; r < model->rowCount(); ++r) {
            const QModelIndex at = model->index(r, int(LineColumn::Line));
            QVERIFY(!at.data(Qt::DecorationRole).value<QIcon>().isNull());
            QCOMPARE(at.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Checked);
        }
    }

    void clickingAHeadingSortsByItAndAgainTheOtherWay() {
        Form1 chart;
        open(chart);
        const QAbstractItemModel* model = chart.lineList->model();
        clickHeader(chart.lineList, LineColumn::Max);
        QCOMPARE(chart.lineList->horizontalHeader()->sortIndicatorSection(), int(LineColumn::Max));
        const Qt::SortOrder first = chart.lineList->horizontalHeader()->sortIndicatorOrder();
        const QStringList ascending{"2.0 MiB", "3", "4", "5", "12.0 MiB", "12.3 MiB"};
        QStringList reversed = ascending;
        std::reverse(reversed.begin(), reversed.end());
        QCOMPARE(columnTexts(model, LineColumn::Max),
                 first == Qt::AscendingOrder ? ascending : reversed);
        clickHeader(chart.lineList, LineColumn::Max);
        QCOMPARE(columnTexts(model, LineColumn::Max),
                 first == Qt::AscendingOrder ? reversed : ascending);

        clickHeader(chart.lineList, LineColumn::Line);
        if (chart.lineList->horizontalHeader()->sortIndicatorOrder() != Qt::AscendingOrder)
            clickHeader(chart.lineList, LineColumn::Line);
        QCOMPARE(rowNames(model).first(), QString::fromUtf8("svc [100] 内存使用"));
        QCOMPARE(rowNames(model).last(), QString::fromUtf8("svc [102] 线程计数"));
        // The series keep their order and names whatever the list's.
        QCOMPARE(chart.lineSeries().at(0)->name().left(9), QString("svc [100]"));
    }

    void untickingARowHidesItsLineAndTickingShowsItAgain() {
        Form1 chart;
        open(chart);
        QAbstractItemModel* model = chart.lineList->model();
        const QStringList all = visibleNames(chart);
        QCOMPARE(all.size(), 6);
        // The second row is svc [102]'s memory, the plot's fifth line.
        const QModelIndex tick = model->index(1, int(LineColumn::Line));
        QVERIFY(model->setData(tick, Qt::Unchecked, Qt::CheckStateRole));
        QCOMPARE(tick.data(Qt::CheckStateRole).value<Qt::CheckState>(), Qt::Unchecked);
        QStringList without = all;
        without.removeAt(4);
        QCOMPARE(visibleNames(chart), without);
        QVERIFY(!chart.lineSeries().at(4)->isVisible());
        // A metric ticked off and on again leaves the line hidden.
        chart.chkMemory->setChecked(false);
        chart.chkMemory->setChecked(true);
        QCOMPARE(visibleNames(chart), without);
        // Sorted another way, the tick stays with its line.
        clickHeader(chart.lineList, LineColumn::Line);
        const int row = chart.lineList->lineModel()->rowOf(4);
        QCOMPARE(model->index(row, 0).data(Qt::CheckStateRole).value<Qt::CheckState>(),
                 Qt::Unchecked);
        QVERIFY(model->setData(model->index(row, 0), Qt::Checked, Qt::CheckStateRole));
        QCOMPARE(visibleNames(chart), all);

        // Every line hidden: the plot says why it is empty.
        for (int r = 0; r < model->rowCount(); ++r)
            model->setData(model->index(r, 0), Qt::Unchecked, Qt::CheckStateRole);
        QVERIFY(visibleNames(chart).isEmpty());
        QVERIFY2(chart.chartView->chart()->title().contains(QString::fromUtf8("都已隐藏")),
                 qPrintable(chart.chartView->chart()->title()));
        // Another record's lines all start shown.
        QString error;
        QVERIFY(chart.openRecord(file("again.instances.csv", threeInstances()), error));
        QCOMPARE(visibleNames(chart).size(), 6);
    }

    void clickingARowPicksItsLineOutInThePlot() {
        Form1 chart;
        open(chart);
        const QAbstractItemModel* model = chart.lineList->model();
        const auto click = [&](int row) {
            const QRect cellRect =
                chart.lineList->visualRect(model->index(row, int(LineColumn::Metric)));
            QTest::mouseClick(chart.lineList->viewport(), Qt::LeftButton, Qt::NoModifier,
                              cellRect.center());
        };
        const auto widest = [&] {
            qsizetype at = -1;
            qreal width = 0;
            for (qsizetype i = 0; i < chart.lineSeries().size(); ++i)
                if (chart.lineSeries()[i]->pen().widthF() > width + 0.5) {
                    width = chart.lineSeries()[i]->pen().widthF();
                    at = i;
                }
            return at;
        };
        const qreal normal = chart.lineSeries().at(0)->pen().widthF();
        // Row 1 is line 4 (svc [102] 内存使用).
        click(1);
        QCOMPARE(widest(), qsizetype(4));
        QLineSeries* picked = chart.lineSeries().at(4);
        QVERIFY(picked->pen().widthF() > normal);
        // Drawn over the others, on the axes it had.
        QCOMPARE(chart.chartView->chart()->series().last(), picked);
        QCOMPARE(picked->attachedAxes().size(), 2);
        QCOMPARE(picked->pen().color(), monitor::linePen(4, 1).color());
        // Another row: the first goes back to its width.
        click(0);
        QCOMPARE(widest(), qsizetype(0));
        QCOMPARE(picked->pen().widthF(), normal);
        QCOMPARE(chart.lineSeries().size(), 6);
    }

    // Six hundred lines, the most a chart draws: one list that scrolls, sorted on a click.
    void sixHundredLinesLoadSortAndScroll() {
        constexpr int kInstances = 300;
        Form1 chart;
        chart.resize(1200, 600);
        chart.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chart));
        QString error;
        const QByteArray bytes = table(
            kInstances, 12, [](int k, int t) { return 1000 + k * t; },
            [](int k, int) { return 1 + k % 7; });
        QVERIFY2(chart.openRecord(file("many.instances.csv", bytes), error), qPrintable(error));
        QTRY_VERIFY(!chart.trendsPending());
        QTRY_VERIFY(!cell(chart.lineList->model(), 0, LineColumn::Slope).isEmpty());
        const QAbstractItemModel* model = chart.lineList->model();
        QCOMPARE(model->rowCount(), 2 * kInstances);
        QCOMPARE(chart.lineSeries().size(), 2 * kInstances);
        // The fastest grower first: the last instance climbs the most.
        QCOMPARE(rowNames(model).first(), QString::fromUtf8("svc [399] 内存使用"));
        clickHeader(chart.lineList, LineColumn::Line);
        if (chart.lineList->horizontalHeader()->sortIndicatorOrder() != Qt::AscendingOrder)
            clickHeader(chart.lineList, LineColumn::Line);
        QCOMPARE(rowNames(model).first(), QString::fromUtf8("svc [100] 内存使用"));
        QCOMPARE(rowNames(model).last(), QString::fromUtf8("svc [399] 线程计数"));
        // The list scrolls to its last row, which a click picks out.
        chart.lineList->scrollToBottom();
        QVERIFY(chart.lineList->verticalScrollBar()->value() > 0);
        const QRect last = chart.lineList->visualRect(
            model->index(model->rowCount() - 1, int(LineColumn::Metric)));
        QVERIFY(chart.lineList->viewport()->rect().contains(last.center()));
        QTest::mouseClick(chart.lineList->viewport(), Qt::LeftButton, Qt::NoModifier,
                          last.center());
        QVERIFY(chart.lineSeries().last()->pen().widthF() >
                chart.lineSeries().first()->pen().widthF());
        // No widget per row: the list's only children are its own parts.
        QVERIFY(chart.lineList->findChildren<QWidget*>().size() < 20);
    }
};

QTEST_MAIN(ChartLineListTest)
#include "chart_line_list_qtest.moc"
