/*
 * Checks the about dialog's layout, texts, focus, keys and system information button, and the
 * launcher that starts programs detached. Layout tests build a plain frmAbout and compare its
 * children, found by object name, with sizes in twips converted for that dialog. Tests of the
 * button put executable scripts in a temporary folder and give the dialog a MachineRegistry that
 * searches it. They then either record the request through Harness or let the program really start
 * and wait for the marker file it leaves. Hooks and registry are set before the button is pressed.
 */
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <system_error>

#include "gui/about_dialog.h"
#include "gui/launcher.h"
#include "about/linux/machine_registry.h"
#include "app/app_info.h"
#include "ui/message_box.h"
#include "ui/twips.h"

namespace {

struct Message {
    QString text;
    QString caption;
};

// A dialog whose message box and program start only record what they were asked.
struct Harness {
    // Both hooks capture `this`, so a Harness has to stay where it was built; the tests keep it as
    // a local and pass it by pointer.
    explicit Harness(QWidget* parent = nullptr) : dialog(parent) {
        dialog.showMessage = [this](const QString& text, const QString& caption) {
            messages.push_back({text, caption});
        };
        dialog.launch = [this](const std::string& commandLine) {
            // The list keeps the whole command line as one string, so a test can compare it with
            // the expected path unsplit.
            launches.push_back(QString::fromStdString(commandLine));
            // Read at the time of the call, so a test may set launchResult after construction to
            // play a failed start.
            return launchResult;
        };
    }

    frmAbout dialog;
    QList<Message> messages;
    QStringList launches;
    bool launchResult = true;
};

// False when the file cannot be opened or made executable. An empty body leaves a script with only
// its interpreter line, enough for a test that needs a program to be found but not run.
bool writeScript(const QString& path, const QByteArray& body) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write("#!/bin/sh\n" + body);
    file.close();
    return file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Writes the script's arguments, one a line, into `marker`, which appears whole or not at all.
QString markerScriptBody(const QString& marker) {
    // The shell's printf repeats its format for each argument, so "one" and "two three" give two
    // lines. The text goes to a .part file and is renamed afterwards, so a test polling for the
    // marker cannot read it half written. The paths stand in single quotes and must not contain
    // one.
    return "printf '%s\\n' \"$@\" > '" + marker + ".part' && mv '" + marker + ".part' '" + marker +
           "'\n";
}

// A folder name that text splitting would cut in two, or that is no valid UTF-8 at all.
struct OddFolder {
    const char* label;
    const char* name;
};

// The names all begin with "evil", which is also the name of the decoy script placed beside the
// folder.
constexpr OddFolder kOddFolders[] = {
    {"ideographic space", "evil\u3000x"},
    {"no-break space", "evil\u00a0x"},
    {"carriage return", "evil\rx"},
    {"vertical tab", "evil\vx"},
    {"space", "evil x"},
    {"tab", "evil\tx"},
    {"invalid UTF-8", "evil\xff\xfe"},
};

// Writes an executable script that records its argument count and arguments, one a line, into
// `marker`. The script goes by its raw path bytes, which QFile cannot take for names that are
// not UTF-8.
void writeCountingScript(const std::filesystem::path& path, const std::filesystem::path& marker) {
    // An ofstream creates no folders, so the script's own folder has to exist first.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, closed at the end of this statement. That matters because Linux
    // refuses to execute a file still open for writing. "$#" comes first, so a run without
    // arguments leaves "0" and a newline.
    std::ofstream(path) << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << marker.string()
                        << ".part' && mv '" << marker.string() << ".part' '" << marker.string()
                        << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// A temporary folder removed by its raw bytes, which QTemporaryDir cannot do for names in it
// that are not UTF-8.
class RawTempDir {
  public:
    RawTempDir() : path_(QFile::encodeName(dir_.path()).toStdString()) {}
    // This body runs before the members are destroyed, so the tree is already gone when
    // QTemporaryDir cleans up. The overload with an error code keeps remove_all from throwing out
    // of a destructor.
    ~RawTempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    // Must stay declared before path_, whose initializer reads this folder's path.
    QTemporaryDir dir_;
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty string, so a comparison fails with a readable
// difference.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream file(path);
    return std::string(std::istreambuf_iterator<char>(file), {});
}

}  // namespace

// Qt Test runs the private slots in the order declared here, and a slot whose name ends in _data
// supplies the rows for the test of the same name.
class AboutDialogTest : public QObject {
    Q_OBJECT

