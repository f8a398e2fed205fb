/*
 * Makes the same recording twice, once by driving the Form2 window through its handlers and once
 * with a Recorder set up from command-line arguments, and compares the two files byte for byte.
 * Each side reads its own FakeQuery; both are filled from the same table and moved on by the same
 * step calls, so a difference in the files comes from the window or the recorder, not from the
 * figures. The ticks are called directly, so the test does not wait for the interval it sets.
 */
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include "gui/monitor_window.h"
#include "record/record_options.h"
#include "record/recorder.h"
#include "tests/fake_process_query.h"

using monitor::Form2;
using testing_support::FakeQuery;

namespace {

using Table = std::vector<std::pair<std::string, std::uint32_t>>;
using Names = std::vector<std::string>;

// The text for an unreadable file holds no '\r', so two missing files cannot pass as equal: the
// check on the number of line ends fails first.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void fill(FakeQuery& query, const Table& table) {
    for (const auto& [name, threads] : table) query.add(name, 300, threads);
}

// What the processes do between ticks: memory grows, threads come and go, and the instances of
// `vanishing` are gone from the first tick on.
void step(FakeQuery& query, int tick, const std::string& vanishing) {
    // An empty `vanishing` removes nothing, as no table here has an empty name.
    std::erase_if(query.table, [&](const auto& r) { return r.name == vanishing; });
    for (procinfo::ProcessRecord& r : query.table) {
        // The growth itself grows: ticks 1, 2 and 3 add 1536, 3072 and 4608, 9216 together. The
        // peak is taken afterwards, so it sees the new figure.
        r.figures[monitor::Metric::Memory] += 1536u * static_cast<unsigned>(tick);
        r.figures[monitor::Metric::PeakMemory] =
            std::max(r.figures[monitor::Metric::PeakMemory], r.figures[monitor::Metric::Memory]);
        // The change is 0, +1, -1 over three ticks, so the count returns to its start and, with
        // ticks counted from 1, never falls below it.
        r.figures[monitor::Metric::Threads] =
            r.figures[monitor::Metric::Threads] + static_cast<std::uint32_t>(tick % 3) - 1;
    }
}

}  // namespace

// QTest carries these types as data columns only when they are known as metatypes, and the macro
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Table)
Q_DECLARE_METATYPE(Names)

