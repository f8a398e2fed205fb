#include <QAbstractItemModel>
#include <QCheckBox>
#include <QFile>
#include <QHeaderView>
#include <QPen>
#include <QScrollBar>
#include <QSet>
#include <QSettings>
#include <QSignalSpy>
#include <QSplitter>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <functional>

#include "gui/chart_line_list.h"
#include "gui/chart_window.h"
#include "monitor/line_list.h"

using monitor::ChartLineList;
using monitor::ChartView;
using monitor::Form1;
using monitor::LineColumn;
using monitor::PlotScene;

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
    return chart.shownLineNames();
}

// The lines' strokes as the view paints them, every panel's.
std::vector<monitor::PlotStroke> strokesOf(Form1& chart) {
    std::vector<monitor::PlotStroke> all;
    for (const auto& panel : chart.chartView->scene().strokes)
        all.insert(all.end(), panel.begin(), panel.end());
    return all;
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
        QCOMPARE(chart.lineList->model()->rowCount(), chart.lineNames().size());
        QCOMPARE(chart.lineList->model()->headerData(int(LineColumn::Slope), Qt::Horizontal),
                 QVariant(QString::fromUtf8("斜率")));
        // Each line is drawn in the look its row's swatch shows, told apart from its neighbours.
        const std::vector<monitor::PlotStroke> strokes = strokesOf(chart);
        QCOMPARE(qsizetype(strokes.size()), chart.lineNames().size());
        for (const monitor::PlotStroke& stroke : strokes) {
            const QPen pen = ChartView::strokePen(stroke.style, stroke.width);
            QCOMPARE(pen, monitor::linePen(stroke.line, stroke.width));
            // A pixel wide whatever the scale, which the painter draws fast, dashes and all.
            QVERIFY(pen.isCosmetic() && pen.widthF() >= 1);
        }
        QVERIFY(strokes[0].style != strokes[1].style);
        QString error;
        QVERIFY2(chart.saveImage(dir.filePath("three.png"), error), qPrintable(error));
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
        // The lines keep their order and names whatever the list's.
        QCOMPARE(chart.lineNames().at(0).left(9), QString("svc [100]"));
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
        for (const monitor::PlotStroke& stroke : strokesOf(chart)) QVERIFY(stroke.line != 4);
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
        QVERIFY2(chart.chartView->title().contains(QString::fromUtf8("都已隐藏")),
                 qPrintable(chart.chartView->title()));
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
            double width = 0;
            for (const monitor::PlotStroke& stroke : strokesOf(chart))
                if (stroke.width > width + 0.5) {
                    width = stroke.width;
                    at = qsizetype(stroke.line);
                }
            return at;
        };
        const auto widthOf = [&](std::size_t line) {
            for (const monitor::PlotStroke& stroke : strokesOf(chart))
                if (stroke.line == line) return stroke.width;
            return 0.0;
        };
        const double normal = widthOf(0);
        // Row 1 is line 4 (svc [102] 内存使用).
        click(1);
        QCOMPARE(widest(), qsizetype(4));
        QVERIFY(widthOf(4) > normal);
        // Drawn over the others of its panel, in its own look.
        const PlotScene& scene = chart.chartView->scene();
        bool last = false;
        for (const auto& panel : scene.strokes)
            if (!panel.empty() && panel.back().line == 4) last = true;
        QVERIFY(last);
        QCOMPARE(ChartView::strokePen(monitor::lineStyle(4), 1).color(),
                 monitor::linePen(4, 1).color());
        // Another row: the first goes back to its width.
        click(0);
        QCOMPARE(widest(), qsizetype(0));
        QCOMPARE(widthOf(4), normal);
        QCOMPARE(chart.lineNames().size(), 6);
    }

    // A row that changes figures but not the order tells of the cells that changed, each on
    // its own, and moves no row; one that changes the order sorts the rows again, the
    // selection kept on its line.
    void aRowUpdatesTheCellsItChangedAndSortsOnlyWhenTheOrderChanges() {
        monitor::LineListModel model;
        const auto rowsOf = [](double lastOfOne, double slopeOfTwo) {
            std::vector<monitor::LineRow> rows(3);
            for (std::size_t i = 0; i < rows.size(); ++i) {
                rows[i].line = i;
                rows[i].label = "svc [" + std::to_string(100 + i) + "]";
                rows[i].first = rows[i].min = rows[i].max = rows[i].last = double(10 * (i + 1));
                rows[i].slopePerHour = double(i);
                rows[i].verdict = monitor::Verdict::Steady;
            }
            rows[1].last = lastOfOne;
            rows[1].max = std::max(rows[1].max, lastOfOne);
            rows[2].slopePerHour = slopeOfTwo;
            return rows;
        };
        model.setRows(rowsOf(20, 2), true);
        // The worst grower first: 2, 1, 0.
        QCOMPARE(model.lineAt(0), std::size_t(2));
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy moved(&model, &QAbstractItemModel::layoutChanged);
        QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
        // Line 1 grows: its last and its greatest change, nothing else.
        model.setRows(rowsOf(25, 2), false);
        QCOMPARE(moved.size(), 0);
        QCOMPARE(reset.size(), 0);
        QSet<int> cells;
        for (const QList<QVariant>& signal : changed) {
            const QModelIndex from = signal.at(0).toModelIndex();
            QCOMPARE(from, signal.at(1).toModelIndex());
            QCOMPARE(from.row(), model.rowOf(1));
            cells.insert(from.column());
        }
        QCOMPARE(cells, QSet<int>({int(LineColumn::Max), int(LineColumn::Last)}));
        QCOMPARE(cell(&model, model.rowOf(1), LineColumn::Last), QString("25.0 MiB"));
        // The same figures again: nothing at all.
        changed.clear();
        model.setRows(rowsOf(25, 2), false);
        QCOMPARE(changed.size(), 0);
        // Line 2's slope falls below line 0's: the rows are sorted again.
        model.setRows(rowsOf(25, -1), false);
        QCOMPARE(moved.size(), 1);
        QCOMPARE(model.lineAt(0), std::size_t(1));
        QCOMPARE(model.lineAt(2), std::size_t(2));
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
        QCOMPARE(chart.lineNames().size(), 2 * kInstances);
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
        const std::size_t lastLine = chart.lineList->lineModel()->lineAt(model->rowCount() - 1);
        QCOMPARE(chart.chartView->highlighted(), std::optional(lastLine));
        double picked = 0;
        double other = 0;
        for (const monitor::PlotStroke& stroke : strokesOf(chart))
            (stroke.line == lastLine ? picked : other) = stroke.width;
        QVERIFY(picked > other && other > 0);
        // No widget per row: the list's only children are its own parts.
        QVERIFY(chart.lineList->findChildren<QWidget*>().size() < 20);
    }
};

QTEST_MAIN(ChartLineListTest)
#include "chart_line_list_qtest.moc"