  private slots:
    void window();
    void controls_data();
    void controls();
    void description_data();
    void description();
    void descriptionFitsItsLabel();
    void lines();
    void focusAndTabOrder();
    void keys_data();
    void keys();
    void accessKey();
    void closesModalLoop();
    void sysInfoStartsProgramFromRegistry();
    void sysInfoStartsWholePathOfOddFolder_data();
    void sysInfoStartsWholePathOfOddFolder();
    void sysInfoUnavailable();
    void launcherStartsDetached();
    void launcherKeepsExistingFileWhole();
    void launcherRejects_data();
    void launcherRejects();
};

void AboutDialogTest::window() {
    QWidget owner;
    frmAbout dlg(&owner);
    QCOMPARE(dlg.windowTitle(), QStringLiteral("关于"));
    QVERIFY(dlg.isWindow());
    QCOMPARE(dlg.parentWidget(), &owner);
    QCOMPARE(dlg.windowModality(), Qt::ApplicationModal);
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dlg.windowFlags() & Qt::WindowMaximizeButtonHint));

    QSize client(ui::twipsToPixels(4695, &dlg), ui::twipsToPixels(2700, &dlg));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    QCOMPARE(dlg.minimumSize(), client);
    QCOMPARE(dlg.maximumSize(), client);

    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QPoint origin = dlg.screen()->geometry().topLeft();
    // geometry() leaves out the window frame, so position and size are those of the client area,
    // counted from the corner of the dialog's own screen.
    QCOMPARE(dlg.geometry(), QRect(origin + ui::twipsPoint(2340, 1935, &dlg), client));
}

void AboutDialogTest::controls_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QRect>("twips");
    // False means that the colour is not checked, not that it must differ from black.
    QTest::addColumn<bool>("blackText");

    QTest::newRow("lblTitle") << "lblTitle"
                              << "Tessvane资源" << QRect(480, 240, 3885, 480) << true;
    QTest::newRow("lblVersion") << "lblVersion"
                                << "版本：2004" << QRect(480, 780, 3885, 225) << false;
    QTest::newRow("lblDescription")
        << "lblDescription" << frmAbout::descriptionText() << QRect(480, 1200, 3885, 525) << true;
    QTest::newRow("cmdOK") << "cmdOK"
                           << "关闭" << QRect(720, 2160, 1260, 345) << false;
    QTest::newRow("cmdSysInfo") << "cmdSysInfo"
                                << "&系统..." << QRect(3000, 2160, 1245, 345) << false;
}

void AboutDialogTest::controls() {
    QFETCH(QString, name);
    QFETCH(QString, caption);
    QFETCH(QRect, twips);
    QFETCH(bool, blackText);

    frmAbout dlg;
    QWidget* control = dlg.findChild<QWidget*>(name);
    QVERIFY(control);
    // The expected rectangle is converted with the dialog under test.
    QCOMPARE(control->geometry(),
             ui::twipsRect(twips.x(), twips.y(), twips.width(), twips.height(), &dlg));
    if (auto* label = qobject_cast<QLabel*>(control)) {
        QCOMPARE(label->text(), caption);
        if (blackText) QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::black));
    } else {
        // Whatever is not a label must be a push button; the cast gives null for anything else and
        // the next check fails.
        auto* button = qobject_cast<QPushButton*>(control);
        QVERIFY(button);
        QCOMPARE(button->text(), caption);
    }
}

