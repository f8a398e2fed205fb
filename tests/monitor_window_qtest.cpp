/*
 * Runs the recorder's main window, a Form2, through its whole life without a user: layout,
 * loading, choosing processes, recording, saving, closing and recovering after a crash. Most tests
 * build a Fixture, which gives the window a fake process query and replaces its message, save and
 * unsaved-record prompts with callbacks, then calls the click and timer handlers directly, so a
 * recording advances one tick per call instead of in real time. Tests about focus, keys or the
 * mouse show the window first and wait for the platform to activate or expose it. What comes out
 * is checked in the widgets, in the record's text, in the files written and in the journal folder.
 * That folder is shared by all tests through an environment variable and is emptied after each
 * one.
 */
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "app/app_info.h"
#include "gui/chart_window.h"
#include "gui/monitor_window.h"
#include "monitor/journal.h"
#include "tests/fake_process_query.h"
#include "ui/line.h"
#include "ui/twips.h"

using monitor::Form2;
using monitor::RecoveryChoice;
using monitor::RecoveryOffer;
using monitor::UnsavedChoice;
using testing_support::FakeQuery;

namespace {

// The two arguments of one showMessage call, in the order the window passes them. Tests compare
// the caption too, because the interval check leaves it empty while a refused Start names the
// program.
struct Message {
    QString text;
    QString caption;
};

QStringList items(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

// Reads the selection and not the current row, as a list widget can have a current row with
// nothing selected. The result is -1 when nothing is selected, which the tests compare with
// directly.
int selected(const QListWidget* list) {
    const auto s = list->selectedItems();
    return s.isEmpty() ? -1 : list->row(s.first());
}

// A folder that does not exist gives an empty list, so a test can ask for the journals before one
// has been written or after the folder was removed.
QStringList journalsIn(const QString& folder) {
    return QDir(folder).entryList({QStringLiteral("*.journal")}, QDir::Files);
}

// A file that cannot be opened gives a marker text instead of an empty array. A missing file
// therefore cannot pass for an empty one, and a failed comparison shows the reason in its output.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Every button of the window with Return and with the keypad's Enter.
void addButtonKeyRows() {
    QTest::addColumn<QString>("button");
    QTest::addColumn<Qt::Key>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    for (const char* name :
         {"btnAdd", "btnRemove", "btnSave", "btnStart", "btnStop", "btnAbout", "btnChart"}) {
        QTest::addRow("%s Return", name)
            << QString(name) << Qt::Key_Return << Qt::KeyboardModifiers(Qt::NoModifier);
        // The keypad's key has its own code, Qt::Key_Enter, and arrives with the keypad modifier
        // set. A handler that tests only for Qt::Key_Return, or insists on no modifiers, would
        // pass the first row and fail this one.
        QTest::addRow("%s keypad Enter", name)
            << QString(name) << Qt::Key_Enter << Qt::KeyboardModifiers(Qt::KeypadModifier);
    }
}

// The button named `name`, cut off from its handler: only the press is observed, as the
// handlers and their prompts have tests of their own.
QPushButton* pressOnly(QWidget& window, const QString& name) {
    auto* b = window.findChild<QPushButton*>(name);
    // Only connections from clicked to the window itself are cut, so a QSignalSpy on the same
    // signal still counts. If no button has the name, the null pointer goes back to the caller,
    // which checks it before use.
    if (b) QObject::disconnect(b, &QPushButton::clicked, &window, nullptr);
    return b;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row; initTestCase runs once
// before them all and cleanup after each run, failed ones included.
class MonitorWindowTest : public QObject {
    Q_OBJECT

    // A window over a fake process table whose prompts are recorded instead of shown.
    struct Fixture {
        // Borrowed: the form receives the owning pointer. It may be used only while the form
        // lives, which tests do to read the connection count and keepFilesOpen.
        FakeQuery* query;
        std::unique_ptr<Form2> form;
        QList<Message> messages;
        QString nextFileName;  // what the save dialog "chooses"; empty means cancel
        // Answers are used up from the front, one for each question. With the list empty the
        // answer is Cancel, so an unexpected question keeps the window open or the record in place
        // instead of losing data unnoticed.
        QList<UnsavedChoice> unsavedAnswers;
        // Counts every question, answered from the list or not, so a test can also prove that no
        // question was asked.
        int unsavedAsked = 0;

        // Each pair is a process name and its thread count; the memory figure is 300 for all.
        // a.exe is there twice, with 7 and 4 threads, so one chosen name yields two values in
        // every row: a tick that counts threads gives 5,7,4 and one that reads memory gives
        // 5,300,300.
        explicit Fixture(std::vector<std::pair<std::string, std::uint32_t>> procs =
                             {{"init", 1}, {"a.exe", 7}, {"b.exe", 3}, {"a.exe", 4}, {"c.exe", 2}},
                         std::string failure = {}, std::string codeset = "UTF-8",
                         std::string programFolder = app::executableFolder()) {
            auto q = std::make_unique<FakeQuery>();
            for (const auto& [name, threads] : procs) q->add(name, 300, threads);
            // Has to be set before load() at the end of this constructor, which is when the
            // process list is read and a failure reported.
            q->failure = failure;
            // Taken before the move below, after which q is null.
            query = q.get();
            form = std::make_unique<Form2>(std::move(q), monitor::journalFolder(), nullptr,
                                           std::move(programFolder));
            form->codeset = codeset;
            // The callbacks go in before load(), because load() itself reports a failed listing
            // through showMessage. They capture this, so a Fixture must stay at the address where
            // it was built.
            form->showMessage = [this](const QString& t, const QString& c) {
                messages.append({t, c});
            };
            form->showSaveDialog = [this] {
                // A cancel leaves cdl untouched, as a dismissed dialog does. The name chosen
                // earlier therefore stays in it, and chooseFileEnablesStart relies on that.
                if (nextFileName.isEmpty()) return false;
                form->cdl.setFileName(nextFileName);
                return true;
            };
            form->askUnsaved = [this] {
                ++unsavedAsked;
                return unsavedAnswers.isEmpty() ? UnsavedChoice::Cancel
                                                : unsavedAnswers.takeFirst();
            };
            // Recovery is not part of this call. Tests that want it set askRecovery afterwards and
            // call recoverJournals() themselves.
            form->load();
        }

        // Takes the first entry with this name. Adding moves the entry out of the process list, so
        // choosing a.exe a second time would take the second a.exe and put the name in the chosen
        // list twice.
        void choose(const QString& name) {
            QListWidget* list = form->lstProcess;
            list->setCurrentRow(items(list).indexOf(name));
            form->btnAdd_Click();
        }

        // Chooses `file` in the save dialog and `name` in the process list, starts and ticks.
        void record(const QString& file, const QString& name, int ticks) {
            nextFileName = file;
            form->btnSave_Click();
            choose(name);
            form->btnStart_Click();
            for (int i = 0; i < ticks; ++i) form->Timer1_Timer();
        }

        // Records into `folder`/r.csv, then the folder goes (a drive taken out, say), so that
        // the save fails after a Start that found the folder.
        void recordThenLoseFolder(const QString& folder, const QString& name, int ticks) {
            // QVERIFY returns only from the function it stands in. After a failure here the
            // calling test is marked as failed but carries on with its next line.
            QVERIFY(QDir().mkpath(folder));
            record(folder + QStringLiteral("/r.csv"), name, ticks);
            QVERIFY(QDir(folder).removeRecursively());
        }

        // Sets one metric's check mark. 内存使用 is checked after loading, so a test that wants thread
        // counts alone has to switch it off as well as switch 线程计数 on; otherwise both metrics
        // would be recorded.
        void check(const QString& metric, bool on) {
            const auto found = form->lstName->findItems(metric, Qt::MatchExactly);
            QVERIFY(!found.isEmpty());
            found.first()->setCheckState(on ? Qt::Checked : Qt::Unchecked);
        }
    };

    // Journals go to a folder of the test's own, never the user's.
    QTemporaryDir stateHome;
    // Must name the same folder that monitor::journalFolder() derives from XDG_STATE_HOME. If the
    // two drifted apart, cleanup would remove the wrong folder and journals would pile up from
    // test to test.
    QString journals() const { return stateHome.filePath(QStringLiteral("tessvane")); }

  private slots:
    void initTestCase() {
        QVERIFY(stateHome.isValid());
        // The variable holds for the whole process and must be set before the first Fixture, whose
        // constructor asks for the journal folder.
        qputenv("XDG_STATE_HOME", stateHome.path().toUtf8());
    }

    // Runs after each data row too. Tests count the journals in the folder, so one left by an
    // earlier window would make the counts wrong and would be offered in the recovery tests.
    // Removing a folder that does not exist does no harm.
    void cleanup() { QDir(journals()).removeRecursively(); }

    void geometry_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("container");
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QRect>("twips");
        // The QRect is only a carrier for x, y, width and height in twips, relative to the
        // container; it is not in pixels until geometry() converts it.
        auto row = [](const char* n, const char* c, const char* cap, QRect r) {
            QTest::newRow(n) << QString(n) << QString(c) << QString::fromUtf8(cap) << r;
        };
        row("Frame1", "Form2", "选择进程", {120, 120, 4215, 2775});
        row("lstProcess", "Frame1", "", {120, 240, 1575, 2400});
        row("btnAdd", "Frame1", "-->", {1920, 600, 615, 375});
        row("btnRemove", "Frame1", "<--", {1920, 1680, 615, 375});
        row("btnChart", "Frame1", "图表", {1920, 2160, 615, 375});
        row("lstProcessResult", "Frame1", "", {2760, 240, 1335, 2400});
        row("Frame2", "Form2", "", {4560, 120, 2535, 2775});
        row("Label2", "Frame2", "时间间隔：", {120, 240, 975, 255});
        row("txtInt", "Frame2", "5", {1080, 240, 375, 285});
        row("cmbInt", "Frame2", "秒(<65)", {1560, 240, 855, 315});
        row("Label3", "Frame2", "监视指标：", {120, 840, 975, 255});
        row("lstName", "Frame2", "", {120, 1200, 2295, 1410});
        row("txtFileName", "Form2", "", {240, 3360, 5535, 375});
        row("btnSave", "Form2", "保存文件", {6000, 3360, 975, 375});
        row("btnStart", "Form2", "开始记录", {720, 4440, 1215, 495});
        row("btnStop", "Form2", "保存并停止", {2880, 4440, 1215, 495});
        row("btnAbout", "Form2", "关于", {5160, 4440, 1215, 495});
    }

    void geometry() {
        QFETCH(QString, name);
        QFETCH(QString, container);
        QFETCH(QString, caption);
        QFETCH(QRect, twips);
        Fixture f;
        QWidget* w = f.form->findChild<QWidget*>(name);
        QVERIFY2(w, qPrintable(name));
        // The positions in the table are relative to this parent, so a control moved to another
        // container could match its numbers and still sit elsewhere in the window.
        QCOMPARE(w->parentWidget()->objectName(), container);
        // At the test screen's DPI a twip is a fraction of a pixel: compare with the conversion
        // of both corners, and sanity-check the scale itself.
        QCOMPARE(w->geometry(),
                 ui::twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), w));
        const double dpi = w->screen()->logicalDotsPerInchY();
        // An inch has 1440 twips, so at 96 dots per inch a pixel is 15 twips and the 4215 of
        // Frame1 become 281 pixels. Rounding both edges separately can shift a width by up to one
        // pixel, hence the tolerance. The check does not go through ui::twipsRect, so an error in
        // that conversion cannot hide itself.
        QVERIFY(qAbs(w->width() - twips.width() * dpi / 1440) <= 1.0);
        // The caption is a different property in each class. The two process lists and the metric
        // list match none of these casts, so their text stays empty, as their rows in the table
        // say.
        QString text;
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* g = qobject_cast<QGroupBox*>(w)) text = g->title();
        if (auto* e = qobject_cast<QLineEdit*>(w)) text = e->text();
        if (auto* c = qobject_cast<QComboBox*>(w)) text = c->currentText();
        QCOMPARE(text, caption);
    }

    void windowAndSeparator() {
        Fixture f;
        Form2& w = *f.form;
        QCOMPARE(w.windowTitle(), QString::fromUtf8("Tessvane资源情况"));
        QCOMPARE(w.size(), QSize(ui::twipsToPixels(7260, &w), ui::twipsToPixels(5220, &w)));
        // Equal minimum and maximum sizes are what keep the user from resizing the window; the
        // controls have fixed positions and would not follow.
        QCOMPARE(w.minimumSize(), w.maximumSize());
        QVERIFY(!(w.windowFlags() & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMaximizeButtonHint));
        // The grey line lies just above the white one: an etched groove.
        QVERIFY(w.Line1[1]->geometry().bottom() < w.Line1[0]->geometry().top() + 1);
        QCOMPARE(w.Line1[1]->y(), ui::twipsToPixels(4080, &w));
        QCOMPARE(w.Line1[0]->height(), 2);
    }

    // Checks the state that a loaded window hands to the user: processes in the query's order with
    // duplicates kept, one metric checked, both recording buttons off and the timer set to the 5
    // seconds shown in the box but not running.
    void loadSequence() {
        Fixture f;
        Form2& w = *f.form;
        QCOMPARE(items(w.lstProcess), QStringList({"init", "a.exe", "b.exe", "a.exe", "c.exe"}));
        QVERIFY(items(w.lstProcessResult).isEmpty());
        QVERIFY(!w.btnStart->isEnabled());
        QVERIFY(!w.btnStop->isEnabled());
        QCOMPARE(items(w.lstName), QStringList({"内存使用", "内存高峰", "线程计数"}));
        QCOMPARE(w.lstName->item(0)->checkState(), Qt::Checked);
        QCOMPARE(w.lstName->item(1)->checkState(), Qt::Unchecked);
        QCOMPARE(w.lstName->item(2)->checkState(), Qt::Unchecked);
        QCOMPARE(w.cmbInt->count(), 2);
        QCOMPARE(w.cmbInt->itemText(1), QString::fromUtf8("分"));
        QCOMPARE(w.cmbInt->currentText(), QString::fromUtf8("秒(<65)"));
        // The unit box must accept typed text; the interval tests set units through setEditText,
        // one of them a unit that is not in the list.
        QVERIFY(w.cmbInt->isEditable());
        QVERIFY(!w.Timer1.isEnabled());
        QCOMPARE(w.Timer1.interval(), 5000);
        QVERIFY(f.messages.isEmpty());
        QCOMPARE(f.query->connects, 1);

        w.show();
        w.activateWindow();
        // QApplication::focusWidget() is null while no window of the program is active, so the
        // test must wait for the activation before it looks at the focus. The cast gives both
        // sides of QCOMPARE the same type.
        QVERIFY(QTest::qWaitForWindowActive(&w));
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.txtInt));
    }

    void tabOrder() {
        Fixture f;
        Form2& w = *f.form;
        w.btnStart->setEnabled(true);
        w.btnStop->setEnabled(true);
        QStringList order;
        QWidget* c = w.txtInt;
        // The focus chain is a ring, so the walk can begin at txtInt and take 13 stops. Each step
        // first passes over what Tab does not stop at or what is not a control of its own: labels
        // and frames without a focus policy, unnamed helpers, and the editor inside cmbInt, which
        // would otherwise count as a second stop for the same box.
        for (int i = 0; i < 13; ++i, c = c->nextInFocusChain()) {
            while (c->focusPolicy() == Qt::NoFocus || !c->objectName().size() ||
                   c->parentWidget() == w.cmbInt)
                c = c->nextInFocusChain();
            order << c->objectName();
        }
        QCOMPARE(order, QStringList({"txtInt", "btnStart", "btnStop", "btnRemove", "btnAdd",
                                     "lstProcessResult", "lstProcess", "btnAbout", "txtFileName",
                                     "btnSave", "lstName", "cmbInt", "btnChart"}));
    }

    // The chart button sits in the frame's free corner, clear of every other control, within
    // the frame.
    void chartButtonOverlapsNothing() {
        Fixture f;
        Form2& w = *f.form;
        // The button's own geometry is relative to Frame1, so this rectangle and the others are
        // brought into the window's coordinates before they are compared.
        const QRect chart(w.btnChart->mapTo(&w, QPoint(0, 0)), w.btnChart->size());
        QVERIFY(w.Frame1->geometry().contains(chart));
        // Direct children of the window and of Frame1 are enough: whatever lies inside Frame2 is
        // covered by Frame2's own rectangle. Frame1 is left out of the comparison because it
        // contains the button.
        for (QWidget* other : w.findChildren<QWidget*>(Qt::FindDirectChildrenOnly) +
                                  w.Frame1->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
            // isVisibleTo asks whether a control would show if the window were shown, so the test
            // works on a window that has not been opened.
            if (other == w.btnChart || other == w.Frame1 || !other->isVisibleTo(&w)) continue;
            const QRect r(other->mapTo(&w, QPoint(0, 0)), other->size());
            QVERIFY2(!r.intersects(chart), qPrintable(other->objectName()));
        }
    }

    // "图表" offers the selected chosen name, else the first; a double-click offers the name
    // clicked. The chart itself is replaced here, as a prompt is.
    void theChartOpensOnTheChosenName() {
        Fixture f;
        Form2& w = *f.form;
        QList<QByteArray> shown;
        // With the opening replaced, no chart window is created; the last check of this test makes
        // sure of that.
        w.showChart = [&](const QByteArray& name) { shown.append(name); };
        w.btnChart->click();
        f.choose("a.exe");
        f.choose("c.exe");
        w.lstProcessResult->clearSelection();
        w.btnChart->click();
        w.lstProcessResult->setCurrentRow(1);
        w.btnChart->click();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        const QRect first = w.lstProcessResult->visualItemRect(w.lstProcessResult->item(0));
        // The view counts a double-click only on the item its press began on.
        QTest::mousePress(w.lstProcessResult->viewport(), Qt::LeftButton, {}, first.center());
        QTest::mouseDClick(w.lstProcessResult->viewport(), Qt::LeftButton, {}, first.center());
        // In order: nothing chosen gives an empty name; a.exe and c.exe chosen with no selection
        // gives the first; row 1 selected gives c.exe; the double-click on row 0 gives a.exe
        // although row 1 was selected before.
        QCOMPARE(shown, QList<QByteArray>({"", "a.exe", "c.exe", "a.exe"}));
        QVERIFY(!w.chartWindow());
    }

    // The chart opened from the window offers its picture beside the record the window saves.
    void theChartsDialogsStartBesideTheRecordFile() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkpath(QStringLiteral("records")));
        Fixture f;
        f.choose("a.exe");
        f.form->txtFileName->setText(dir.filePath(QStringLiteral("records/r.csv")));
        f.form->btnChart->click();
        monitor::Form1* chart = f.form->chartWindow();
        QVERIFY(chart);
        // The dialog is cancelled, so no picture is written. The name proposed to it stays in cdl,
        // and that is what the test reads.
        chart->showSaveDialog = [] { return false; };
        chart->btnImage->click();
        QCOMPARE(QFileInfo(chart->cdl.fileName()).absolutePath(), dir.filePath("records"));
        chart->close();
    }

    void enterPressesTheFocusedButton_data() { addButtonKeyRows(); }

    void enterPressesTheFocusedButton() {
        QFETCH(QString, button);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Fixture f;
        Form2& w = *f.form;
        QPushButton* b = pressOnly(w, button);
        QVERIFY(b);
        // Start and Stop are disabled in a freshly loaded window and could not take the focus
        // otherwise.
        b->setEnabled(true);
        QSignalSpy clicks(b, &QPushButton::clicked);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        b->setFocus();
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(b));
        // Through the window, as the keyboard delivers it: the press and the release together
        // press the button once.
        QTest::keyClick(w.windowHandle(), key, modifiers);
        QCOMPARE(clicks.count(), 1);
        QTest::keyClick(w.windowHandle(), key, modifiers);
        // The second press shows that the button is ready again after the first, and the focus
        // check below that pressing does not move the focus by itself.
        QCOMPARE(clicks.count(), 2);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(b));
    }

    void enterOnADisabledButtonPressesNothing_data() { addButtonKeyRows(); }

    void enterOnADisabledButtonPressesNothing() {
        QFETCH(QString, button);
        QFETCH(Qt::Key, key);
        QFETCH(Qt::KeyboardModifiers, modifiers);
        Fixture f;
        Form2& w = *f.form;
        QPushButton* b = pressOnly(w, button);
        QVERIFY(b);
        // Set for every row, as most of these buttons are enabled after loading.
        b->setEnabled(false);
        QSignalSpy clicks(b, &QPushButton::clicked);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // A disabled button holds no focus, so the key is sent to it directly.
        QTest::keyClick(b, key, modifiers);
        QCOMPARE(clicks.count(), 0);
    }

    void holdingEnterPressesOnce() {
        Fixture f;
        Form2& w = *f.form;
        QPushButton* b = pressOnly(w, "btnAdd");
        QVERIFY(b);
        QSignalSpy clicks(b, &QPushButton::clicked);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        b->setFocus();
        // One real press followed by three that carry the auto-repeat flag, then a single release:
        // what a held key delivers. The count is taken after the release, so the test holds
        // whether a button answers the press or the release, as long as it does so once.
        for (bool repeat : {false, true, true, true}) {
            QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QString(), repeat);
            QApplication::sendEvent(b, &press);
        }
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(b, &release);
        QCOMPARE(clicks.count(), 1);
    }

    void failedListingShowsTheReason() {
        // A process is supplied as well, so the empty list shown below comes from the failure and
        // not from a lack of processes.
        Fixture f({{"x", 1}}, "Permission denied");
        QVERIFY(items(f.form->lstProcess).isEmpty());
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(f.messages[0].text.contains("Permission denied"));
        QCOMPARE(f.form->cmbInt->currentText(), QString::fromUtf8("秒(<65)"));
    }

    void movesBetweenTheLists() {
        Fixture f;
        Form2& w = *f.form;
        // Nothing selected: nothing moves.
        w.lstProcess->clearSelection();
        w.btnAdd_Click();
        w.btnRemove_Click();
        QCOMPARE(w.lstProcess->count(), 5);
        QCOMPARE(w.lstProcessResult->count(), 0);

        // Repeated presses move consecutive entries; the same name may be chosen twice.
        w.lstProcess->setCurrentRow(1);
        w.btnAdd_Click();
        QCOMPARE(selected(w.lstProcess), 1);
        QCOMPARE(w.lstProcess->item(1)->text(), QString("b.exe"));
        w.btnAdd_Click();
        w.btnAdd_Click();
        QCOMPARE(items(w.lstProcessResult), QStringList({"a.exe", "b.exe", "a.exe"}));
        QCOMPARE(items(w.lstProcess), QStringList({"init", "c.exe"}));
        QCOMPARE(selected(w.lstProcess), 1);

        // Moving the last item leaves no selection.
        w.btnAdd_Click();
        QCOMPARE(items(w.lstProcess), QStringList({"init"}));
        QCOMPARE(selected(w.lstProcess), -1);
        // With the selection gone a further press must do nothing; init stays where it is instead
        // of being taken as the next entry.
        w.btnAdd_Click();
        QCOMPARE(w.lstProcess->count(), 1);

        // And back: the mirror image, to the end of the process list.
        w.lstProcessResult->setCurrentRow(0);
        w.btnRemove_Click();
        QCOMPARE(items(w.lstProcess), QStringList({"init", "a.exe"}));
        QCOMPARE(items(w.lstProcessResult), QStringList({"b.exe", "a.exe", "c.exe"}));
        QCOMPARE(selected(w.lstProcessResult), 0);
        // Row 2 is the last of b.exe, a.exe, c.exe. Removing it leaves nothing below to move up,
        // so the selection is gone, as in the other direction.
        w.lstProcessResult->setCurrentRow(2);
        w.btnRemove_Click();
        QCOMPARE(selected(w.lstProcessResult), -1);
        QCOMPARE(items(w.lstProcess), QStringList({"init", "a.exe", "c.exe"}));
    }

    void aNameThatIsNotUtf8IsStillRecorded() {
        // The byte e9 at the end of the name begins a sequence that UTF-8 would have to continue,
        // so the name cannot be decoded. Shown text and the bytes used for matching therefore
        // differ, which is the case this test needs.
        Fixture f({{"init", 1}, {"caf\xe9", 6}});
        Form2& w = *f.form;
        w.lstProcess->setCurrentRow(1);
        w.btnAdd_Click();
        f.check("内存使用", false);
        f.check("线程计数", true);
        w.btnStart_Click();
        w.Timer1_Timer();
        // The list shows what it can of the name; the query still matched its bytes.
        QCOMPARE(w.recording().record().text(), std::string("时间,caf\uFFFD(线程计数),\r5,6,\r"));
        w.Timer1.setEnabled(false);
    }

    void namesAndTheFileAreInTheLocalesCharacterSet() {
        // "你好" as a GBK system names a program, and a byte GBK cannot read.
        Fixture f({{"\xc4\xe3\xba\xc3", 4}, {"x\xff", 1}}, {}, "GBK");
        Form2& w = *f.form;
        // The names are decoded with the form's codeset, which the Fixture sets before load(). The
        // byte GBK cannot read becomes the replacement character instead of dropping the process
        // from the list.
        QCOMPARE(items(w.lstProcess), QStringList({"你好", "x\uFFFD"}));
        QTemporaryDir dir;
        f.nextFileName = dir.filePath("gbk.csv");
        w.btnSave_Click();
        f.choose("你好");
        f.check("内存使用", false);
        f.check("线程计数", true);
        w.btnStart_Click();
        w.Timer1_Timer();
        w.btnStop_Click();
        QVERIFY(f.messages.isEmpty());
        // 时间 and 线程计数 in GBK around the program's own bytes.
        QCOMPARE(
            readAll(dir.filePath("gbk.csv")),
            QByteArray(
                "\xca\xb1\xbc\xe4,\xc4\xe3\xba\xc3(\xcf\xdf\xb3\xcc\xbc\xc6\xca\xfd),\r5,4,\r"));
    }

    void intervalCheck_data() {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("message");  // empty: accepted
        const QString sec = QString::fromUtf8("秒(<65)");
        const QString tooLarge = QString::fromUtf8("请输入小于65的时间间隔");
        QTest::newRow("65 accepted") << sec << "65" << QString();
        QTest::newRow("66 rejected") << sec << "66" << tooLarge;
        QTest::newRow("0 accepted") << sec << "0" << QString();
        QTest::newRow("negative accepted") << sec << "-20" << QString();
        // The value is rounded to a whole number before it is compared, and 65 itself passes: 65.4
        // becomes 65 and is accepted, 65.5 becomes 66 and is refused.
        QTest::newRow("65.4 rounds to 65") << sec << "65.4" << QString();
        QTest::newRow("65.5 rounds to 66") << sec << "65.5" << tooLarge;
        // A number too large for a 32-bit integer has to count as too large. If it were cut to 32
        // bits first, it could come out as some value that passes.
        QTest::newRow("beyond 32 bits") << sec << "99999999999" << tooLarge;
        QTest::newRow("not a number")
            << sec << "abc" << QString::fromUtf8("“abc”不是数字，请输入小于65的时间间隔");
        QTest::newRow("a number and a unit")
            << sec << "5s" << QString::fromUtf8("“5s”不是数字，请输入小于65的时间间隔");
        QTest::newRow("empty") << sec << ""
                               << QString::fromUtf8("没有输入时间间隔，请输入小于65的时间间隔");
        QTest::newRow("blanks only")
            << sec << "  " << QString::fromUtf8("没有输入时间间隔，请输入小于65的时间间隔");
        // The limit and the number check belong to the seconds unit alone. With another unit even
        // 500 or abc leaves the box without a message.
        QTest::newRow("minutes") << QString::fromUtf8("分") << "500" << QString();
        QTest::newRow("other unit") << QString::fromUtf8("小时") << "abc" << QString();
    }

    void intervalCheck() {
        QFETCH(QString, unit);
        QFETCH(QString, text);
        QFETCH(QString, message);
        const bool rejected = !message.isEmpty();
        Fixture f;
        Form2& w = *f.form;
        // The unit is set before the interval box gets the focus, so leaving the box with Tab is
        // the one event that can start the check.
        w.cmbInt->setEditText(unit);
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.txtInt->setFocus();
        w.txtInt->setText(text);
        QTest::keyClick(w.txtInt, Qt::Key_Tab);
        QVERIFY(!w.txtInt->hasFocus());
        // A refused value brings exactly one message and is replaced by 60, which is itself valid,
        // so the next leave passes. An accepted value stays as typed: 65.4 is not rewritten to 65.
        QCOMPARE(f.messages.size(), rejected ? 1 : 0);
        if (rejected) {
            QCOMPARE(f.messages[0].text, message);
            QCOMPARE(f.messages[0].caption, QString());  // the application title
            QCOMPARE(w.txtInt->text(), QString("60"));
        } else {
            QCOMPARE(w.txtInt->text(), text);
        }
    }

    void intervalCheckRunsOnlyWhenLeavingTheBox() {
        Fixture f;
        Form2& w = *f.form;
        int checks = 0;
        // A real message box takes the activation; its focus churn must not check again.
        w.showMessage = [&](const QString&, const QString&) {
            ++checks;
            QMessageBox box(QMessageBox::NoIcon, "t", "m", QMessageBox::Ok, &w);
            // Queued before exec(), which blocks in an event loop of its own. The timer fires
            // inside that loop and closes the box; without it the test would hang.
            QTimer::singleShot(100, &box, &QMessageBox::accept);
            box.exec();
        };
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.txtInt->setFocus();
        w.txtInt->setText("66");

        // Another window taking the activation is no leave.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        QCOMPARE(checks, 0);
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // The focus may come back a little after the activation, so the test polls for it. Without
        // the focus, the Tab below would not be a leave.
        QTRY_VERIFY(w.txtInt->hasFocus());

        // Changing the unit afterwards re-checks nothing either.
        QTest::keyClick(w.txtInt, Qt::Key_Tab);
        QCOMPARE(checks, 1);
        QCOMPARE(w.txtInt->text(), QString("60"));
        // Gives late focus events from the closed message box time to arrive before the count is
        // read again.
        QTest::qWait(200);
        QCOMPARE(checks, 1);
    }

    void clickingAButtonOutOfARejectedIntervalLeavesNoButtonHeld() {
        Fixture f;
        Form2& w = *f.form;
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        // An entry is selected so that a click that got through would move it and show up in the
        // count below.
        w.lstProcess->setCurrentRow(0);
        w.txtInt->setFocus();
        w.txtInt->setText("66");
        // Pressing the button takes the focus from the interval box, so the check runs and reports
        // in the middle of the press. The button must let go of its down state then, or the
        // release would complete a click the user did not finish.
        QTest::mousePress(w.btnAdd, Qt::LeftButton);
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(!w.btnAdd->isDown());
        QTest::mouseRelease(w.btnAdd, Qt::LeftButton);
        QCOMPARE(w.lstProcessResult->count(), 0);  // the message cancelled the click
        QCOMPARE(w.txtInt->text(), QString("60"));
        // The next click is an ordinary one.
        QTest::qWait(20);
        QTest::mouseClick(w.btnAdd, Qt::LeftButton);
        QCOMPARE(w.lstProcessResult->count(), 1);
        QCOMPARE(f.messages.size(), 1);
    }

    void timerPeriodZeroNeverFires() {
        ui::Timer t;
        QSignalSpy spy(&t, &ui::Timer::timeout);
        // A period of 0 is accepted but means no ticks: the timer may be enabled and still not
        // run.
        QVERIFY(t.setInterval(0));
        t.setEnabled(true);
        QTest::qWait(100);
        QCOMPARE(spy.count(), 0);
        QVERIFY(!t.isRunning());
        // The accepted range is 0 to 65535. A refused value returns false and leaves the interval
        // as it was, here 0.
        QVERIFY(!t.setInterval(65536));
        QVERIFY(!t.setInterval(-1));
        QCOMPARE(t.interval(), 0);
        // The timer is still enabled from above, so a usable period starts it without another
        // setEnabled call.
        QVERIFY(t.setInterval(10));
        QTRY_VERIFY(spy.count() >= 2);
        t.setEnabled(false);
        QVERIFY(!t.isRunning());
        QVERIFY(t.setInterval(65535));
        QCOMPARE(t.interval(), 65535);
    }

    void chooseFileEnablesStart() {
        Fixture f;
        Form2& w = *f.form;
        w.btnSave_Click();  // cancelled, nothing chosen yet
        QCOMPARE(w.txtFileName->text(), QString());
        QVERIFY(!w.btnStart->isEnabled());
        w.txtFileName->setText("/tmp/typed.csv");
        QVERIFY(!w.btnStart->isEnabled());  // typing enables nothing
        f.nextFileName = "/tmp/chosen.csv";
        w.btnSave_Click();
        QCOMPARE(w.txtFileName->text(), QString("/tmp/chosen.csv"));
        QVERIFY(w.btnStart->isEnabled());
        QCOMPARE(w.cdl.fileName(), QString("/tmp/chosen.csv"));
        // A later cancel reports the name chosen before.
        w.txtFileName->clear();
        f.nextFileName.clear();
        w.btnSave_Click();
        QCOMPARE(w.txtFileName->text(), QString("/tmp/chosen.csv"));
    }

    void recordsAndSaves() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        const QString path = dir.filePath("r.csv");
        {
            QFile old(path);
            QVERIFY(old.open(QIODevice::WriteOnly));
            // The old file is much longer than the new record. Were it overwritten in place
            // without being cut, the rest of its 5000 bytes would follow the record and the
            // comparison below would fail.
            old.write(QByteArray(5000, 'x'));
        }
        f.nextFileName = path;
        w.btnSave_Click();
        f.choose("a.exe");
        f.choose("b.exe");
        f.check("内存使用", false);
        f.check("线程计数", true);
        QVERIFY(!f.query->keepFilesOpen);
        w.btnStart_Click();
        QVERIFY(f.messages.isEmpty());
        QVERIFY(w.Timer1.isEnabled());
        QVERIFY(f.query->keepFilesOpen);  // only while ticks read the files again
        QCOMPARE(w.Timer1.interval(), 5000);
        QVERIFY(!w.btnStart->isEnabled());
        QVERIFY(w.btnStop->isEnabled());
        w.Timer1_Timer();
        w.Timer1_Timer();
        w.btnStop_Click();
        QVERIFY(f.messages.isEmpty());
        QVERIFY(!f.query->keepFilesOpen);
        QVERIFY(!w.Timer1.isEnabled());
        QVERIFY(w.btnStart->isEnabled());
        QVERIFY(!w.btnStop->isEnabled());
        // Two ticks of 5 seconds give the rows 5 and 10. a.exe has one heading but two values, 7
        // and 4, because two processes have that name; b.exe adds 3. Each line ends in a comma and
        // a lone carriage return.
        QCOMPARE(readAll(path),
                 QString::fromUtf8("时间,a.exe(线程计数),b.exe(线程计数),\r5,7,4,3,\r10,7,4,3,\r")
                     .toUtf8());
        QVERIFY(!w.recording().hasUnsavedRecord());
    }

    void startWithoutChosenProcess() {
        Fixture f;
        Form2& w = *f.form;
        // Start is enabled by hand, since no file was chosen here. The checks below then show that
        // the refusal leaves the buttons as they were.
        w.btnStart->setEnabled(true);
        w.btnStart_Click();
        QCOMPARE(f.messages.size(), 1);
        QCOMPARE(f.messages[0].text, QString::fromUtf8("请选择需要监视的进程"));
        QCOMPARE(f.messages[0].caption, QString::fromUtf8("Tessvane资源"));
        QVERIFY(!w.Timer1.isEnabled());
        QVERIFY(w.btnStart->isEnabled());
        QVERIFY(!w.btnStop->isEnabled());
    }

    void refusedStartLeavesARunningRecordingAlone() {
        Fixture f;
        Form2& w = *f.form;
        f.nextFileName = "/tmp/unused.csv";
        w.btnSave_Click();
        f.choose("a.exe");
        w.btnStart_Click();
        w.Timer1_Timer();
        const std::string before = w.recording().record().text();
        w.btnSave_Click();  // choosing a file during a recording enables Start again
        QVERIFY(w.btnStart->isEnabled());
        // Setting the text in code is not a leave of the box, so Start has to look at the interval
        // itself. That is the first of the two refusals counted below.
        w.txtInt->setText("abc");
        w.btnStart_Click();
        w.txtInt->setText("5");
        // This was the only checked metric, so the second Start has nothing to record and is
        // refused as well.
        f.check("内存使用", false);
        w.btnStart_Click();
        QCOMPARE(f.messages.size(), 2);
        QVERIFY(w.Timer1.isEnabled());
        QVERIFY(w.btnStop->isEnabled());
        QCOMPARE(w.recording().record().text(), before);
        // Still the 5 seconds of the one tick before the refusals: neither of them reset the clock
        // or added to the record.
        QCOMPARE(w.recording().elapsedSeconds(), 5);
        // A sound Start now starts over while the timer keeps running.
        f.check("内存使用", true);
        w.btnStart_Click();
        QCOMPARE(w.recording().elapsedSeconds(), 0);
        QVERIFY(w.Timer1.isEnabled());
    }

    void secondsModeSetsThePeriod() {
        Fixture f;
        Form2& w = *f.form;
        f.choose("c.exe");
        w.txtInt->setText("1");
        w.btnStart_Click();
        QCOMPARE(w.Timer1.interval(), 1000);
        QVERIFY(w.Timer1.isRunning());
        // The unit is changed while the recording runs. One more tick then adds no row, and the
        // record is still just its heading.
        w.cmbInt->setEditText(QString::fromUtf8("分"));
        w.Timer1_Timer();
        QCOMPARE(w.recording().record().text(), std::string("时间,c.exe(内存使用),\r"));
        w.Timer1.setEnabled(false);
    }

    void failedSaveKeepsTheRecordAndARetrySucceeds() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        // The folder must exist when Start is pressed, as Start refuses a missing one. It
        // disappears only afterwards, so the failure happens at the save.
        f.recordThenLoseFolder(dir.filePath("missing"), "a.exe", 1);
        w.btnStop_Click();
        QCOMPARE(f.messages.size(), 1);
        QVERIFY(f.messages[0].text.contains(dir.filePath("missing/r.csv")));
        QVERIFY2(f.messages[0].text.contains(QStringLiteral("：文件夹不存在")),
                 qPrintable(f.messages[0].text));
        QVERIFY(w.btnStop->isEnabled());
        QVERIFY(w.recording().hasUnsavedRecord());
        const std::string kept = w.recording().record().text();
        // One tick at 5 seconds with the memory figure of both a.exe processes.
        QVERIFY(kept.find("\r5,300,300,\r") != std::string::npos);

        // Closing now asks; going back or a failing save keeps the window open.
        f.unsavedAnswers = {UnsavedChoice::Cancel, UnsavedChoice::Save};
        QVERIFY(!w.close());
        QVERIFY(!w.close());
        QCOMPARE(f.unsavedAsked, 2);

        f.nextFileName = dir.filePath("r.csv");
        w.btnSave_Click();
        w.btnStop_Click();
        QCOMPARE(f.messages.size(), 2);  // the second from the failed save on closing
        QCOMPARE(readAll(dir.filePath("r.csv")), QByteArray::fromStdString(kept));
        QVERIFY(!w.btnStop->isEnabled());
        // The record has been saved by now, so closing goes through and the count of questions
        // stays at two.
        QVERIFY(w.close());
        QCOMPARE(f.unsavedAsked, 2);
    }

    void startingOverAStoppedUnsavedRecordAsksFirst() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        f.recordThenLoseFolder(dir.filePath("missing"), "c.exe", 1);
        w.btnStop_Click();  // fails: the record stays unsaved
        const std::string kept = w.recording().record().text();
        f.nextFileName = dir.filePath("r.csv");
        w.btnSave_Click();
        QVERIFY(w.btnStart->isEnabled());

        // Going back must leave everything as it was: the unsaved record unchanged and no timer
        // started.
        f.unsavedAnswers = {UnsavedChoice::Cancel};
        w.btnStart_Click();
        QCOMPARE(f.unsavedAsked, 1);
        QCOMPARE(w.recording().record().text(), kept);
        QVERIFY(!w.Timer1.isEnabled());

        // Save writes the old record to the newly chosen file first and only then starts over, so
        // the file holds the kept text while the elapsed time is back at 0.
        f.unsavedAnswers = {UnsavedChoice::Save};
        w.btnStart_Click();
        QCOMPARE(f.unsavedAsked, 2);
        QCOMPARE(readAll(dir.filePath("r.csv")), QByteArray::fromStdString(kept));
        QVERIFY(w.Timer1.isEnabled());
        QCOMPARE(w.recording().elapsedSeconds(), 0);

        // A running recording starts over without a question.
        w.btnSave_Click();
        w.btnStart_Click();
        QCOMPARE(f.unsavedAsked, 2);
        w.Timer1.setEnabled(false);
    }

    void aboutIsModalAndTicksGoOnMeanwhile() {
        Fixture f;
        Form2& w = *f.form;
        f.choose("a.exe");
        w.txtInt->setText("1");
        w.btnStart_Click();
        QCOMPARE(w.Timer1.interval(), 1000);
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        bool seen = false;
        QString title;
        Qt::WindowModality modality = Qt::NonModal;
        QWidget* parent = nullptr;
        // The dialog blocks in its own event loop, so this must be queued before the click and
        // runs inside that loop. With a period of 1000 ms, 2600 ms leaves room for the ticks at
        // one and two seconds, which the check of the elapsed time asks for. The captured locals
        // outlive the call because click() returns only after the dialog closes.
        QTimer::singleShot(2600, &w, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal) return;
            seen = true;
            title = modal->windowTitle();
            modality = modal->windowModality();
            parent = modal->parentWidget();
            modal->close();
        });
        w.btnAbout->click();  // returns when the dialog is closed
        QVERIFY(seen);
        QCOMPARE(title, QString::fromUtf8("关于"));
        QCOMPARE(modality, Qt::ApplicationModal);
        QVERIFY(parent == &w);
        QVERIFY(w.recording().elapsedSeconds() >= 2);
        w.Timer1.setEnabled(false);
    }

    void closingWhileRecordingCanSaveOrDiscard() {
        QTemporaryDir dir;
        {
            Fixture f;
            // No tick is run: a recording that has just its heading still counts as unsaved, and
            // closing asks about it.
            f.record(dir.filePath("saved.csv"), "a.exe", 0);
            f.unsavedAnswers = {UnsavedChoice::Save};
            QVERIFY(f.form->close());
            QVERIFY(QFile::exists(dir.filePath("saved.csv")));
        }
        {
            Fixture f;
            f.record(dir.filePath("discarded.csv"), "a.exe", 0);
            f.unsavedAnswers = {UnsavedChoice::Discard};
            QVERIFY(f.form->close());
            QVERIFY(!QFile::exists(dir.filePath("discarded.csv")));
            QVERIFY(!f.form->Timer1.isEnabled());
        }
    }

    // Start looks at the record's folder before the first row; a folder that takes no file is
    // named with what to do, and nothing starts.
    void startRefusesAFolderThatTakesNoFiles_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("why");
        QTest::newRow("missing") << "none/r.csv"
                                 << "none" << QStringLiteral("”不存在，无法开始记录");
        // /proc takes no file even from root, whom access(W_OK) would let through.
        QTest::newRow("takes no files") << "/proc/r.csv"
                                        << "/proc" << QStringLiteral("”中创建记录文件：");
    }

    void startRefusesAFolderThatTakesNoFiles() {
        QFETCH(QString, file);
        QFETCH(QString, folder);
        QFETCH(QString, why);
        QTemporaryDir dir;
        // A name with a leading slash is used as it stands; the others are placed in the temporary
        // folder, which differs from run to run and so cannot be written in the table.
        const QString path = file.startsWith('/') ? file : dir.filePath(file);
        const QString named = folder.startsWith('/') ? folder : dir.filePath(folder);
        Fixture f;
        Form2& w = *f.form;
        // Start is refused inside this call. The zero ticks matter, as the checks below expect a
        // window in which nothing has begun.
        f.record(path, "a.exe", 0);
        QCOMPARE(f.messages.size(), 1);
        const QString& text = f.messages[0].text;
        QVERIFY2(text.contains(QStringLiteral("“") + named + why), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("再点击“开始记录”")), qPrintable(text));
        QCOMPARE(f.messages[0].caption, QStringLiteral("Tessvane资源"));
        QVERIFY(!w.recording().isRunning());
        QVERIFY(!w.Timer1.isEnabled());
        QVERIFY(w.btnStart->isEnabled());
        QVERIFY(!w.btnStop->isEnabled());
        // The refusal comes before a journal is created, so no leftover is offered for recovery
        // later.
        QVERIFY(journalsIn(journals()).isEmpty());
    }

    // An installed program's folder (/usr/bin) takes no record: an empty box means test.csv in
    // the user's documents folder, else their home, and the box says so.
    void anInstalledProgramRecordsInTheDocumentsFolder_data() {
        QTest::addColumn<QByteArray>("userDirs");  // user-dirs.dirs
        QTest::addColumn<QString>("made");         // the folders in the home
        QTest::addColumn<QString>("expected");     // the box, under the home
        QTest::newRow("documents") << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n")
                                   << QStringLiteral("文档") << QStringLiteral("文档/test.csv");
        // The setting names a folder that does not exist. It is not created for the user; the
        // record goes to the home instead.
        QTest::newRow("documents not made") << QByteArray("XDG_DOCUMENTS_DIR=\"$HOME/文档\"\n")
                                            << QString() << QStringLiteral("test.csv");
        QTest::newRow("no documents folder set")
            << QByteArray("XDG_MUSIC_DIR=\"$HOME/音乐\"\n") << QStringLiteral("音乐")
            << QStringLiteral("test.csv");
    }

    void anInstalledProgramRecordsInTheDocumentsFolder() {
        QFETCH(QByteArray, userDirs);
        QFETCH(QString, made);
        QFETCH(QString, expected);
        QTemporaryDir home;
        QVERIFY(QDir(home.path()).mkpath(".config"));
        if (!made.isEmpty()) QVERIFY(QDir(home.path()).mkpath(made));
        QFile dirs(home.filePath(".config/user-dirs.dirs"));
        QVERIFY(dirs.open(QIODevice::WriteOnly));
        dirs.write(userDirs);
        dirs.close();
        // Both variables hold for the whole process, so the old values are kept and put back at
        // the end. The inner block makes sure the window is gone before that happens.
        const QByteArray oldHome = qgetenv("HOME");
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        qputenv("HOME", home.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(".config").toUtf8());
        {
            // The last argument stands in for the program's own folder. usr/bin is not created
            // under the temporary home, so no record can be written there.
            Fixture f({{"a.exe", 7}}, {}, "UTF-8", home.filePath("usr/bin").toStdString());
            Form2& w = *f.form;
            const QString path = home.filePath(expected);
            QCOMPARE(w.txtFileName->text(), path);
            // A cancelled Save dialog leaves the box as it was.
            w.btnSave_Click();
            QCOMPARE(w.txtFileName->text(), path);
            f.choose("a.exe");
            w.btnStart_Click();
            w.Timer1_Timer();
            w.btnStop_Click();
            QVERIFY(f.messages.isEmpty());
            QVERIFY(
                readAll(path).startsWith(QString::fromUtf8("时间,a.exe(内存使用),\r").toUtf8()));
        }
        qputenv("HOME", oldHome);
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }

    // While recording, the chosen list shows what is recorded: the arrows are off and the focus
    // is on "保存并停止", so Enter after Enter on Start saves; after the save all is as before.
    void whileRecordingTheChosenNamesStayAndEnterSaves() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        f.choose("a.exe");
        f.choose("b.exe");
        f.nextFileName = dir.filePath("r.csv");
        w.btnSave_Click();
        w.show();
        w.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&w));
        w.btnStart->setFocus();
        // Sent to the native window and not to a button, so the key goes to whichever control has
        // the focus. The second Return below depends on Start having passed the focus on.
        QTest::keyClick(w.windowHandle(), Qt::Key_Return);
        QVERIFY(w.recording().isRunning());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.btnStop));
        QVERIFY(!w.btnAdd->isEnabled());
        QVERIFY(!w.btnRemove->isEnabled());
        w.lstProcessResult->setCurrentRow(0);
        // The handlers are called directly, past the disabled buttons, to show that they refuse
        // the move themselves while a recording runs.
        w.btnRemove_Click();
        w.lstProcess->setCurrentRow(0);
        w.btnAdd_Click();
        QCOMPARE(items(w.lstProcessResult), QStringList({"a.exe", "b.exe"}));
        w.Timer1_Timer();

        QTest::keyClick(w.windowHandle(), Qt::Key_Return);
        QVERIFY(!w.recording().isRunning());
        QVERIFY(f.messages.isEmpty());
        QVERIFY(
            readAll(dir.filePath("r.csv"))
                .startsWith(QString::fromUtf8("时间,a.exe(内存使用),b.exe(内存使用),").toUtf8()));
        QVERIFY(w.btnAdd->isEnabled());
        QVERIFY(w.btnRemove->isEnabled());
        w.lstProcessResult->setCurrentRow(0);
        w.btnRemove_Click();
        QCOMPARE(items(w.lstProcessResult), QStringList({"b.exe"}));
    }

    void emptyFileNameSavesTestCsvBesideTheExecutable() {
        const QString path =
            QString::fromStdString(app::executableFolder()) + QStringLiteral("/test.csv");
        // A file left by an earlier run could otherwise pass for the one this test expects.
        QFile::remove(path);
        Fixture f;
        Form2& w = *f.form;
        f.choose("b.exe");
        w.btnStart_Click();
        w.btnStop_Click();
        QVERIFY(f.messages.isEmpty());
        // No tick was run, so the record saved is the heading alone.
        QCOMPARE(readAll(path), QString::fromUtf8("时间,b.exe(内存使用),\r").toUtf8());
        QFile::remove(path);
    }

    void aRecordingKeepsItsBytesInAJournalUntilItIsSaved() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        f.record(dir.filePath("r.csv"), "a.exe", 2);
        const QString journal = QFile::decodeName(w.session().journalPath().c_str());
        QCOMPARE(journalsIn(journals()).size(), 1);
        QVERIFY(journal.startsWith(journals() + "/"));
        const QByteArray content = readAll(journal);
        const QByteArray record = QByteArray::fromStdString(w.recording().record().text());
        // The record's bytes, and the line that names the instances of its first row.
        QCOMPARE(content.mid(content.indexOf('\n') + 1).replace("#=101:5001,103:5003\n", ""),
                 record);
        QVERIFY(content.startsWith("tessvane-journal 3 "));
        w.btnStop_Click();
        QVERIFY(f.messages.isEmpty());
        QCOMPARE(readAll(dir.filePath("r.csv")), record);
        QVERIFY(journalsIn(journals()).isEmpty());
    }

    // A file name typed without its folder is saved in the working folder; the journal names
    // that folder too, as a program started elsewhere would otherwise write the record there.
    void aJournalNamesTheFolderOfARecordTypedWithoutOne() {
        QTemporaryDir dir;
        const QString before = QDir::currentPath();
        // The working folder belongs to the whole process, so it is put back as soon as the
        // journal has been read.
        QVERIFY(QDir::setCurrent(dir.path()));
        Fixture f;
        f.record("typed.csv", "a.exe", 1);
        const QByteArray content =
            readAll(QFile::decodeName(f.form->session().journalPath().c_str()));
        QDir::setCurrent(before);
        const auto header =
            monitor::parseJournalLine(content.left(content.indexOf('\n')).toStdString());
        QVERIFY(header);
        // The working folder is reported with symbolic links resolved, while the temporary
        // folder's path may contain one. The canonical path makes both sides comparable.
        QCOMPARE(QFile::decodeName(header->recordPath.c_str()),
                 QDir(dir.path()).canonicalPath() + "/typed.csv");
    }

    void aFailedSaveKeepsTheJournalAndNotSavingRemovesIt() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        f.recordThenLoseFolder(dir.filePath("missing"), "a.exe", 1);
        w.btnStop_Click();
        QCOMPARE(f.messages.size(), 1);
        // As long as the save has not succeeded the journal is the copy on disk, so it stays until
        // the user decides not to keep the record.
        QCOMPARE(journalsIn(journals()).size(), 1);
        f.unsavedAnswers = {UnsavedChoice::Discard};
        QVERIFY(w.close());
        QVERIFY(journalsIn(journals()).isEmpty());
    }

    void aJournalThatCannotBeWrittenIsToldOnceAndTheRecordingGoesOn() {
        QTemporaryDir dir;
        QFile plain(dir.filePath("plain"));
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        // Built by hand because the Fixture passes the regular journal folder, and this window
        // needs one that cannot be created.
        auto q = std::make_unique<FakeQuery>();
        q->add("a.exe", 300, 7);
        // A folder below a plain file cannot be made.
        Form2 w(std::move(q), QFile::encodeName(dir.filePath("plain/state")).toStdString());
        QList<QString> messages;
        w.showMessage = [&](const QString& t, const QString&) { messages.append(t); };
        w.showSaveDialog = [&] {
            w.cdl.setFileName(dir.filePath("r.csv"));
            return true;
        };
        w.load();
        w.btnSave_Click();
        w.lstProcess->setCurrentRow(0);
        w.btnAdd_Click();
        w.btnStart_Click();
        w.Timer1_Timer();
        w.Timer1_Timer();
        // Start and both ticks have been through by now. The journal's failure is told once and
        // not again on every tick.
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(QStringLiteral("恢复文件")) &&
                     messages[0].contains(QStringLiteral("路径中有一部分不是文件夹")),
                 qPrintable(messages[0]));
        QCOMPARE(w.recording().record().rowCount(), std::size_t{2});
        w.btnStop_Click();
        // The save works without a journal and adds no further message.
        QCOMPARE(messages.size(), 1);
        QCOMPARE(readAll(dir.filePath("r.csv")),
                 QByteArray("时间,a.exe(内存使用),\r5,300,\r10,300,\r"));
    }

    void recovery_data() {
        QTest::addColumn<RecoveryChoice>("choice");
        QTest::addColumn<bool>("fileWritten");
        QTest::addColumn<bool>("journalKept");
        QTest::newRow("save") << RecoveryChoice::Save << true << false;
        QTest::newRow("discard") << RecoveryChoice::Discard << false << false;
        QTest::newRow("keep") << RecoveryChoice::Keep << false << true;
    }

    // A window that ends without saving (as a crash would) leaves its journal; the next one
    // offers it back before anything else.
    void recovery() {
        QFETCH(RecoveryChoice, choice);
        QFETCH(bool, fileWritten);
        QFETCH(bool, journalKept);
        QTemporaryDir dir;
        const QString path = dir.filePath("r.csv");
        QByteArray record;
        {
            Fixture f;
            f.record(path, "a.exe", 3);
            record = QByteArray::fromStdString(f.form->recording().record().text());
            // The window now goes out of scope without Stop or close(), so nothing saves the
            // record or removes its journal.
            f.form->Timer1.setEnabled(false);
        }
        Fixture next;
        QList<RecoveryOffer> offers;
        next.form->askRecovery = [&](const RecoveryOffer& offer) {
            offers.append(offer);
            return choice;
        };
        next.form->recoverJournals();
        QCOMPARE(offers.size(), 1);
        QCOMPARE(QFile::decodeName(offers[0].recordPath.c_str()), path);
        // Three ticks make three rows; the heading is not counted.
        QCOMPARE(offers[0].rows, std::size_t{3});
        QVERIFY(!offers[0].startedAt.empty());
        QCOMPARE(QFile::exists(path), fileWritten);
        if (fileWritten) QCOMPARE(readAll(path), record);
        QCOMPARE(journalsIn(journals()).size(), journalKept ? 1 : 0);
        // A save is confirmed with the rows and the file; nothing else is told.
        QCOMPARE(next.messages.size(), fileWritten ? 1 : 0);
        if (fileWritten) {
            QVERIFY2(next.messages[0].text.contains(QStringLiteral("3 行")) &&
                         next.messages[0].text.contains(path),
                     qPrintable(next.messages[0].text));
        }
    }

    // The file was saved again after the recording that died began: Enter at the prompt saves
    // the recovered record beside it, and the newer record stays.
    void aRecoveryNeverWritesOverANewerRecord() {
        QTemporaryDir dir;
        const QString path = dir.filePath("test.csv");
        {
            Fixture f;
            f.record(path, "a.exe", 3);
            f.form->Timer1.setEnabled(false);
        }
        {
            Fixture f;
            // Six ticks against three make the two records different, so an overwritten file would
            // be noticed. Stop saves this one and removes its journal; the journal of the first
            // window is what remains to be offered.
            f.record(path, "a.exe", 6);
            f.form->btnStop_Click();
        }
        const QByteArray newer = readAll(path);
        Fixture next;
        QString asked;
        next.form->askRecovery = [&](const RecoveryOffer& offer) {
            asked = QString::fromStdString(monitor::recoveryQuestion(
                offer, [](std::string_view b) { return std::string(b); }));
            return RecoveryChoice::Save;
        };
        next.form->recoverJournals();
        QVERIFY2(
            asked.contains(QStringLiteral("不会被覆盖")) && asked.contains(QStringLiteral("a.exe")),
            qPrintable(asked));
        QCOMPARE(readAll(path), newer);
        QStringList recovered = QDir(dir.path()).entryList({"test-recovered-*.csv"});
        // The recovered record has its table beside it.
        QCOMPARE(recovered.size(), 2);
        // The listing is sorted by name, and .csv comes before .instances.csv, so the table is the
        // second entry and the record the first.
        QVERIFY(recovered[1].endsWith(".instances.csv"));
        recovered.removeLast();
        // Four carriage returns are the heading and the three recovered rows.
        QCOMPARE(readAll(dir.filePath(recovered[0])).count('\r'), 4);
        QCOMPARE(next.messages.size(), 1);
        QVERIFY2(next.messages[0].text.contains(recovered[0]) &&
                     next.messages[0].text.contains(QStringLiteral("没有改动")),
                 qPrintable(next.messages[0].text));
        QVERIFY(journalsIn(journals()).isEmpty());
    }

    // A request to end the program while a prompt stands open closes it: what it would have
    // saved is not saved, nothing more is asked, and every journal stays for the next start.
    void anEndRequestDuringTheRecoveryPromptKeepsTheJournals() {
        QTemporaryDir dir;
        for (const char* name : {"one.csv", "two.csv"}) {
            Fixture f;
            f.record(dir.filePath(name), "a.exe", 2);
            f.form->Timer1.setEnabled(false);
        }
        Fixture next;
        int asked = 0;
        next.form->askRecovery = [&](const RecoveryOffer&) {
            ++asked;
            // Called from inside the prompt, as when the request arrives while it is open. The
            // Save returned right after must then have no effect, and the second journal must not
            // be offered, which is why the count stays at 1.
            next.form->endOnRequest();
            return RecoveryChoice::Save;
        };
        next.form->recoverJournals();
        QCOMPARE(asked, 1);
        QVERIFY(!QFile::exists(dir.filePath("one.csv")));
        QVERIFY(!QFile::exists(dir.filePath("two.csv")));
        QCOMPARE(journalsIn(journals()).size(), 2);
        QVERIFY(next.messages.isEmpty());
    }

    void aRecoveryThatCannotBeSavedSaysSoAndKeepsTheJournal() {
        QTemporaryDir dir;
        {
            Fixture f;
            // The folder goes while the recording runs, so the journal names a record path that
            // can no longer be written.
            f.recordThenLoseFolder(dir.filePath("gone"), "a.exe", 1);
            f.form->Timer1.setEnabled(false);
        }
        Fixture next;
        next.form->askRecovery = [](const RecoveryOffer&) { return RecoveryChoice::Save; };
        next.form->recoverJournals();
        QCOMPARE(next.messages.size(), 1);
        QVERIFY(next.messages[0].text.contains(dir.filePath("gone/r.csv")));
        QVERIFY(next.messages[0].text.contains(QStringLiteral("文件夹不存在")));
        QCOMPARE(journalsIn(journals()).size(), 1);
    }

    void aJournalOfARunningWindowIsNotOffered() {
        QTemporaryDir dir;
        // This window stays alive and recording until the end of the test. A journal in use must
        // be told apart from one left behind, or a second window could discard the record of the
        // first.
        Fixture running;
        running.record(dir.filePath("r.csv"), "a.exe", 1);
        Fixture second;
        int asked = 0;
        second.form->askRecovery = [&](const RecoveryOffer&) {
            ++asked;
            return RecoveryChoice::Discard;
        };
        second.form->recoverJournals();
        QCOMPARE(asked, 0);
        QCOMPARE(journalsIn(journals()).size(), 1);
        running.form->Timer1.setEnabled(false);
    }

    // Every way a recording ends gives the query's held files back: the save at logout too.
    void everyEndOfARecordingLetsTheHeldFilesGo() {
        QTemporaryDir dir;
        Fixture f;
        f.record(dir.filePath("r.csv"), "a.exe", 1);
        QVERIFY(f.query->keepFilesOpen);
        f.form->saveForLogout();
        QVERIFY(!f.form->Timer1.isEnabled());
        QVERIFY(!f.query->keepFilesOpen);

        // A second window for the other way out, as the first recording has already ended.
        Fixture g;
        g.record(dir.filePath("s.csv"), "a.exe", 1);
        QCOMPARE(g.form->endOnRequest(), 0);
        QVERIFY(!g.query->keepFilesOpen);
    }

    void anEndRequestSavesTheRunningRecording() {
        QTemporaryDir dir;
        Fixture f;
        f.record(dir.filePath("r.csv"), "a.exe", 2);
        QCOMPARE(f.form->endOnRequest(), 0);
        QVERIFY(!f.form->Timer1.isEnabled());
        // The file holds the whole record, both ticks included, and the journal is gone because
        // the save succeeded.
        QCOMPARE(readAll(dir.filePath("r.csv")),
                 QByteArray::fromStdString(f.form->recording().record().text()));
        QVERIFY(journalsIn(journals()).isEmpty());
        QVERIFY(f.messages.isEmpty());

        Fixture failing;
        failing.recordThenLoseFolder(dir.filePath("gone"), "a.exe", 1);
        // A failed save is told through the result, 1 instead of 0, and not through a message, as
        // a program that is being ended cannot wait for an answer. The journal stays, so the next
        // start can offer the record.
        QCOMPARE(failing.form->endOnRequest(), 1);
        QCOMPARE(journalsIn(journals()).size(), 1);
        QVERIFY(failing.messages.isEmpty());

        Fixture idle;
        // With no recording there is nothing to save, and that counts as success.
        QCOMPARE(idle.form->endOnRequest(), 0);
    }

    void theSessionManagersRequestSavesTheRunningRecording() {
        QTemporaryDir dir;
        Fixture f;
        Form2& w = *f.form;
        f.record(dir.filePath("r.csv"), "a.exe", 2);
        w.saveForLogout();
        QCOMPARE(readAll(dir.filePath("r.csv")),
                 QByteArray::fromStdString(w.recording().record().text()));
        QVERIFY(!w.Timer1.isEnabled());
        QVERIFY(w.btnStart->isEnabled());
        QVERIFY(!w.btnStop->isEnabled());
        QVERIFY(journalsIn(journals()).isEmpty());
        // Everything is saved, so the close that follows at logout goes through without a question
        // that could hold it up.
        QVERIFY(w.close());
        QCOMPARE(f.unsavedAsked, 0);
    }
};

// Supplies main(): it creates the application object that widgets need and runs the class above.
// The include below it is required because a class with Q_OBJECT is declared in a source file, so
// its generated code has to be compiled in here.
QTEST_MAIN(MonitorWindowTest)
#include "monitor_window_qtest.moc"
