#pragma once

#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

#include "app/app_info.h"
#include "monitor/monitor_flow.h"
#include "monitor/recording_session.h"
#include "procinfo/process_query.h"
#include "ui/save_dialog.h"
#include "ui/timer.h"

class QByteArray;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace ui {
class Line;
}

namespace monitor {

class Form1;

// The main window: the running processes, the chosen ones, the metrics, the interval and the
// record file; it drives one recording at a time. Its decisions are MonitorFlow's: a handler
// reads the controls, calls the flow and shows what it gives.
class Form2 : public QWidget {
    Q_OBJECT
  public:
    // Journals of recordings are kept in `journalFolder` (none when it is empty); a record named
    // without a folder goes to `programFolder` when it takes files.
    explicit Form2(std::unique_ptr<procinfo::ProcessQuery> query,
                   std::string journalFolder = monitor::journalFolder(), QWidget* parent = nullptr,
                   std::string programFolder = app::executableFolder());
    ~Form2() override;

    // Lists the running processes and fills the metric and unit lists. Call once, before show().
    void load();

    // Modal prompts; tests replace them so that nothing waits on a modal loop.
    std::function<void(const QString& text, const QString& caption)> showMessage;
    std::function<bool()> showSaveDialog;  // shows cdl; false when cancelled
    std::function<UnsavedChoice()> askUnsaved;
    std::function<void()> showAbout;
    std::function<RecoveryChoice(const RecoveryOffer&)> askRecovery;
    // Shows the chart window with `name` (bytes) chosen; empty: the first name offered.
    std::function<void(const QByteArray& name)> showChart;

    QGroupBox* Frame1;
    QListWidget* lstProcess;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QListWidget* lstProcessResult;
    QGroupBox* Frame2;
    QLabel* Label2;
    QLineEdit* txtInt;
    QComboBox* cmbInt;
    QLabel* Label3;
    QListWidget* lstName;
    QLineEdit* txtFileName;
    QPushButton* btnSave;
    ui::Line* Line1[2];
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnAbout;
    QPushButton* btnChart;
    ui::Timer Timer1;
    ui::SaveDialog cdl;

    // The character set process names and the record file are in: the user's locale's.
    std::string codeset;

    const Recording& recording() const { return flow_.recording(); }
    const RecordingSession& session() const { return flow_.session(); }
    // The chart window, once it has been opened.
    Form1* chartWindow() const { return chart_.get(); }

    // Offers back the records of recordings whose program ended without saving them. Call
    // before the window takes input.
    void recoverJournals();
    // The program is asked to end (a signal): a record not yet saved is saved to its file, as
    // "保存并停止" does, without asking. Returns the exit status: 0, or 1 when that save failed,
    // which leaves its journal for the next start.
    int endOnRequest();
    // The session manager asks to save data at logout.
    void saveForLogout();

  public slots:
    void btnAdd_Click();
    void btnRemove_Click();
    void txtInt_LostFocus();
    void btnSave_Click();
    void btnStart_Click();
    void Timer1_Timer();
    void btnStop_Click();
    void btnAbout_Click();
    void btnChart_Click();
    void lstProcessResult_DblClick();

  signals:
    // A recording started over, or a tick added a row to it: the chart reads it from
    // recording().
    void recordingStarted();
    void rowRecorded();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

  private:
    void createControls();
    void openChart(const QByteArray& name);
    void dropPendingPress();
    void showControls(const ControlStates& states);
    StartInputs startInputs() const;
    std::string fileNameText() const;

    std::unique_ptr<procinfo::ProcessQuery> query_;
    MonitorFlow flow_;
    bool intervalRejected_ = false;  // the last interval check showed its message
    bool dropPress_ = false;
    std::unique_ptr<Form1> chart_;
};

}  // namespace monitor
