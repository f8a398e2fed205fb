#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "monitor/chart_lines.h"
#include "monitor/record_reader.h"
#include "monitor/recording.h"
#include "monitor/trend.h"
#include "procinfo/process_query.h"
#include "ui/save_dialog.h"
#include "ui/timer.h"

class QCategoryAxis;
class QChart;
class QChartView;
class QCheckBox;
class QComboBox;
class QLineSeries;
class QPushButton;
class QValueAxis;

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
    static constexpr std::uint64_t kMostRecordBytes = std::uint64_t(256) << 20;
    static constexpr std::uint64_t kMostRecordValues = std::uint64_t(32) << 20;
    // Writes the chart as a PNG picture, whole or not at all; never over the record it charts.
    bool saveImage(const QString& path, QString& error);
    // Where the open and save dialogs start: the folder of the record charted, or of the
    // recording's file; empty when there is neither.
    QString dialogFolder() const;

    // The text a hover over `series` near `point` shows: the line, the time and the value of
    // the drawn point nearest in time.
    QString pointText(const QLineSeries* series, QPointF point) const;
    // The series drawing the lines of the chosen name, hidden ones included.
    QList<QLineSeries*> lineSeries() const;
    // How many times the verdicts of live lines were computed: at most once a second, however
    // many rows come.
    int trendUpdates() const { return trendUpdates_; }
    // Whether verdicts are being computed.
    bool trendsPending() const { return trendRunning_; }

    // Modal prompts; tests replace them so that nothing waits on a modal loop.
    std::function<void(const QString& text)> showMessage;
    std::function<QString()> askRecordFile;  // an open dialog; empty when cancelled
    std::function<bool()> showSaveDialog;    // shows cdl; false when cancelled

    QComboBox* cmbProcess;
    QCheckBox* chkMemory;
    QCheckBox* chkPeak;
    QCheckBox* chkThreads;
    QCheckBox* chkGrowingOnly;  // shows only the lines that keep growing
    QPushButton* btnStart;
    QPushButton* btnStop;
    QPushButton* btnOpen;
    QPushButton* btnImage;
    QChartView* chartView;
    ui::Timer Timer1;  // samples once a second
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
    void showEvent(QShowEvent* event) override;

  private:
    enum class Source { None, Recording, Sampling, File };

    void createControls();
    void offerMonitorNames(const QByteArray& chosen);
    void nameChosen();
    // Follows the recording when it records the chosen name, else samples it.
    void startLive();
    // Drops what was charted live; starts again on the chosen name when `start` is set.
    void restartLive(bool start);
    // The recording's entry of the chosen name; none when it does not record it.
    std::optional<std::size_t> recordedIndex() const;
    void setButtons();
    const ChartLines* shownLines() const;
    // Makes one series per line of the shown lines, then draws.
    void rebuildSeries();
    // Adds series for lines that are new, then draws.
    void addNewSeries();
    // Sets the axes, then the points.
    void redraw();
    // Sets the points of every series for the plot's width.
    void redrawPoints();
    // Whether the view or the plot changed width since the last drawing; catchUp() draws again
    // what that changed.
    bool outOfDate() const;
    void catchUp();
    // The times the time axis spans.
    std::pair<double, double> timeSpan() const;
    void applyVisibility();
    bool metricShown(Metric metric) const;
    // Whether the line of series `i` is shown: its metric is ticked and, when only growth is
    // shown, it keeps growing.
    bool lineShown(qsizetype i) const;
    // The verdicts of the shown lines, as far as they were computed (a live line may be newer).
    const std::vector<Trend>* shownTrends() const;
    const Trend* trendOf(qsizetype i) const;
    // A live row came: the verdicts are computed again within a second, once for a burst.
    void trendsDue();
    // Computes the shown lines' verdicts on a thread of their own, unless they are known or
    // being computed; the result comes back to this thread as trendsComputed.
    void startTrends();
    void trendsComputed(std::uint64_t generation, std::optional<std::size_t> entry,
                        std::vector<Trend> trends, std::chrono::steady_clock::duration cost);
    // Waits for verdicts being computed and takes them in.
    void settleTrends();
    // Drops the live lines' verdicts, and any on their way.
    void forgetLiveTrends();
    void nameSeries();
    int plotColumns() const;

    QChart* chart_;
    QValueAxis* memoryAxis_;
    QValueAxis* threadAxis_;
    QCategoryAxis* timeAxis_;
    QList<QLineSeries*> series_;

    MonitorLink link_;
    Source source_ = Source::None;
    bool running_ = false;  // following or sampling, not frozen
    ChartLines live_;
    std::size_t recordedIndex_ = 0;
    int sampledSeconds_ = 0;
    std::shared_ptr<const std::vector<ChartLines>> file_;  // one per name of the record file
    QString filePath_;                                     // the record file charted
    // Per name of the file, per line; none until the name is first shown.
    std::vector<std::optional<std::vector<Trend>>> fileTrends_;
    std::vector<Trend> liveTrends_;
    QTimer trendTimer_;
    int trendPeriodMs_ = 1000;
    int trendUpdates_ = 0;
    // What the verdicts shown belong to: a new source makes results on their way stale.
    std::uint64_t trendGeneration_ = 0;
    bool trendRunning_ = false;
    bool trendWanted_ = false;  // rows came while the verdicts were computed
    std::jthread trendWorker_;
    int drawnColumns_ = 0;    // the plot's width the points were reduced for
    int labelledWidth_ = -1;  // the view's width the time labels were chosen for
    bool redrawPending_ = false;
};

}  // namespace monitor