// The contact line shows a real address only: the build's placeholder, an empty setting and
// the domains kept for examples would send the user nowhere.
void AboutDialogTest::description_data() {
    QTest::addColumn<QString>("contact");
    QTest::addColumn<QString>("shown");
    const QString purpose = QStringLiteral("功能：本工具主要监视进程的资源使用情况。");
    QTest::newRow("a real address") << "ops@corp.cn" << purpose + "\n联系：ops@corp.cn";
    QTest::newRow("spaces round it") << " ops@corp.cn " << purpose + "\n联系：ops@corp.cn";
    QTest::newRow("a web address") << "https://help.corp.cn" << purpose + "\n联系：https://help.corp.cn";
    // "contest" ends in the letters of "test" but is a different domain label, so a plain
    // comparison of endings would wrongly hide it.
    QTest::newRow("a domain ending like a reserved one")
        << "a@contest" << purpose + "\n联系：a@contest";
    QTest::newRow("the build's default") << "support@tessvane.example" << purpose;
    QTest::newRow("empty") << "" << purpose;
    QTest::newRow("blank") << "  " << purpose;
    QTest::newRow("example.com") << "me@example.com" << purpose;
    // Covers two things at once: a host below the reserved domain counts as reserved, and letter
    // case does not matter.
    QTest::newRow("a host of example.org") << "me@mail.EXAMPLE.org" << purpose;
    QTest::newRow(".invalid") << "me@host.invalid" << purpose;
    QTest::newRow(".test") << "me@corp.test" << purpose;
    QTest::newRow("localhost") << "root@localhost" << purpose;
}

void AboutDialogTest::description() {
    QFETCH(QString, contact);
    QFETCH(QString, shown);
    QCOMPARE(frmAbout::descriptionText(contact.toStdString()), shown);
}

// The build's own contact is what the dialog shows; this build keeps the placeholder, which
// must not show. Both lines fit the label at the form's font.
void AboutDialogTest::descriptionFitsItsLabel() {
    frmAbout dlg;
    auto* label = dlg.findChild<QLabel*>("lblDescription");
    QVERIFY(label);
    QCOMPARE(label->text(), frmAbout::descriptionText(app::contactAddress()));
    // Conditional, because a build configured with a real contact is expected to show the line.
    if (frmAbout::isPlaceholderContact(app::contactAddress()))
        QVERIFY2(!label->text().contains(QStringLiteral("联系")), qPrintable(label->text()));
    QVERIFY2(!label->text().contains(QStringLiteral("tessvane.example")), qPrintable(label->text()));
    frmAbout withContact;
    auto* shown = withContact.findChild<QLabel*>("lblDescription");
    // The dialog's own text depends on the build's contact, so a longer text is set by hand to
    // measure the label.
    shown->setText(frmAbout::descriptionText("operations-team@corp.example.cn"));
    // heightForWidth gives the height the text needs once wrapped at the label's width; a failure
    // prints that height.
    QVERIFY2(shown->heightForWidth(shown->width()) <= shown->height(),
             qPrintable(QString::number(shown->heightForWidth(shown->width()))));
}

void AboutDialogTest::lines() {
    frmAbout dlg;
    auto* grey = dlg.findChild<QWidget*>("Line1_1");
    auto* white = dlg.findChild<QWidget*>("Line1_0");
    QVERIFY(grey && white);

    QPoint greyFrom = ui::twipsPoint(120, 1965, &dlg);
    // The white line starts 15 twips left of the grey one and 15 below it, which is one pixel each
    // way at 96 dots per inch. Both end at the same x, so each width is that x less the line's own
    // start.
    QPoint whiteFrom = ui::twipsPoint(105, 1980, &dlg);
    int right = ui::twipsPoint(4440, 0, &dlg).x();
    QCOMPARE(grey->geometry(), QRect(greyFrom, QSize(right - greyFrom.x(), 1)));
    QCOMPARE(white->geometry(), QRect(whiteFrom, QSize(right - whiteFrom.x(), 2)));

    QImage greyImage = grey->grab().toImage();
    QImage whiteImage = white->grab().toImage();
    QCOMPARE(greyImage.pixelColor(greyImage.width() / 2, 0), QColor(0x80, 0x80, 0x80));
    // Samples the second of the white line's two pixel rows, at mid width.
    QCOMPARE(whiteImage.pixelColor(whiteImage.width() / 2, 1), QColor(Qt::white));
}

