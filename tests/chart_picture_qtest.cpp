#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QXmlStreamReader>
#include <cmath>
#include <ctime>
#include <set>
#include <utility>

#include "gui/chart_command.h"
#include "gui/chart_picture.h"
#include "gui/chart_window.h"
#include "monitor/line_list.h"
#include "tests/fake_process_query.h"
#include "tests/fixtures/hostile_disk.h"

using monitor::Form1;
using monitor::PictureSet;

namespace {

// A table as the save writes it: `instances` instances of svc, each with a memory and a thread
// line, 12 rows 10 s apart from 10:00:00 UTC on; every third instance climbs.
QByteArray table(int instances) {
    QByteArray bytes = "\xEF\xBB\xBF" + QString::fromUtf8("经过秒数,时刻").toUtf8();
    for (int k = 0; k < instances; ++k)
        bytes +=
            QString::fromUtf8(",svc [%1] 内存使用 (KiB),svc [%1] 线程计数").arg(100 + k).toUtf8();
    bytes += "\r\n";
    for (int t = 1; t <= 12; ++t) {
        bytes += QByteArray::number(10 * t) +
                 ",2026-12-25T10:00:" + QByteArray::number(10 * (t - 1)).rightJustified(2, '0') +
                 "+00:00";
        for (int k = 0; k < instances; ++k)
            bytes += ',' + QByteArray::number(1024 * (k + 1) + (k % 3 == 0 ? 512 * t : 0)) + ',' +
                     QByteArray::number(3 + k % 4);
        bytes += "\r\n";
    }
    return bytes;
}

// Two names with one instance each, and no table: the record alone, without a start time.
const QByteArray kTwoNames = QString::fromUtf8(
                                 "时间,a.exe(内存使用),a.exe(线程计数),b.exe(内存使用),\r"
                                 "5,1024,3,2048,\r10,2048,3,2048,\r")
                                 .toUtf8();

// The texts an SVG draws, in the order it draws them, run together: a text drawn in one piece
// is found whole, however the generator splits it by script.
QString svgTexts(const QByteArray& svg, QString& error) {
    QXmlStreamReader xml(svg);
    QString texts;
    while (!xml.atEnd()) {
        if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == u"text")
            texts += xml.readElementText(QXmlStreamReader::IncludeChildElements);
    }
    if (xml.hasError()) error = xml.errorString();
    return texts;
}

}  // namespace

class ChartPictureTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

    QString file(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size()) return {};
        return path;
    }

    // The chart of `bytes` written to `name`, at a size a window has.
    bool open(Form1& chart, const QString& name, const QByteArray& bytes) {
        chart.resize(1100, 640);
        chart.show();
        QString error;
        if (!chart.openRecord(file(name, bytes), error)) {
            qWarning("%s", qPrintable(error));
            return false;
        }
        return QTest::qWaitForWindowExposed(&chart);
    }

  private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("XDG_STATE_HOME", dir.filePath("state").toUtf8());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.filePath("config"));
        // Start times are told in local time.
        qputenv("TZ", "UTC");
        tzset();
    }

    void theTitleNamesTheChartWhereFromAndSince_data() {
        QTest::addColumn<QString>("fileName");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("plotSays");
        QTest::newRow("table with its start")
            << "day.instances.csv" << table(3)
            << QString::fromUtf8("svc（day.instances.csv），开始于 2026-12-25 09:59:50")
            << QString::fromUtf8("各实例分列的表格“day.instances.csv”，开始于 2026-12-25 09:59:50");
        QTest::newRow("record alone, no start")
            << "two.csv" << kTwoNames << QString::fromUtf8("a.exe（two.csv）") << QString();
    }

    void theTitleNamesTheChartWhereFromAndSince() {
        QFETCH(QString, fileName);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, title);
        QFETCH(QString, plotSays);
        Form1 chart;
        QVERIFY(open(chart, fileName, bytes));
        const PictureSet set = chart.pictureSet();
        QCOMPARE(set.title, title);
        // The title is in the picture itself, drawn as text, and so are the plot's own words.
        QString error;
        QVERIFY2(chart.saveImage(dir.filePath("titled.svg"), error), qPrintable(error));
        QFile svg(dir.filePath("titled.svg"));
        QVERIFY(svg.open(QIODevice::ReadOnly));
        const QString texts = svgTexts(svg.readAll(), error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QVERIFY2(texts.startsWith(title), qPrintable(texts.left(200)));
        QCOMPARE(chart.chartView->title().isEmpty(), plotSays.isEmpty());
        QVERIFY2(texts.contains(plotSays), qPrintable(texts.left(400)));
    }

    // A live chart says it samples, and since when.
    void aSampledChartIsTitledSo() {
        testing_support::FakeQuery query;
        query.add("a.exe", 2048, 3);
        Form1 chart;
        monitor::MonitorLink link;
        link.query = &query;
        link.names = [] { return std::vector<monitor::OfferedName>{{"a.exe", "a.exe"}}; };
        chart.setMonitor(std::move(link));
        chart.chooseName("a.exe");
        chart.btnStart_Click();
        const QString title = chart.pictureSet().title;
        QVERIFY2(title.startsWith(QString::fromUtf8("a.exe（每秒采样），开始于 20")),
                 qPrintable(title));
        chart.btnStop_Click();
    }

    // However many lines there are, each is in the list beside the plot: rows that do not fit
    // the plot's height go on in further columns, and the picture widens to hold them.
    void everyLineIsListedInColumnsAsTallAsThePlot_data() {
        QTest::addColumn<int>("instances");
        QTest::addColumn<int>("leastColumns");
        QTest::newRow("40 lines") << 20 << 2;
        QTest::newRow("600 lines") << 300 << 10;
    }

    void everyLineIsListedInColumnsAsTallAsThePlot() {
        QFETCH(int, instances);
        QFETCH(int, leastColumns);
        Form1 chart;
        QVERIFY(open(chart, QStringLiteral("many.instances.csv"), table(instances)));
        const PictureSet set = chart.pictureSet();
        const std::size_t lines = std::size_t(2 * instances);
        QCOMPARE(set.rows.size(), lines);
        const monitor::SetLayout layout = monitor::layoutSet(set);
        QCOMPARE(layout.places.size(), lines);
        std::set<std::size_t> listed;
        std::set<std::pair<int, int>> cells;
        for (std::size_t k = 0; k < layout.places.size(); ++k) {
            const monitor::ListPlace& place = layout.places[k];
            // In the list's order, each line once, each in a place of its own.
            QCOMPARE(place.line, set.rows[k].line);
            listed.insert(place.line);
            QVERIFY(cells.insert({place.column, place.row}).second);
            QVERIFY(place.row < layout.rowsPerColumn);
            // Beside the panels, never below them nor past the picture's edge.
            QVERIFY(place.rect.left() >= layout.panels.right());
            QVERIFY(place.rect.top() >= layout.panels.top());
            QVERIFY(place.rect.bottom() <= layout.panels.bottom());
            QVERIFY(place.rect.right() <= layout.size.width());
        }
        QCOMPARE(listed.size(), lines);
        QCOMPARE(*listed.rbegin(), lines - 1);
        QVERIFY2(layout.columns >= leastColumns, qPrintable(QString::number(layout.columns)));
        QCOMPARE(layout.columns, int((lines + std::size_t(layout.rowsPerColumn) - 1) /
                                     std::size_t(layout.rowsPerColumn)));
        QVERIFY(layout.size.width() >= layout.panels.width() + layout.columns * 100);

        // The picture written is the set laid out, its panels at the size they are shown.
        QCOMPARE(set.panelSize, chart.chartView->size());
        QString error;
        const QString path = dir.filePath(QStringLiteral("many.png"));
        QVERIFY2(chart.saveImage(path, error), qPrintable(error));
        const QImage png(path, "PNG");
        QCOMPARE(png.size(), monitor::layoutPicture({set}).size);
        QCOMPARE(double(png.width()), std::ceil(layout.size.width()));
    }

    // The list holds the lines the plot draws, in the order the window's list shows them: a
    // line hidden from it and a metric unticked are in neither.
    void theListHoldsTheLinesDrawnInTheListsOrder() {
        Form1 chart;
        QVERIFY(open(chart, QStringLiteral("order.instances.csv"), table(6)));
        monitor::LineListModel* model = chart.lineList->lineModel();
        const PictureSet all = chart.pictureSet();
        QCOMPARE(all.rows.size(), std::size_t(12));
        for (int k = 0; k < 12; ++k) QCOMPARE(all.rows[std::size_t(k)].line, model->lineAt(k));
        // Sorted by slope at first: a climbing instance's memory on top. The verdicts being
        // computed are waited for: every row has its own.
        QCOMPARE(all.rows.front().metric, monitor::Metric::Memory);
        QVERIFY(all.rows.front().slopePerHour.value_or(0) > 0);
        for (const monitor::LineRow& row : all.rows) QVERIFY(row.verdict && row.slopePerHour);

        const std::size_t hidden = model->lineAt(0);
        model->setLineHidden(hidden, true);
        chart.chkThreads->setChecked(false);
        const PictureSet some = chart.pictureSet();
        QCOMPARE(some.rows.size(), std::size_t(5));
        for (const monitor::LineRow& row : some.rows) {
            QVERIFY(row.line != hidden);
            QCOMPARE(row.metric, monitor::Metric::Memory);
        }
    }

    // SVG for a name ending in .svg in any case, PNG otherwise; the SVG is XML that holds the
    // title and every line's name as text.
    void thePictureIsPngOrSvgByItsName() {
        Form1 chart;
        QVERIFY(open(chart, QStringLiteral("kinds.instances.csv"), table(20)));
        const PictureSet set = chart.pictureSet();
        QString error;
        QVERIFY2(chart.saveImage(dir.filePath("kinds.png"), error), qPrintable(error));
        QFile png(dir.filePath("kinds.png"));
        QVERIFY(png.open(QIODevice::ReadOnly));
        QCOMPARE(png.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));

        for (const char* name : {"kinds.svg", "KINDS.SVG"}) {
            QVERIFY2(chart.saveImage(dir.filePath(name), error), qPrintable(error));
            QFile svg(dir.filePath(name));
            QVERIFY(svg.open(QIODevice::ReadOnly));
            const QByteArray bytes = svg.readAll();
            QVERIFY2(bytes.startsWith("<?xml"), name);
            const QString texts = svgTexts(bytes, error);
            QVERIFY2(error.isEmpty(), qPrintable(error));
            QVERIFY(texts.contains(set.title));
            QCOMPARE(set.rows.size(), std::size_t(40));
            for (const monitor::LineRow& row : set.rows)
                QVERIFY2(texts.contains(QString::fromStdString(row.label)), row.label.c_str());
            // The panels are painted as the window paints them: their axes' titles and labels.
            for (const char* text : {"内存 (MiB)", "线程数", "经过时间"})
                QVERIFY2(texts.contains(QString::fromUtf8(text)), text);
            QVERIFY(chart.timeLabels().size() >= 2);
            for (const QString& label : chart.timeLabels())
                QVERIFY2(texts.contains(label), qPrintable(label));
            const QSize size = monitor::layoutPicture({set}).size;
            QVERIFY(bytes.contains(QStringLiteral("viewBox=\"0 0 %1 %2\"")
                                       .arg(size.width())
                                       .arg(size.height())
                                       .toUtf8()));
        }
        QCOMPARE(monitor::pictureFormatFor(QStringLiteral("a.Svg")), monitor::PictureFormat::Svg);
        QCOMPARE(monitor::pictureFormatFor(QStringLiteral("a.svg.png")),
                 monitor::PictureFormat::Png);
        QCOMPARE(monitor::pictureFormatFor(QStringLiteral("svg")), monitor::PictureFormat::Png);
    }

    // The panels of a PNG are the plot the window shows, at its size: each line in its colour
    // inside the panels' rectangle, the pointer's read-out left out.
    void thePanelsOfAPictureAreThePlotAsShown() {
        Form1 chart;
        QVERIFY(open(chart, QStringLiteral("drawn.instances.csv"), table(3)));
        const QPoint inside(chart.chartView->width() / 2, chart.chartView->height() / 3);
        QMouseEvent move(QEvent::MouseMove, QPointF(inside),
                         QPointF(chart.chartView->mapToGlobal(inside)), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(chart.chartView, &move);
        QVERIFY(chart.readOut());
        const PictureSet set = chart.pictureSet();
        const monitor::SetLayout layout = monitor::layoutSet(set);
        const QImage image =
            QImage::fromData(monitor::pictureBytes({set}, monitor::PictureFormat::Png), "PNG");
        QVERIFY(!image.isNull());
        const QRect panels = layout.panels.toRect();
        for (std::size_t line : {std::size_t(0), std::size_t(1), std::size_t(4)}) {
            const QRgb colour = QRgb(monitor::lineStyle(line).rgb) | 0xff000000u;
            int inPanels = 0;
            for (int y = panels.top(); y < panels.bottom(); ++y)
                for (int x = panels.left(); x < panels.right(); ++x)
                    inPanels += image.pixel(x, y) == colour;
            QVERIFY2(inPanels >= 50,
                     qPrintable(QString("line %1: %2 pixels").arg(line).arg(inPanels)));
        }
        // The read-out's dashed cursor stays in the window: no column of its grey runs down
        // the plot.
        const QRgb cursor = qRgb(0x50, 0x50, 0x50);
        int longest = 0;
        for (int x = panels.left(); x < panels.right(); ++x) {
            int run = 0;
            for (int y = panels.top(); y < panels.bottom(); ++y) run += image.pixel(x, y) == cursor;
            longest = std::max(longest, run);
        }
        QVERIFY2(longest < 40, qPrintable(QString::number(longest)));
        // Still shown in the window.
        QVERIFY(chart.readOut());
    }

    // A full disk leaves no SVG, not even a part of one; the record is never written over, as
    // SVG no more than as PNG.
    void anSvgIsWrittenWholeOrNotAtAll() {
        hostile::SmallTmpfs disk;
        if (!disk.mounted()) QSKIP(disk.error().c_str());
        QVERIFY(disk.leaveFree(4096));
        Form1 chart;
        QVERIFY(open(chart, QStringLiteral("full.instances.csv"), table(20)));
        QString error;
        const QString path = QString::fromStdString(disk / "picture.svg");
        QVERIFY(!chart.saveImage(path, error));
        QVERIFY2(error.contains(QString::fromUtf8("磁盘空间不足")), qPrintable(error));
        QCOMPARE(QDir(QString::fromStdString(disk.path())).entryList(QDir::Files | QDir::Hidden),
                 QStringList({".filler"}));

        const QString record = dir.filePath(QStringLiteral("full.instances.csv"));
        const QString link = dir.filePath(QStringLiteral("record.svg"));
        QVERIFY(QFile::link(record, link));
        QVERIFY(!chart.saveImage(link, error));
        QVERIFY2(error.contains(QString::fromUtf8("不能用图片覆盖记录")), qPrintable(error));
        QFile kept(record);
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), table(20));
    }

    // --size takes WxH within its bounds, --metric what tessvane-record takes.
    void exportSizesAndMetricsAreRead_data() {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QSize>("size");
        QTest::newRow("default form") << "1200x700" << QSize(1200, 700);
        QTest::newRow("capital X") << "800X500" << QSize(800, 500);
        QTest::newRow("least sides") << "200x200" << QSize(200, 200);
        QTest::newRow("most sides") << "10000x10000" << QSize(10000, 10000);
        QTest::newRow("too narrow") << "199x500" << QSize();
        QTest::newRow("too tall") << "800x10001" << QSize();
        QTest::newRow("zero") << "0x0" << QSize();
        QTest::newRow("one side") << "800" << QSize();
        QTest::newRow("sign") << "-800x500" << QSize();
        QTest::newRow("space") << "800 x 500" << QSize();
        QTest::newRow("three sides") << "800x500x2" << QSize();
        QTest::newRow("huge number") << "99999999999x500" << QSize();
        QTest::newRow("empty") << "" << QSize();
    }

    void exportSizesAndMetricsAreRead() {
        QFETCH(QString, given);
        QFETCH(QSize, size);
        QString error;
        const std::optional<QSize> read = monitor::exportSizeFrom(given, error);
        if (size.isValid()) {
            QVERIFY2(read, qPrintable(error));
            QCOMPARE(*read, size);
        } else {
            QVERIFY(!read);
            QVERIFY2(error.startsWith(QStringLiteral("--size：")) &&
                         error.contains(QStringLiteral("200 到 10000")),
                     qPrintable(error));
        }
    }

    void exportMetricsAreReadAsTheRecorderReadsThem() {
        QString error;
        const auto both =
            monitor::exportMetricsFrom({QString::fromUtf8("内存使用,threads")}, error);
        QVERIFY2(both, qPrintable(error));
        QCOMPARE(*both, (std::array<bool, monitor::kMetricCount>{true, false, true}));
        const auto peak =
            monitor::exportMetricsFrom({"peak", QString::fromUtf8("内存高峰")}, error);
        QVERIFY2(peak, qPrintable(error));
        QCOMPARE(*peak, (std::array<bool, monitor::kMetricCount>{false, true, false}));
        QVERIFY(!monitor::exportMetricsFrom({"rss,"}, error));
        QVERIFY2(error.contains(QString::fromUtf8("空项")), qPrintable(error));
        QVERIFY(!monitor::exportMetricsFrom({"cpu"}, error));
        QVERIFY2(error.contains(QString::fromUtf8("未知的监视指标“cpu”")), qPrintable(error));
    }
};

QTEST_MAIN(ChartPictureTest)
#include "chart_picture_qtest.moc"
