#pragma once

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "monitor/chart_plot.h"
#include "monitor/chart_source.h"
#include "monitor/line_list.h"
#include "monitor/recording.h"
#include "monitor/trend.h"
#include "procinfo/process_query.h"
#include "win32/plot_painter.h"

namespace win32 {

class Form2;

// A process name as the monitor window offers it: its bytes, which queries match, and its text.
struct OfferedName {
    std::string bytes;
    std::wstring text;
};

// What the chart reads of the monitor window it was opened from.
struct ChartLink {
    procinfo::ProcessQuery* query = nullptr;          // samples names that are not recorded
    const monitor::Recording* recording = nullptr;    // followed when it records the name
    std::function<std::vector<OfferedName>()> names;  // the chosen names, then the running ones
    std::function<std::string()> recordFile;          // the record file's path, where dialogs start
};

// The chart window: the memory and thread figures of one process name's instances over time,
// from the monitor window's recording, from samples of its own, or from a saved record file.
// Every decision is the core's (ChartSource, ChartPlot, ChartFlow, the list's rows): the
// handlers read the controls, call it and show what it gives.
class ChartForm {
  public:
    ChartForm();
    ~ChartForm();
    ChartForm(const ChartForm&) = delete;
    ChartForm& operator=(const ChartForm&) = delete;

    // Creates the window, hidden, owned by `owner` (it closes with it), at the DPI of the
    // monitor it opens on.
    bool create(HWND owner = nullptr);
    // Follows and samples through the monitor window's recording and query.
    void setMonitor(ChartLink link);
    // Offers the monitor window's names again with `name` chosen; a recording of that name is
    // followed at once, any other name waits for "开始".
    void chooseName(const std::string& name);
    // Charts the record file at `path` (UTF-8); false, with the message shown, when it cannot.
    bool openRecord(const std::string& path);
    // Writes the chart as a BMP picture at `path` (UTF-8): its title and the plot as it is
    // shown, whole or not at all; never over the record it charts.
    bool saveImage(const std::string& path, std::string& error);

    // Modal prompts; tests replace them so that nothing waits on a modal loop.
    std::function<void(const std::wstring& text)> showMessage;
    std::function<std::wstring()> askRecordFile;  // an open dialog; empty when cancelled
    std::function<std::wstring()> askImageFile;   // a save dialog; empty when cancelled

    // The character set record files are in: the system's ANSI code page.
    std::string codeset;

    HWND hwnd = nullptr;
    HWND cmbProcess = nullptr;
    HWND chkMemory = nullptr;
    HWND chkPeak = nullptr;
    HWND chkThreads = nullptr;
    HWND btnStart = nullptr;
    HWND btnStop = nullptr;
    HWND btnOpen = nullptr;
    HWND btnImage = nullptr;
    HWND chkGrowingOnly = nullptr;  // shows only the lines that keep growing
    HWND chkFromZero = nullptr;     // the value axes begin at zero; unticked, they fit the values
    HWND chkLogScale = nullptr;     // the memory axis is logarithmic
    HWND chkClock = nullptr;        // the time axis reads clock time, where the start is known
    HWND cmbSpan = nullptr;         // all the times, or the last minutes of a long recording
    HWND btnSeeAll = nullptr;       // undoes the zoom
    HWND lstLines = nullptr;        // which line is which: a tick shows or hides it
    PlotView chartView;             // the panels, their lines and the read-out

    const monitor::ChartSource& source() const { return source_; }
    monitor::ChartPlot& plot() { return plot_; }
    // The line each row of the list shows, top to bottom.
    std::vector<std::size_t> listedLines() const;
    monitor::LineOrder order() const { return order_; }

    void btnStart_Click();
    void btnStop_Click();
    void btnOpen_Click();
    void btnImage_Click();
    void Timer1_Timer();
    // Looks at the monitor window's recording: a new one started, or rows came.
    void followRecording();

    // Waits for the verdicts being found, and takes them in.
    void settleTrends();

    // The timers' ids: Timer1 samples once a second, one follows the recording, one starts the
    // next fit of live lines when it is due.
    static constexpr UINT_PTR kTimer1Id = 1;
    static constexpr UINT_PTR kFollowTimerId = 2;
    static constexpr UINT_PTR kTrendTimerId = 3;
    // Posted by the fit's thread when it has verdicts.
    static constexpr UINT kTrendsFound = WM_APP + 1;

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(int id, int code, HWND control);
    LRESULT onNotify(const NMHDR& header);
    void createControls();
    void layout();
    void applyDpi(UINT dpi);

    void offerMonitorNames(const std::string& chosen);
    void offer(std::string bytes, std::wstring text, int entry);
    void nameChosen();
    std::string chosenName() const;
    std::wstring chosenText() const;
    monitor::LineFilter lineFilter() const;
    void startLive();
    void restartLive(bool start);
    void setTimer1(bool enabled);
    void setButtons();
    void rebuild();
    void liveRowAdded();
    void refreshLineList(bool anew);
    void fillList();
    // The verdicts are found on a thread of their own, one fit at a time: the next fit starts
    // unless one runs (then it follows that one); rows came (live lines are fitted again at most
    // once a period); the lines changed (fits on their way are stale); a fit finished.
    void startTrends();
    void trendsDue();
    void forgetTrends();
    void trendsFound();
    void refilter();
    void sortBy(int column);
    void seenRecording();
    std::wstring dialogFolder() const;

    struct Offered {
        std::string bytes;
        std::wstring text;
        int entry = -1;  // the file's name this is, or -1 for a name of the monitor window
    };

    ChartLink link_;
    monitor::ChartSource source_;
    monitor::ChartPlot plot_;
    std::vector<Offered> offered_;
    std::string filePath_;  // the record charted
    std::vector<monitor::LineRow> rows_;
    std::vector<bool> hidden_;  // per line: its tick in the list is off
    monitor::LineOrder order_;
    bool filling_ = false;  // the list is being filled: its notifications are the window's own
    bool timer1_ = false;
    HFONT font_ = nullptr;
    HIMAGELIST swatches_ = nullptr;
    UINT dpi_ = 96;
    // What the recording was at the last look, to tell a new one and new rows.
    std::int64_t seenStart_ = 0;
    std::size_t seenRows_ = 0;
    bool seenRunning_ = false;
    // When the verdicts of live lines are found again.
    std::chrono::steady_clock::time_point trendsDue_{};
    struct FoundTrends {
        bool done = false;
        std::uint64_t generation = 0;
        std::optional<std::size_t> entry;
        std::vector<monitor::Trend> trends;
        std::chrono::steady_clock::duration cost{};
    };
    std::mutex foundMutex_;
    FoundTrends found_;  // what the fit's thread hands over
    std::uint64_t trendGeneration_ = 0;
    bool trendRunning_ = false;
    bool trendWanted_ = false;  // rows came while a fit ran
    // Last, so that it is joined before anything it writes to goes.
    std::thread trendWorker_;
};

// Opens the chart window of the monitor window `form`, one for it, beside it; `query` samples
// the names it does not record.
ChartForm* openChart(Form2& form, procinfo::ProcessQuery* query);

}  // namespace win32