void AboutDialogTest::focusAndTabOrder() {
    frmAbout dlg;
    auto* cmdOK = dlg.findChild<QPushButton*>("cmdOK");
    auto* cmdSysInfo = dlg.findChild<QPushButton*>("cmdSysInfo");
    dlg.show();
    dlg.activateWindow();
    // focusWidget() reports a widget only while the application has an active window, so the focus
    // checks have to wait for this.
    QVERIFY(QTest::qWaitForWindowActive(&dlg));

    QCOMPARE(QApplication::focusWidget(), cmdOK);
    QVERIFY(cmdOK->isDefault());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), cmdSysInfo);
    // With two stops in the tab order, Tab on the second wraps to the first, and Backtab from
    // there wraps the other way.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), cmdOK);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), cmdSysInfo);
}

void AboutDialogTest::keys_data() {
    QTest::addColumn<QString>("focus");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::addColumn<int>("launches");

    QTest::newRow("Esc on cmdOK") << "cmdOK" << int(Qt::Key_Escape) << true << 0;
    QTest::newRow("Esc on cmdSysInfo") << "cmdSysInfo" << int(Qt::Key_Escape) << true << 0;
    QTest::newRow("Return on cmdOK") << "cmdOK" << int(Qt::Key_Return) << true << 0;
    QTest::newRow("Enter on cmdOK") << "cmdOK" << int(Qt::Key_Enter) << true << 0;
    // Enter presses the focused button, not the default one, so the dialog stays open and one
    // launch is recorded.
    QTest::newRow("Return on cmdSysInfo") << "cmdSysInfo" << int(Qt::Key_Return) << false << 1;
    QTest::newRow("Enter on cmdSysInfo") << "cmdSysInfo" << int(Qt::Key_Enter) << false << 1;
}

void AboutDialogTest::keys() {
    QFETCH(QString, focus);
    QFETCH(int, key);
    QFETCH(bool, closes);
    QFETCH(int, launches);

    QTemporaryDir dir;
    // The registry needs a file to find; the harness records the launch, so this script does not
    // run.
    QVERIFY(writeScript(dir.filePath("hardinfo"), ""));
    Harness h;
    h.dialog.setRegistry(std::make_unique<about::MachineRegistry>(dir.path().toStdString()));
    h.dialog.show();
    h.dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h.dialog));
    auto* target = h.dialog.findChild<QPushButton*>(focus);
    target->setFocus(Qt::TabFocusReason);
    QCOMPARE(QApplication::focusWidget(), target);

    QTest::keyClick(target, Qt::Key(key));
    QCOMPARE(h.dialog.isVisible(), !closes);
    QCOMPARE(h.launches.size(), launches);
    // The path arrives bare, without quotes or arguments.
    if (launches) QCOMPARE(h.launches.first(), dir.filePath("hardinfo"));
    QVERIFY(h.messages.isEmpty());
}

void AboutDialogTest::accessKey() {
    QTemporaryDir dir;
    QVERIFY(writeScript(dir.filePath("kinfocenter"), ""));
    Harness h;
    h.dialog.setRegistry(std::make_unique<about::MachineRegistry>(dir.path().toStdString()));
    h.dialog.show();
    h.dialog.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&h.dialog));

    // The mnemonic is not a Latin character, so its code point serves as the key code and the text
    // is passed along with the event.
    QTest::sendKeyEvent(QTest::Click, h.dialog.focusWidget(), Qt::Key(u'系'), QStringLiteral("系"),
                        Qt::AltModifier);
    // A mnemonic presses its button with a short animated click.
    QTRY_COMPARE(h.launches, QStringList{dir.filePath("kinfocenter")});
}

