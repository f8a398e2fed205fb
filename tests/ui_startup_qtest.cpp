#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QMap>
#include <QMessageBox>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QStandardItemModel>
#include <QStyleOption>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>
#include <QTreeView>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <functional>
#include <memory>
#include <vector>

#include "gui/about_dialog.h"
#include "gui/monitor_window.h"
#include "tests/fake_process_query.h"
#include "ui/message_box.h"
#include "ui/save_dialog.h"
#include "ui/startup.h"

namespace {

// Set in a child of this test: the family it sets up, under the locale it was started with.
constexpr char kProbeFamilyVariable[] = "TESSVANE_TEST_FONT_PROBE";

// The child's side: the family the application font shows as, then one line per problem.
int probeFont(int argc, char** argv, const QString& family) {
    // The child leaves main before an application object is made there, so this is the child's
    // sole one. It has to exist before the setup, which changes its font and translators.
    QApplication app(argc, argv);
    const ui::SetupResult result =
        ui::setUpApplication(QLibraryInfo::path(QLibraryInfo::TranslationsPath), family);
    std::printf("shown: %s\n", QFontInfo(QApplication::font()).family().toUtf8().constData());
    for (const QString& problem : result.problems)
        std::printf("problem: %s\n", problem.toUtf8().constData());
    // Problems do not change the exit code: the parent reads them from the output, and a non-zero
    // code there means the child itself failed.
    return 0;
}

// A text of one of the program's own prompts that Qt supplies.
enum class QtText { MessageBoxOk, SaveTitle, SaveFileName, SaveAccept, SaveCancel };

// Opens the prompt as the program does, reads `which` while it is shown, and closes it.
QString shownText(QtText which) {
    QString text;
    QTimer poll;
    // The prompt has no fixed moment at which it is ready, so the callback looks for it every 10
    // ms.
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        // The prompt is not up yet; the next tick tries again.
        if (!modal) return;
        // Stopped before the prompt is read and closed, so the callback cannot run a second time
        // on a prompt that is going away.
        poll.stop();
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            text = box->button(QMessageBox::Ok)->text();
        } else if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
            switch (which) {
                case QtText::SaveTitle:
                    text = dialog->windowTitle();
                    break;
                case QtText::SaveFileName:
                    text = dialog->labelText(QFileDialog::FileName);
                    break;
                case QtText::SaveAccept:
                    text = dialog->labelText(QFileDialog::Accept);
                    break;
                case QtText::SaveCancel:
                    text = dialog->labelText(QFileDialog::Reject);
                    break;
                // Asking for the message box text while a file dialog is up leaves `text` empty,
                // which then fails the caller's comparison.
                case QtText::MessageBoxOk:
                    break;
            }
        }
        // Closes whichever modal window was found, even one of neither kind, so that the blocked
        // call below returns; the result is then empty.
        modal->close();
    });
    // The timer must already run when the prompt opens: the calls below hold up this function
    // until the callback has closed the prompt, and `text` is filled by then.
    poll.start();
    if (which == QtText::MessageBoxOk) {
        ui::messageBox(nullptr, QStringLiteral("text"));
    } else {
        ui::SaveDialog cdl;
        cdl.setFilter(QStringLiteral("*.csv (*.csv)"));
        cdl.showSave(nullptr);
    }
    return text;
}

// What the save dialog shows once it has read `folder`: the type of each entry, and why each of
// its details does not show whole (empty when it does).
struct DialogLook {
    QMap<QString, QString> types;  // by file name
    QMap<QString, QString> cut;    // by detail: "size", "type", "date", "side bar"
};

// An item view's own measure of a column, which QTreeView keeps protected.
int columnNeed(QAbstractItemView* view, int column) {
    // QAbstractItemView declares the method public, so a call through the base pointer compiles
    // and still reaches the override of the derived view.
    return view->sizeHintForColumn(column);
}

