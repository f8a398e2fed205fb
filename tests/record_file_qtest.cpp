#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "monitor/record_file.h"

namespace {

QByteArray contentOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Runs the write as an unprivileged user when the test runs as root, who may write anywhere.
// Returns 0 when the write succeeded, 1 when it failed with a reason, 2 on a set-up fault.
int writeAsUnprivileged(const QString& path, const QByteArray& bytes) {
    pid_t child = fork();
    if (child == 0) {
        if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
        monitor::SaveResult r = monitor::writeRecordFile(path, bytes);
        _exit(r.ok ? 0 : (r.error.isEmpty() ? 2 : 1));
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

}  // namespace

class RecordFileTest : public QObject {
    Q_OBJECT
  private slots:
    void replacesAnExistingFileEntirely() {
        QTemporaryDir dir;
        const QString path = dir.filePath("r.csv");
        writeFile(path, QByteArray(10000, 'x'));
        const QByteArray record("\xca\xb1\xbc\xe4,\r5,\r", 9);
        monitor::SaveResult r = monitor::writeRecordFile(path, record);
        QVERIFY2(r.ok, qPrintable(r.error));
        QCOMPARE(contentOf(path), record);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList({"r.csv"}));
    }

    void aMissingFolderFailsWithTheReason() {
        QTemporaryDir dir;
        monitor::SaveResult r = monitor::writeRecordFile(dir.filePath("none/r.csv"), "a,\r");
        QVERIFY(!r.ok);
        QVERIFY(!r.error.isEmpty());
    }

    void aReadOnlyFolderKeepsTheOldFileAndARetryElsewhereSucceeds() {
        QTemporaryDir dir;
        QVERIFY(QDir(dir.path()).mkdir("locked"));
        const QString locked = dir.filePath("locked");
        const QString path = locked + "/r.csv";
        writeFile(path, "old content");
        QVERIFY(chmod(QFile::encodeName(locked).constData(), 0555) == 0);
        QVERIFY(chmod(QFile::encodeName(dir.path()).constData(), 0755) == 0);

        QCOMPARE(writeAsUnprivileged(path, "new,\r"), 1);
        QCOMPARE(contentOf(path), QByteArray("old content"));

        // The other user needs a folder of its own to succeed in.
        QVERIFY(QDir(dir.path()).mkdir("open"));
        QVERIFY(chmod(QFile::encodeName(dir.filePath("open")).constData(), 0777) == 0);
        QCOMPARE(writeAsUnprivileged(dir.filePath("open/r.csv"), "new,\r"), 0);
        QCOMPARE(contentOf(dir.filePath("open/r.csv")), QByteArray("new,\r"));

        // A file the user may write to is replaced in place, though the folder takes no new one.
        QVERIFY(chmod(QFile::encodeName(path).constData(), 0666) == 0);
        QCOMPARE(writeAsUnprivileged(path, "replaced,\r"), 0);
        QCOMPARE(contentOf(path), QByteArray("replaced,\r"));
        chmod(QFile::encodeName(locked).constData(), 0755);
    }
};

QTEST_APPLESS_MAIN(RecordFileTest)
#include "record_file_qtest.moc"