void AboutDialogTest::closesModalLoop() {
    QWidget owner;
    Harness viaButton(&owner);
    // Queued before exec(), which blocks; the click is delivered once the modal loop runs. exec()
    // returns only after the dialog closes, so a dialog that ignored the click would hang here.
    QTimer::singleShot(0, &viaButton.dialog,
                       [&] { viaButton.dialog.findChild<QPushButton*>("cmdOK")->click(); });
    viaButton.dialog.exec();
    QVERIFY(!viaButton.dialog.isVisible());

    Harness viaEsc(&owner);
    QTimer::singleShot(0, &viaEsc.dialog, [&] { QTest::keyClick(&viaEsc.dialog, Qt::Key_Escape); });
    viaEsc.dialog.exec();
    QVERIFY(!viaEsc.dialog.isVisible());
    QVERIFY(viaButton.launches.isEmpty() && viaEsc.launches.isEmpty());
}

void AboutDialogTest::sysInfoStartsProgramFromRegistry() {
    QTemporaryDir dir;
    QString marker = dir.filePath("started");
    QVERIFY(QDir(dir.path()).mkdir("my tools"));
    QString program = dir.filePath("my tools/hardinfo");
    QVERIFY(writeScript(program, markerScriptBody(marker).toUtf8()));

    // A plain dialog keeps its real launch hook, since the program must start here. Only the
    // message box is replaced, so that a failure cannot block the test in a modal window.
    frmAbout dlg;
    dlg.setRegistry(
        std::make_unique<about::MachineRegistry>(dir.filePath("my tools").toStdString()));
    QList<Message> messages;
    dlg.showMessage = [&](const QString& text, const QString& caption) {
        messages.push_back({text, caption});
    };
    dlg.findChild<QPushButton*>("cmdSysInfo")->click();

    // The program runs on its own after the click returns, so its marker is polled for.
    QTRY_VERIFY(QFile::exists(marker));
    QVERIFY(messages.isEmpty());
}

void AboutDialogTest::sysInfoStartsWholePathOfOddFolder_data() {
    QTest::addColumn<QByteArray>("folder");
    // Kept as bytes, because a QString could not carry the invalid UTF-8 name unchanged.
    for (const OddFolder& c : kOddFolders) QTest::newRow(c.label) << QByteArray(c.name);
}

// The program found on PATH runs as a whole path; a program named like the folder's first word
// must not run in its place.
void AboutDialogTest::sysInfoStartsWholePathOfOddFolder() {
    QFETCH(QByteArray, folder);
    namespace fs = std::filesystem;
    RawTempDir dir;
    const fs::path& root = dir.path();
    const fs::path bin = root / folder.toStdString();
    const fs::path marker = root / "started", decoy = root / "decoy";
    writeCountingScript(bin / "hardinfo2", marker);
    // Stands where a cut path would lead: splitting "<root>/evil x/hardinfo2" at the space gives
    // the program "<root>/evil" with the argument "x/hardinfo2".
    writeCountingScript(root / "evil", decoy);

    frmAbout dlg;
    // A colon-separated list like PATH, with the odd folder first.
    dlg.setRegistry(std::make_unique<about::MachineRegistry>(bin.string() + ":/usr/bin"));
    QList<Message> messages;
    dlg.showMessage = [&](const QString& text, const QString& caption) {
        messages.push_back({text, caption});
    };
    dlg.findChild<QPushButton*>("cmdSysInfo")->click();

    // Checked before the wait, so a refused start shows its message at once instead of timing out.
    // value(0) gives an empty Message when the list is empty.
    QVERIFY2(messages.isEmpty(), qPrintable(messages.value(0).text));
    // Either file ends the wait, so a wrong start is reported as the decoy and not as a timeout.
    QTRY_VERIFY(fs::exists(marker) || fs::exists(decoy));
    QVERIFY2(!fs::exists(decoy), "the decoy beside the folder ran");
    // A count of zero shows that no piece of the path was passed as an argument.
    QCOMPARE(fileText(marker), std::string("0\n"));
}