// Opens the save dialog on `folder` and polls it until `entries` rows are listed and nothing is
// cut, then closes it and returns the last look. Callers must check the number of types, since a
// look taken at the time limit may be incomplete.
DialogLook lookAtSaveDialog(const QString& folder, int entries) {
    DialogLook look;
    int polls = 0;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        // These are the object names inside Qt's own widget-based file dialog. Nothing is measured
        // until the tree, its file system model and the side bar have all been found.
        auto* list = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        auto* sideBar = dialog->findChild<QListView*>(QStringLiteral("sidebar"));
        auto* model = list ? qobject_cast<QFileSystemModel*>(list->model()) : nullptr;
        if (!model || !sideBar) return;
        // Each tick starts afresh, so a column that was too narrow a moment ago does not stay
        // recorded as cut after it has been widened.
        look = {};
        const QModelIndex root = list->rootIndex();
        // Column 2 of QFileSystemModel is the type; columns 0, 1 and 3 are name, size and date.
        for (int r = 0; r < model->rowCount(root); ++r)
            look.types[model->fileName(model->index(r, 0, root))] =
                model->index(r, 2, root).data().toString();
        // The null entry stands for the name column, so that the index equals the model's column
        // number. The loop starts at 1 and never reads it.
        const char* details[] = {nullptr, "size", "type", "date"};
        for (int c = 1; c < 4; ++c) {
            const int need = columnNeed(list, c);
            // The right edge in viewport coordinates. A column can be wide enough for its text and
            // still run out of sight: one that starts at 300 and is 120 wide ends at 420, which is
            // cut in a viewport of 400.
            const int end = list->header()->sectionViewportPosition(c) + list->columnWidth(c);
            if (need > list->columnWidth(c))
                look.cut[details[c]] =
                    QStringLiteral("needs %1, has %2").arg(need).arg(list->columnWidth(c));
            else if (end > list->viewport()->width())
                look.cut[details[c]] = QStringLiteral("ends at %1 in a list %2 wide")
                                           .arg(end)
                                           .arg(list->viewport()->width());
        }
        const int sideNeed = columnNeed(sideBar, 0);
        if (sideNeed > sideBar->viewport()->width())
            look.cut["side bar"] =
                QStringLiteral("needs %1, has %2").arg(sideNeed).arg(sideBar->viewport()->width());
        // The folder is read on a thread and the columns follow it: the look is taken once all
        // is in and fits, or after a few seconds as it stands.
        const bool settled = look.types.size() == entries && look.cut.isEmpty();
        // The counter moves on unsettled ticks alone. The 300th of them makes the comparison
        // false, so the look is taken as it stands after about 300 x 10 ms, or 3 seconds, and a
        // real cut is reported instead of waited on for ever.
        if (!settled && ++polls < 300) return;
        poll.stop();
        dialog->close();
    });
    poll.start();
    ui::SaveDialog cdl;
    cdl.setFilter(QStringLiteral("*.csv (*.csv)"));
    // The full path is what points the dialog at `folder`. The name is one the fixture does not
    // create, so the listing still holds just the fixture's own entries.
    cdl.setFileName(QDir(folder).filePath(QStringLiteral("new.csv")));
    cdl.showSave(nullptr);
    return look;
}

// A date of wide digits in both locales the tests run in (the 28th of December, 23:58, a year
// of eights): the files are given it, so the dialog shows the same dates whatever the clock says.
const QDateTime kWideDate(QDate(2888, 12, 28), QTime(23, 58));

void setModified(const QString& path, const QDateTime& when) {
    const timespec t{static_cast<time_t>(when.toSecsSinceEpoch()), 0};
    const timespec times[2] = {t, t};
    utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0);
}

// A folder with a subfolder and a record to show, and a home folder whose name is long, as the
// side bar names the user's folder by it. The files' times are set, not the clock's.
struct DialogFixture {
    // Holds both folders below and deletes them with their contents. Members are destroyed after
    // the destructor's body, so HOME is restored before the folder it pointed to disappears.
    QTemporaryDir root;
    QString folder;
    // Read by the member initialiser, which runs before the constructor's body overwrites the
    // variable.
    QByteArray oldHome = qgetenv("HOME");