// The window and the recorder without a display, fed the same process table and asked for the
// same names, metrics and interval, write the same bytes.
class RecordCliWindowTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;

  private slots:
    // The variable is set before any window or recorder exists, so that state looked up through it
    // lands in the temporary folder instead of the user's own.
    void initTestCase() {
        QVERIFY(dir.isValid());
        qputenv("XDG_STATE_HOME", dir.filePath("state").toUtf8());
    }

    void sameBytesAsTheWindow_data() {
        QTest::addColumn<Table>("table");
        QTest::addColumn<Names>("chosen");
        QTest::addColumn<Names>("metrics");  // in the window's list order
        QTest::addColumn<QString>("interval");
        QTest::addColumn<bool>("minutes");
        QTest::addColumn<int>("ticks");
        QTest::addColumn<QString>("codeset");
        QTest::addColumn<QString>("vanishing");
        const Table common{{"init", 1}, {"a.exe", 7}, {"b.exe", 3}, {"a.exe", 4}, {"b.exe", 2}};
        QTest::newRow("one name, seconds")
            << common << Names{"a.exe"} << Names{"内存使用"} << "5" << false << 4 << "UTF-8"
            << "";
        QTest::newRow("every metric, a name twice")
            << common << Names{"b.exe", "a.exe", "b.exe"}
            << Names{"内存使用", "内存高峰", "线程计数"} << "1" << false << 3 << "UTF-8"
            << "";
        // init can still be picked from the window's list, but is gone before the first tick, so
        // its name is recorded without a living instance.
        QTest::newRow("a name whose instances end")
            << common << Names{"init", "a.exe"} << Names{"线程计数"} << "65" << false << 2
            << "UTF-8"
            << "init";
        QTest::newRow("minutes") << common << Names{"a.exe"} << Names{"内存使用", "线程计数"} << "1"
                                 << true << 30 << "UTF-8"
                                 << "";
        QTest::newRow("two minutes")
            << common << Names{"b.exe"} << Names{"内存高峰"} << "2" << true << 50 << "UTF-8"
            << "";
        // "你好" in GBK, and a name GBK cannot read.
        QTest::newRow("GBK names")
            << Table{{"\xc4\xe3\xba\xc3", 4}, {"x\xff", 1}} << Names{"\xc4\xe3\xba\xc3", "x\xff"}
            << Names{"内存使用", "线程计数"} << "2" << false << 2 << "GBK"
            << "";
    }

    void sameBytesAsTheWindow() {
        QFETCH(Table, table);
        QFETCH(Names, chosen);
        QFETCH(Names, metrics);
        QFETCH(QString, interval);
        QFETCH(bool, minutes);
        QFETCH(int, ticks);
        QFETCH(QString, codeset);
        QFETCH(QString, vanishing);
        const QString windowFile = dir.filePath("window.csv");
        const QString recorderFile = dir.filePath("recorder.csv");

        auto owned = std::make_unique<FakeQuery>();
        // The window takes ownership of the query; this pointer lets the test go on changing the
        // table and is valid while the window keeps it.
        FakeQuery* windowQuery = owned.get();
        fill(*windowQuery, table);
        Form2 w(std::move(owned), dir.filePath("state/tessvane").toStdString());
        w.codeset = codeset.toStdString();
        QStringList messages;
        w.showMessage = [&](const QString& text, const QString&) { messages << text; };
        // Takes the place of a user who picks the file and accepts; the name must be in cdl before
        // true is returned.
        w.showSaveDialog = [&] {
            w.cdl.setFileName(windowFile);
            return true;
        };
        w.load();
        w.btnSave_Click();
        for (const std::string& name : chosen) {
            for (int i = 0; i < w.lstProcess->count(); ++i) {
                // Names are matched by their raw bytes, since what is shown for a name like
                // "x\xff" need not contain them.
                if (w.lstProcess->item(i)->data(Qt::UserRole).toByteArray().toStdString() == name) {
                    w.lstProcess->setCurrentRow(i);
                    break;
                }
            }
            w.btnAdd_Click();
        }
        for (int i = 0; i < w.lstName->count(); ++i) {
            // Each metric is set on or off explicitly, so the result does not hang on what is
            // ticked at the start.
            QListWidgetItem* item = w.lstName->item(i);
            const bool on = std::find(metrics.begin(), metrics.end(), item->text().toStdString()) !=
                            metrics.end();
            item->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
        w.txtInt->setText(interval);
        w.cmbInt->setEditText(QString::fromUtf8(minutes ? "分" : "秒(<65)"));

        std::vector<std::string> arguments{"-i", interval.toStdString() + (minutes ? "m" : "s"),
                                           "-o", recorderFile.toStdString()};
        for (const std::string& m : metrics) arguments.insert(arguments.end(), {"-m", m});
        arguments.insert(arguments.end(), chosen.begin(), chosen.end());
        record::ParseResult parsed = record::parseArguments(arguments, "/");
        QVERIFY2(parsed.ok(), parsed.error.c_str());
        FakeQuery recorderQuery;
        fill(recorderQuery, table);
        record::Recorder recorder(parsed.options, recorderQuery, {}, codeset.toStdString());

        w.btnStart_Click();
        QVERIFY(recorder.start().started());
        // Both tables move before either side reads, so each row is taken from equal figures.
        for (int tick = 1; tick <= ticks; ++tick) {
            step(*windowQuery, tick, vanishing.toStdString());
            step(recorderQuery, tick, vanishing.toStdString());
            w.Timer1_Timer();
            recorder.tick();
        }
        w.btnStop_Click();
        QVERIFY(recorder.save().ok);
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));

        const QByteArray expected = readAll(windowFile);
        // Lines end in a bare '\r'. More than one means a heading and at least one row, so two
        // files without data cannot pass; the heading is also the 1 taken off below.
        QVERIFY(expected.count('\r') > 1);
        QCOMPARE(readAll(recorderFile), expected);
        QCOMPARE(recorder.summary().rows(), std::size_t(expected.count('\r') - 1));
    }
};

// The widgets need the application object that this macro creates. The moc file is included
// because the Q_OBJECT class lives in a source file.
QTEST_MAIN(RecordCliWindowTest)
#include "record_cli_window_qtest.moc"
