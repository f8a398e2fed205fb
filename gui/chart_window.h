#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/chart_line_list.h"
#include "gui/chart_picture.h"
#include "gui/chart_trends.h"
#include "gui/chart_view.h"
#include "monitor/chart_lines.h"
#include "monitor/chart_source.h"
#include "monitor/recording.h"
#include "monitor/saved_recording.h"
#include "procinfo/process_query.h"
#include "ui/save_dialog.h"
#include "ui/timer.h"

class QCheckBox;
class QComboBox;
class QPushButton;

namespace monitor {

// A process name as the monitor window offers it: its bytes, which queries match, and its text.
struct OfferedName {
    QByteArray bytes;
    QString text;
};

// What the chart reads of the monitor window it was opened from.
struct MonitorLink {
    procinfo::ProcessQuery* query = nullptr;          // samples names that are not being recorded
    const Recording* recording = nullptr;             // followed when it records the chosen name
    std::function<std::vector<OfferedName>()> names;  // the chosen names, then the running ones
    std::function<QString()> recordFile;  // the file the recording is saved to, as typed
};

// The chart window: the memory and thread figures of one process name's instances over time,
// from the monitor window's recording, from samples of its own, or from a saved record file.
class Form1 : public QWidget {
    Q_OBJECT
  public:
    explicit Form1(QWidget* parent = nullptr);
    ~Form1() override;

    // The window follows and samples through the monitor window's recording and query.
    void setMonitor(MonitorLink link);
    // Offers the monitor window's names again with `name` chosen; a running recording of that
    // name is followed at once, any other name waits for "开始".
    void chooseName(const QByteArray& name);
    // Charts the record file at `path`; on failure `error` says why, in Chinese, and the chart
    // stays as it was. A record too large for the chart to hold (kMostRecordBytes, or
    // kMostRecordValues values) is refused.
    bool openRecord(const QString& path, QString& error);
    static constexpr std::uint64_t kMostRecordBytes = monitor::kMostRecordBytes;
    static constexpr std::uint64_t kMostRecordValues = monitor::kMostRecordValues;
    // Writes the picture of the chart (see pictureSet), as SVG when `path` ends in ".svg" and
    // as PNG otherwise, whole or not at all; never over the record it charts.
    bool saveImage(const QString& path, QString& error);
    // The chart as its picture shows it: its title, the panels at the size they are shown and
    // the lines drawn, in the list's order, with their verdicts.
    PictureSet pictureSet();
    // Where the open and save dialogs start: the folder of the record charted, or of the
    // recording's file; empty when there is neither.
    QString dialogFolder() const;

    // The text a hover over line `line` near `seconds` shows: the line, the time and the value
    // of its sample nearest in time.
    QString pointText(std::size_t line, double seconds) const;
    // What the read-out shows now, and the label of a line it names.
    const std::optional<ReadOut>& readOut() const { return chartView->readOut(); }
    QString lineLabel(std::size_t line) const;
    // The times the plot shows, and the labels of its time axis.
    std::pair<double, double> visibleSpan() const { return chartView->visibleSpan(); }
    QStringList timeLabels() const { return chartView->timeLabels(); }
    // The names of the lines drawn of the chosen name, hidden ones included, and of those shown.
    QStringList lineNames() const { return chartView->lineNames(); }
    QStringList shownLineNames() const;
    // How many times the verdicts of live lines were computed: at most once a second, however
    // many rows come.
    int trendUpdates() const { return trends_.updates(); }
    // Whether verdicts are being computed.
    bool trendsPending() const { return trends_.pending(); }

    // Modal prompts; tests replace them so that nothing waits on a modal loop.
    std::function<void(const QString& text)> showMessage;
    std::function<QString()> askRecordFile;  // an open dialog; empty when cancelled
    std::function<bool()> showSaveDialog;    // shows cdl; false when cancelled

    QComboBox* cmbProcess;
    QCheckBox* chkMemory;
    QCheckBox* chkPeak;
    QCheckBox* chkThreads;
    QCheckBox* chkGrowingOnly;  // shows only the lines that keep growing
    QCheckBox* chkFromZero;     // the value axes begin at zero; unticked, they fit the values
    QCheckBox* chkLogScale;     // the memory axis is logarithmic
    QCheckBox* chkClock;        // the time axis reads clock time, where the start is known
    QComboBox* cmbSpan;         // all the times, or the last minutes of a long recording
    QPushButton* btnSeeAll;     // undoes the zoom
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnOpen;
    QPushButton* btnImage;
    ChartView* chartView;     // the panels, their lines and the read-out
    ChartLineList* lineList;  // beside the plot: which line is which, to show, hide or pick out
    ui::Timer Timer1;         // samples once a second
    ui::SaveDialog cdl;

    // The character set record files are in: the user's locale's.
    std::string codeset;

  public slots:
    void btnStart_Click();
    void btnStop_Click();
    void btnOpen_Click();
    void btnImage_Click();
    void Timer1_Timer();
    // The monitor window started a recording, or recorded a row.
    void recordingStarted();
    void rowRecorded();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void createControls();
    void connectPieces();
    void offerMonitorNames(const QByteArray& chosen);
    void nameChosen();
    // The chosen name's bytes, which queries match.
    std::string chosenName() const;
    LineFilter lineFilter() const;
    // Follows the recording when it records the chosen name, else samples it.
    void startLive();
    // Drops what was charted live; starts again on the chosen name when `start` is set.
    void restartLive(bool start);
    void setButtons();
    // The window's title: the name charted and where from.
    void updateTitle();
    // Whether the monitor window's recording runs, and the name of the record charted.
    bool recordingRunning() const;
    std::string fileName() const;
    // Where the window's size is kept between runs.
    static constexpr const char* kSizeKey = "chart/size";
    // Makes one series per line of the shown lines, then draws; a file's name shown for the
    // first time has its verdicts found meanwhile.
    void rebuildSeries();
    // A live row came: drawn at once, its verdicts within the period.
    void liveRowAdded();
    void showFile(std::vector<ChartLines> names, const QString& path, std::string note,
                  std::optional<std::int64_t> startedAt);
    // The list beside the plot takes the lines shown and their verdicts; `anew` for other lines.
    void refreshLineList(bool anew);

    MonitorLink link_;
    ChartSource source_;
    QString filePath_;  // the record file charted
    ChartTrends trends_;
};

}  // namespace monitor