    DialogFixture() {
        const QString home =
            root.filePath(QString::fromUtf8("张伟的个人文件夹-zhangwei-workstation"));
        folder = root.filePath(QStringLiteral("records"));
        QDir().mkpath(home);
        const QString month = QDir(folder).filePath(QStringLiteral("2026年12月"));
        QDir().mkpath(month);
        const QString record = QDir(folder).filePath(QStringLiteral("r.csv"));
        QFile file(record);
        if (file.open(QIODevice::WriteOnly)) file.write("时间,a(内存使用)\r5,1024,\r");
        file.close();
        for (const QString& path : {record, month}) setModified(path, kWideDate);
        qputenv("HOME", QFile::encodeName(home));
    }
    ~DialogFixture() { qputenv("HOME", oldHome); }
};

QString describe(const QSize& size) {
    return QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
}

// Why the text of `w` does not show whole; empty when it does.
QString cutOff(QWidget* w) {
    // Each branch below sets `need`, the size the text takes, and `room`, the size the widget
    // leaves for it; the comparison at the end is the same for all kinds. The widget has to be
    // laid out already, or `room` means nothing.
    const QFontMetrics fm = w->fontMetrics();
    QSize need;
    QSize room;
    if (auto* b = qobject_cast<QPushButton*>(w)) {
        // The option is filled by hand because the button's own initStyleOption is protected. The
        // default flags are copied too, as a style may reserve an extra margin for such buttons
        // and so leave less room for the text.
        QStyleOptionButton opt;
        opt.initFrom(b);
        opt.text = b->text();
        if (b->autoDefault()) opt.features |= QStyleOptionButton::AutoDefaultButton;
        if (b->isDefault()) opt.features |= QStyleOptionButton::DefaultButton;
        room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b).size();
        // With TextShowMnemonic an ampersand that marks a shortcut is not counted as a visible
        // character.
        need = fm.size(Qt::TextShowMnemonic, b->text());
    } else if (auto* l = qobject_cast<QLabel*>(w)) {
        room = l->size();
        // A wrapped label is given its own width as the needed width, so just its height can fail:
        // if its text wraps to 48 px at the present width and the label is 32 px high, it is cut.
        // An unwrapped label is held to its full size hint.
        need = l->wordWrap() ? QSize(l->width(), l->heightForWidth(l->width())) : l->sizeHint();
    } else if (auto* g = qobject_cast<QGroupBox*>(w)) {
        QStyleOptionGroupBox opt;
        opt.initFrom(g);
        opt.text = g->title();
        opt.textAlignment = g->alignment();
        opt.subControls = QStyle::SC_GroupBoxFrame | QStyle::SC_GroupBoxLabel;
        const QRect label =
            g->style()->subControlRect(QStyle::CC_GroupBox, &opt, QStyle::SC_GroupBoxLabel, g);
        // The style may place the title partly outside the box. Intersecting with the box's own
        // rectangle counts the visible part alone.
        room = label.intersected(g->rect()).size();
        need = fm.size(Qt::TextShowMnemonic, g->title());
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // QLineEdit keeps 2 px either side of its text.
        room = c->lineEdit()->size();
        // The inner line edit is measured, not the whole combo box, because the arrow takes part
        // of the width. This needs an editable combo box, as others have no line edit.
        need = QSize(fm.horizontalAdvance(c->currentText()) + 4, fm.height());
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // The frame is taken off both sides. With a frame width of 2, a text of 60 px needs 60 + 4
        // + 4 = 68 px.
        const int frame =
            e->hasFrame() ? 2 * e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth) : 0;
        room = e->size();
        need = QSize(fm.horizontalAdvance(e->text()) + 4 + frame, fm.height() + frame);
    } else if (auto* list = qobject_cast<QListWidget*>(w)) {
        // The list passes when its widest row and the sum of its row heights fit the viewport,
        // that is, when it can be read without scrolling.
        room = list->viewport()->size();
        int height = 0;
        for (int i = 0; i < list->count(); ++i) height += list->sizeHintForRow(i);
        need = QSize(list->sizeHintForColumn(0), height);
    } else {
        // An unsupported widget counts as a failure, so a control added to the test data without a
        // branch here cannot pass unmeasured.
        return QStringLiteral("no caption to check on a %1").arg(w->metaObject()->className());
    }
    // An exact fit is accepted. Both directions must fit, and the message gives both sizes
    // whichever one failed.
    if (need.width() <= room.width() && need.height() <= room.height()) return {};
    return QStringLiteral("needs %1, has %2").arg(describe(need), describe(room));
}

}  // namespace

