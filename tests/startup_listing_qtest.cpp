// The main window at start-up with a query that takes its listing on a thread of its own: the
// window is built and shown without waiting for it, and the list of running processes is filled
// from the event loop once it is ready.

#include <QListWidget>
#include <QTemporaryDir>
#include <QTest>

#include <future>
#include <thread>

#include "gui/monitor_window.h"
#include "tests/fake_process_query.h"

using monitor::Form2;
using testing_support::FakeQuery;

namespace {

// A listing that is ready only when the test says so.
class HeldListingQuery : public FakeQuery {
  public:
    ~HeldListingQuery() override {
        release();
        if (thread_.joinable()) thread_.join();
    }

    bool startListing(std::function<void()> ready) override {
        ++starts;
        thread_ = std::thread([this, ready = std::move(ready)] {
            released_.wait();
            if (ready) ready();
        });
        return true;
    }

    bool listingPending() const override { return thread_.joinable(); }

    procinfo::ConnectResult connect() override {
        if (thread_.joinable()) thread_.join();
        return FakeQuery::connect();
    }

    void release() {
        if (!releasedOnce_) releaser_.set_value();
        releasedOnce_ = true;
    }

    int starts = 0;

  private:
    std::promise<void> releaser_;
    std::shared_future<void> released_ = releaser_.get_future().share();
    bool releasedOnce_ = false;
    std::thread thread_;
};

QStringList items(const QListWidget* list) {
    QStringList texts;
    for (int i = 0; i < list->count(); ++i) texts << list->item(i)->text();
    return texts;
}

}  // namespace

class StartupListingTest : public QObject {
    Q_OBJECT

  private:
    QTemporaryDir dir;
    std::string journals() const { return QFile::encodeName(dir.filePath("state")).toStdString(); }

  private slots:
    void theWindowShowsFirstAndTheListFillsOnceTheListingIsReady() {
        auto query = std::make_unique<HeldListingQuery>();
        HeldListingQuery* q = query.get();
        q->add("worker", 300, 2);
        q->add("db", 900, 9);
        q->add("worker", 310, 2);
        Form2 w(std::move(query), journals());
        QCOMPARE(q->starts, 1);
        w.load();
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        QCoreApplication::processEvents();
        QCOMPARE(w.lstProcess->count(), 0);
        QCOMPARE(q->connects, 0);

        q->release();
        QTRY_COMPARE(items(w.lstProcess), (QStringList{"worker", "db", "worker"}));
        QCOMPARE(w.lstProcess->item(1)->data(Qt::UserRole).toByteArray(), QByteArray("db"));
        QCOMPARE(q->connects, 1);
        // Once filled it stays so: no second listing comes from the event loop.
        QTest::qWait(20);
        QCOMPARE(w.lstProcess->count(), 3);
        QCOMPARE(q->connects, 1);
    }

    void aListingThatFailsIsToldOnceItIsReady() {
        auto query = std::make_unique<HeldListingQuery>();
        HeldListingQuery* q = query.get();
        q->failure = "Permission denied";
        Form2 w(std::move(query), journals());
        QStringList messages;
        w.showMessage = [&](const QString& text, const QString&) { messages << text; };
        w.load();
        QCoreApplication::processEvents();
        QVERIFY(messages.isEmpty());
        q->release();
        QTRY_COMPARE(messages.size(), 1);
        QVERIFY(messages.front().contains("Permission denied"));
        QCOMPARE(w.lstProcess->count(), 0);
    }

    // The listing becomes ready while the window is being destroyed: what it posted is dropped
    // with the window.
    void aWindowClosedBeforeTheListingIsReadyIsLeftAlone() {
        auto query = std::make_unique<HeldListingQuery>();
        query->add("worker", 300, 2);
        auto w = std::make_unique<Form2>(std::move(query), journals());
        w->load();
        w.reset();
        QCoreApplication::processEvents();
        QTest::qWait(10);
    }

    // A query that starts no listing of its own is listed by load(), as before.
    void aQueryWithoutAStartedListingIsListedByLoad() {
        auto query = std::make_unique<FakeQuery>();
        query->add("worker", 300, 2);
        Form2 w(std::move(query), journals());
        w.load();
        QCOMPARE(items(w.lstProcess), QStringList{"worker"});
    }
};

QTEST_MAIN(StartupListingTest)
#include "startup_listing_qtest.moc"