// The button can fail in two ways, a program that is found but does not start and no program at
// all. Both must give the same single message; only the first gets as far as a launch.
void AboutDialogTest::sysInfoUnavailable() {
    QTemporaryDir dir;
    QVERIFY(writeScript(dir.filePath("hardinfo"), ""));

    Harness failedStart;
    failedStart.launchResult = false;
    failedStart.dialog.setRegistry(
        std::make_unique<about::MachineRegistry>(dir.path().toStdString()));
    failedStart.dialog.findChild<QPushButton*>("cmdSysInfo")->click();
    QCOMPARE(failedStart.launches.size(), 1);

    Harness noProgram;
    // The folder "none" is never created, so the search has nowhere to look.
    noProgram.dialog.setRegistry(
        std::make_unique<about::MachineRegistry>(dir.filePath("none").toStdString()));
    noProgram.dialog.findChild<QPushButton*>("cmdSysInfo")->click();
    QVERIFY(noProgram.launches.isEmpty());

    for (const Harness* h : {&failedStart, &noProgram}) {
        QCOMPARE(h->messages.size(), 1);
        QCOMPARE(h->messages[0].text, frmAbout::sysInfoUnavailableText());
        QVERIFY2(h->messages[0].text.startsWith(QStringLiteral("无法打开系统信息")),
                 qPrintable(h->messages[0].text));
        QCOMPARE(h->messages[0].caption, ui::applicationTitle());
    }
}

void AboutDialogTest::launcherStartsDetached() {
    QTemporaryDir dir;
    QString marker = dir.filePath("started");
    QVERIFY(QDir(dir.path()).mkdir("with space"));
    QString program = dir.filePath("with space/tool");
    QVERIFY(writeScript(program, markerScriptBody(marker).toUtf8()));

    // Not the name of a file, so it is split into the program and its two arguments.
    QString commandLine = '"' + program + "\" one \"two three\"";
    // Confirms the premise of the test: the quotes keep the space in "with space" from ending the
    // program's path.
    QCOMPARE(QProcess::splitCommand(commandLine).first(), program);
    QVERIFY(about::launchDetached(commandLine.toStdString()));

    QTRY_VERIFY(QFile::exists(marker));
    QFile file(marker);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The quotes around the second argument are gone and its inner space is kept, so two arguments
    // give two lines.
    QCOMPARE(file.readAll(), QByteArray("one\ntwo three\n"));
}

// A file that exists but cannot run fails as itself; its name is not then split into a program
// that can.
void AboutDialogTest::launcherKeepsExistingFileWhole() {
    QTemporaryDir dir;
    QVERIFY(writeScript(dir.filePath("tool"), ""));
    // Created without execute permission, beside a runnable "tool". Splitting the name at its
    // space would start "tool" with "--help" and return true.
    QFile notProgram(dir.filePath("tool --help"));
    QVERIFY(notProgram.open(QIODevice::WriteOnly));
    notProgram.close();
    QVERIFY(!about::launchDetached(QFile::encodeName(notProgram.fileName()).toStdString()));
}

void AboutDialogTest::launcherRejects_data() {
    QTest::addColumn<QByteArray>("commandLine");
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("blank") << QByteArray("   ");
    // Splits into a program name that is empty, which is a different case from having no words at
    // all.
    QTest::newRow("empty quotes") << QByteArray("\"\"");
    // Fails both ways: the whole text names no file, and neither does the part before the space.
    QTest::newRow("missing program") << QByteArray("/nonexistent/tessvane-sysinfo --x");
}

void AboutDialogTest::launcherRejects() {
    QFETCH(QByteArray, commandLine);
    QVERIFY(!about::launchDetached(commandLine.toStdString()));
}

// The Q_OBJECT class is defined in this source file, so the moc output is included after it;
// without that its meta-object, which Qt Test uses to find the slots, would not be linked.
QTEST_MAIN(AboutDialogTest)
#include "about_dialog_qtest.moc"