class StartupTest : public QObject {
    Q_OBJECT

    QFont platformFont_;

  private slots:
    void initTestCase() {
        // Saved before any test calls the setup, which replaces the application font.
        platformFont_ = QApplication::font();
        // Qt's texts are Chinese whatever the locale: the tests run in an English one.
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    // Each test starts as a program that has not been set up: Qt's English texts, its own font.
    void cleanup() {
        // The translators that the setup installs are children of the application object. Deleting
        // a QTranslator also uninstalls it, so the next row starts without Chinese texts.
        qDeleteAll(qApp->findChildren<QTranslator*>());
        QApplication::setFont(platformFont_);
    }

    void qtTextsAreChinese_data() {
        QTest::addColumn<QtText>("which");
        QTest::addColumn<QString>("expected");
        // The expected strings are raw captions, so they keep the shortcut marker, as in (&N), and
        // the full-width colon.
        QTest::newRow("message box OK") << QtText::MessageBoxOk << QString::fromUtf8("确定");
        QTest::newRow("save dialog title") << QtText::SaveTitle << QString::fromUtf8("另存为");
        QTest::newRow("save dialog file name")
            << QtText::SaveFileName << QString::fromUtf8("文件名称(&N)：");
        QTest::newRow("save dialog save") << QtText::SaveAccept << QString::fromUtf8("保存(&S)");
        QTest::newRow("save dialog cancel") << QtText::SaveCancel << QString::fromUtf8("取消");
    }

    void qtTextsAreChinese() {
        QFETCH(QtText, which);
        QFETCH(QString, expected);
        const ui::SetupResult result = ui::setUpApplication();
        // Checked before the text, so that a catalogue that failed to load is reported by its
        // reason and not as a wrong caption.
        QVERIFY2(result.ok(), qPrintable(result.problems.join('\n')));
        QCOMPARE(shownText(which), expected);
    }

    void aMissingOrBrokenCatalogueLeavesQtInEnglish_data() {
        QTest::addColumn<QByteArray>("content");  // the file's bytes; null: no file at all
        QTest::newRow("missing") << QByteArray();
        // QByteArray("") is empty but not null, so this row writes a file of zero bytes, while the
        // null array of the row above writes none.
        QTest::newRow("empty") << QByteArray("");
        QTest::newRow("not a catalogue") << QByteArray("<TS version=\"2.1\" language=\"zh_CN\"/>");
    }

    void aMissingOrBrokenCatalogueLeavesQtInEnglish() {
        QFETCH(QByteArray, content);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        if (!content.isNull()) {
            QFile file(folder.filePath("qtbase_zh_CN.qm"));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        // The temporary folder takes the place of Qt's translations folder, so the catalogue is
        // looked for there alone.
        const ui::SetupResult result = ui::setUpApplication(folder.path());
        QVERIFY(!result.ok());
        // Exactly one problem: the catalogue's. This also requires the default font to be
        // installed, since a missing family would add a second.
        QCOMPARE(result.problems.size(), 1);
        QVERIFY2(result.problems[0].contains(folder.filePath("qtbase_zh_CN.qm")),
                 qPrintable(result.problems[0]));
        // A catalogue that fails to load must not leave a translator object behind.
        QVERIFY(qApp->findChildren<QTranslator*>().isEmpty());
        QCOMPARE(shownText(QtText::MessageBoxOk), QString("OK"));
        // The font does not depend on the texts.
        QCOMPARE(QApplication::font().family(), QString(ui::kFontFamily));
    }

    void theLayoutFontIsNinePointWenQuanYi() {
        const ui::SetupResult result = ui::setUpApplication();
        QVERIFY2(result.ok(), qPrintable(result.problems.join('\n')));
        const QFont font = QApplication::font();
        QCOMPARE(font.family(), QString("WenQuanYi Micro Hei"));
        QCOMPARE(font.pointSize(), 9);
        // Found on the machine, not replaced by a fallback.
        QCOMPARE(QFontInfo(font).family(), QString("WenQuanYi Micro Hei"));
        // A new widget without a parent must pick up the application font, which shows that no
        // separate font for labels overrides it.
        QCOMPARE(QLabel().font().family(), QString("WenQuanYi Micro Hei"));
    }

    void aMissingFontFamilyIsReported() {
        const ui::SetupResult result =
            ui::setUpApplication(QLibraryInfo::path(QLibraryInfo::TranslationsPath),
                                 QStringLiteral("Tessvane No Such Family"));
        // The real translations folder is passed, so the font is the single thing that can fail.
        // The size must be nine points even when the family is not found.
        QCOMPARE(result.problems.size(), 1);
        QVERIFY2(result.problems[0].contains("Tessvane No Such Family"),
                 qPrintable(result.problems[0]));
        QCOMPARE(QApplication::font().pointSize(), 9);
    }

    // fontconfig takes the language of family names from the environment once, before the first
    // font is looked up, so the Chinese locale is tried in a child process. There the installed
    // font shows under its Chinese name, and only a family that is not installed is a problem.
    void fontProblemsUnderAChineseLocale_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<bool>("installed");
        QTest::newRow("installed") << QString(ui::kFontFamily) << true;
        QTest::newRow("missing") << QStringLiteral("Tessvane No Such Family") << false;
    }

    void fontProblemsUnderAChineseLocale() {
        QFETCH(QString, family);
        QFETCH(bool, installed);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // fontconfig prefers FC_LANG to the locale variables, so a value inherited from the parent
        // would defeat the LC_ALL set next.
        env.remove(QStringLiteral("FC_LANG"));
        env.insert(QStringLiteral("LC_ALL"), QStringLiteral("zh_CN.UTF-8"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // This variable is what makes main run the probe. Without it the child would run the whole
        // test suite and start children of its own.
        env.insert(QString::fromLatin1(kProbeFamilyVariable), family);
        QProcess child;
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(), QStringList());
        // Also false when the child could not be started. The limit is 60000 ms, one minute.
        QVERIFY2(child.waitForFinished(60000), qPrintable(child.errorString()));
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        const QStringList lines =
            QString::fromUtf8(child.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty(), "the child printed nothing");
        // The child did name its fonts in Chinese: an installed font and the fallback for a
        // missing one are both shown as the font's Chinese name.
        QCOMPARE(lines[0], QString::fromUtf8("shown: 文泉驿微米黑"));
        // What follows the first line are the problems; mid(1) gives an empty list when there is
        // just the one line.
        const QStringList problems = lines.mid(1);
        if (installed) {
            QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
        } else {
            QCOMPARE(problems.size(), 1);
            QVERIFY2(problems[0].contains(family), qPrintable(problems[0]));
        }
    }

    // A box as narrow as its text cut its caption in the title bar ("Tes… 资源").
    void boxesShowTheirCaptionWhole_data() {
        QTest::addColumn<bool>("saveOrNot");  // the question with "保存", "不保存", "取消"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("caption");  // empty: the application title
        QTest::newRow("application title over a short text")
            << false << QString::fromUtf8("请选择需要监视的进程") << QString();
        QTest::newRow("application title over no text") << false << QString() << QString();
        QTest::newRow("a caption wider than its text")
            << false << QString::fromUtf8("完成")
            << QString::fromUtf8("Tessvane资源情况 — 记录文件已保存到原来的文件夹");
        QTest::newRow("save or not") << true << QString() << QString();
    }

    void boxesShowTheirCaptionWhole() {
        QFETCH(bool, saveOrNot);
        QFETCH(QString, text);
        QFETCH(QString, caption);
        ui::setUpApplication();
        QString shownCaption;
        // The -1 values remain if no message box was ever seen, and the check that `need` is above
        // zero then fails.
        int room = -1;
        int need = -1;
        QTimer poll;
        poll.setInterval(10);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            poll.stop();
            shownCaption = box->windowTitle();
            // Both values are taken while the box is open, at the width it really got, and the
            // text is measured in the caption's font, which may differ from the application font.
            room = ui::captionRoom(*box, box->width());
            need = QFontMetrics(ui::captionFont(*box)).horizontalAdvance(shownCaption);
            box->close();
        });
        poll.start();
        if (saveOrNot) {
            // The question belongs to the main window, so a window is built on a fake process
            // query, without being loaded or shown.
            monitor::Form2 form(std::make_unique<testing_support::FakeQuery>());
            form.askUnsaved();
        } else {
            ui::messageBox(nullptr, text, caption);
        }
        QCOMPARE(shownCaption, caption.isEmpty() ? ui::applicationTitle() : caption);
        // A caption of no width would fit any title bar, so the comparison below means something
        // only after this.
        QVERIFY(need > 0);
        QVERIFY2(need <= room, qPrintable(QStringLiteral("the caption needs %1 px, its title bar "
                                                         "leaves %2")
                                              .arg(need)
                                              .arg(room)));
    }

    void fileDialogTypesAreChinese_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("type");
        QTest::newRow("folder") << QString::fromUtf8("2026年12月") << QString::fromUtf8("文件夹");
        QTest::newRow("record") << QStringLiteral("r.csv") << QString::fromUtf8("CSV 文件");
    }

    void fileDialogTypesAreChinese() {
        QFETCH(QString, entry);
        QFETCH(QString, type);
        ui::setUpApplication();
        DialogFixture fixture;
        QVERIFY(fixture.root.isValid());
        // The 2 is the fixture's subfolder and its record. The call waits for both rows, because
        // the dialog may open before they are listed.
        const DialogLook look = lookAtSaveDialog(fixture.folder, 2);
        // Tells an entry that is not listed from one with the wrong type, and prints the names
        // that were found.
        QVERIFY2(look.types.contains(entry), qPrintable(look.types.keys().join(", ")));
        QCOMPARE(look.types.value(entry), type);
    }

    void fileDialogCutsNothing_data() {
        QTest::addColumn<QString>("detail");
        for (const char* detail : {"size", "type", "date", "side bar"})
            QTest::newRow(detail) << QString::fromLatin1(detail);
    }

    void fileDialogCutsNothing() {
        QFETCH(QString, detail);
        ui::setUpApplication();
        DialogFixture fixture;
        QVERIFY(fixture.root.isValid());
        const DialogLook look = lookAtSaveDialog(fixture.folder, 2);
        // A look taken before the folder was read has no cuts to show and would pass. Requiring
        // both rows first rules that out.
        QCOMPARE(look.types.size(), 2);
        QVERIFY2(!look.cut.contains(detail), qPrintable(look.cut.value(detail)));
    }

    // The date column is as wide as any date, not as the dates a folder holds: every day of a
    // year at the hours that write otherwise, every minute of one day, years of other digits.
    void theDateColumnFitsAnyDate_data() {
        QTest::addColumn<QString>("locale");
        for (const char* name : {"zh_CN", "C", "en_US"}) QTest::newRow(name) << QString(name);
    }

    void theDateColumnFitsAnyDate() {
        QFETCH(QString, locale);
        ui::setUpApplication();
        const QLocale writer(locale);
        // A list as the dialog's: its dates in the fourth column, its rows not indented.
        QStandardItemModel model(1, 4);
        QTreeView view;
        view.setRootIsDecorated(false);
        view.setModel(&model);
        const int width = ui::anyDateWidth(view, writer);
        std::vector<QDateTime> dates;
        for (QDate d(2027, 1, 1); d.year() == 2027; d = d.addDays(1))
            for (QTime t : {QTime(0, 0), QTime(9, 59), QTime(11, 58), QTime(12, 0), QTime(23, 58)})
                dates.emplace_back(d, t);
        for (QTime t(0, 0); t < QTime(23, 59); t = t.addSecs(60))
            dates.emplace_back(QDate(2026, 12, 28), t);
        for (int y : {1970, 1999, 2000, 2088, 2099}) dates.emplace_back(QDate(y, 11, 30), QTime(22, 38));
        for (const QDateTime& date : dates) {
            const QString text = writer.toString(date, QLocale::ShortFormat);
            model.setData(model.index(0, 3), text);
            const int need = columnNeed(&view, 3);
            QVERIFY2(need <= width,
                     qPrintable(QStringLiteral("%1 needs %2, the column has %3")
                                    .arg(text)
                                    .arg(need)
                                    .arg(width)));
        }
    }

    void captionsShowWhole_data() {
        QTest::addColumn<QString>("window");
        QTest::addColumn<QString>("control");
        // These are object names, which the test passes to findChild, so a control renamed in its
        // window must be renamed here too.
        for (const char* name : {"Frame1", "btnAdd", "btnRemove", "Label2", "txtInt", "cmbInt",
                                 "Label3", "lstName", "btnSave", "btnStart", "btnStop", "btnAbout"})
            QTest::addRow("Form2 %s", name) << QString("Form2") << QString(name);
        for (const char* name : {"lblTitle", "lblVersion", "lblDescription", "cmdOK", "cmdSysInfo"})
            QTest::addRow("frmAbout %s", name) << QString("frmAbout") << QString(name);
    }

    void captionsShowWhole() {
        QFETCH(QString, window);
        QFETCH(QString, control);
        ui::setUpApplication();
        // Measurements in a fallback font would say nothing about the intended layout, so the test
        // stops here if the family was not really found.
        QCOMPARE(QFontInfo(QApplication::font()).family(), QString(ui::kFontFamily));
        std::unique_ptr<QWidget> top;
        if (window == "Form2") {
            auto form =
                std::make_unique<monitor::Form2>(std::make_unique<testing_support::FakeQuery>());
            // Loaded before it is shown, so that the controls are measured with the contents that
            // loading gives them.
            form->load();
            top = std::move(form);
        } else {
            top = std::make_unique<frmAbout>();
        }
        top->show();
        // Until the window is exposed its layout may not have been applied, and the sizes read by
        // cutOff would not be the final ones.
        QVERIFY(QTest::qWaitForWindowExposed(top.get()));
        QWidget* w = top->findChild<QWidget*>(control);
        // findChild returns null for an unknown name, and cutOff needs a real widget.
        QVERIFY2(w, qPrintable(control));
        const QString cut = cutOff(w);
        QVERIFY2(cut.isEmpty(), qPrintable(cut));
    }
};

int main(int argc, char** argv) {
    // Decided before the application object below exists: the probe creates its own, and a process
    // may have one at a time.
    if (qEnvironmentVariableIsSet(kProbeFamilyVariable))
        return probeFont(argc, argv, qEnvironmentVariable(kProbeFamilyVariable));
    QApplication app(argc, argv);
    // A fixed 96 dpi makes point sizes independent of the screen: nine points become 9 x 96 / 72 =
    // 12 px, so the measured widths do not vary with the display's resolution.
    app.setAttribute(Qt::AA_Use96Dpi, true);
    StartupTest test;
    // Records where this source file is, for Qt Test's lookup of test data. The value returned
    // next is the number of failed tests, so the exit code is zero when all pass.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "ui_startup_qtest.moc"
