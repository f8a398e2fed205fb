#pragma once

#include <windows.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "app/app_info.h"
#include "monitor/journal_file.h"
#include "monitor/monitor_flow.h"
#include "monitor/recording_session.h"
#include "procinfo/process_query.h"
#include "win32/form_builder.h"

namespace win32 {

// Timer1: a period in milliseconds that a period of 0 never fires at, as SetTimer would not.
class Timer {
  public:
    void attach(HWND window, UINT_PTR id);
    void setEnabled(bool enabled);
    void setInterval(int periodMs);
    bool isEnabled() const { return enabled_; }
    int interval() const { return interval_; }
    // Whether the system timer runs: enabled with a period above 0.
    bool isRunning() const { return running_; }
    UINT_PTR id() const { return id_; }

  private:
    void apply();
    HWND window_ = nullptr;
    UINT_PTR id_ = 0;
    bool enabled_ = false;
    int interval_ = 0;
    bool running_ = false;
};

// The common dialog's Save: its filter ("description|pattern") and the name it reports, which
// stays as it was after a cancel.
struct SaveDialog {
    std::wstring filter;
    std::wstring fileName;
    // False when cancelled.
    bool showSave(HWND owner);
};

// The main window: the running processes, the chosen ones, the metrics, the interval and the
// record file; it drives one recording at a time.
class Form2 {
  public:
    // Journals of recordings are kept in `journalFolder` (none when it is empty); a record named
    // without a folder goes to `programFolder` when it takes files.
    explicit Form2(std::unique_ptr<procinfo::ProcessQuery> query,
                   std::string journalFolder = monitor::journalFolder(),
                   std::string programFolder = app::executableFolder());
    ~Form2();
    Form2(const Form2&) = delete;
    Form2& operator=(const Form2&) = delete;

    // Creates the window and its controls, hidden, at the DPI of the monitor it opens on.
    bool create();
    // Lists the running processes and fills the metric and unit lists. Call once, after create.
    void load();
    // The window posts WM_QUIT when it is destroyed (the program ends with it).
    bool quitOnDestroy = false;

    // Modal prompts; tests replace them so that nothing waits on a modal loop.
    std::function<void(const std::wstring& text, const std::wstring& caption)> showMessage;
    std::function<bool()> showSaveDialog;  // shows cdl; false when cancelled
    std::function<monitor::UnsavedChoice()> askUnsaved;
    std::function<void()> showAbout;
    // The recovery prompt: a task dialog with the question's text and its three buttons.
    std::function<monitor::RecoveryChoice(const monitor::RecoveryOffer&, const monitor::Question&)>
        askRecovery;
    std::function<void()> showChart;

    HWND hwnd = nullptr;
    HWND Frame1 = nullptr;
    HWND lstProcess = nullptr;
    HWND btnAdd = nullptr;
    HWND btnRemove = nullptr;
    HWND btnChart = nullptr;
    HWND lstProcessResult = nullptr;
    HWND Frame2 = nullptr;
    HWND Label2 = nullptr;
    HWND txtInt = nullptr;
    HWND cmbInt = nullptr;
    HWND Label3 = nullptr;
    HWND lstName = nullptr;
    HWND txtFileName = nullptr;
    HWND btnSave = nullptr;
    HWND btnStart = nullptr;
    HWND btnStop = nullptr;
    HWND btnAbout = nullptr;
    Timer Timer1;
    SaveDialog cdl;

    // The character set the record file is written in: the ANSI code page ("CP936").
    std::string codeset;

    const monitor::Recording& recording() const { return flow_.recording(); }
    const monitor::RecordingSession& session() const { return flow_.session(); }

    // Offers back the records of recordings whose program ended without saving them. Call
    // before the window takes input.
    void recoverJournals();
    // The session asks to save at logout: a record not yet saved is saved to its file.
    void saveForLogout();

    // A key message for this window's dialog keys (Tab, access keys, Enter on a button);
    // true when it was handled.
    bool translateDialogKey(MSG& message);

    void btnAdd_Click();
    void btnRemove_Click();
    void txtInt_LostFocus();
    void btnSave_Click();
    void btnStart_Click();
    void Timer1_Timer();
    void btnStop_Click();
    void btnAbout_Click();
    void btnChart_Click();

    // The DPI the controls are placed and their font made at.
    UINT dpi() const { return dpi_; }

  private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static LRESULT CALLBACK intervalBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                            UINT_PTR id, DWORD_PTR data);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
    void onCommand(int id, int code, HWND control);
    void createControls();
    void layout(UINT dpi);
    void close();

    monitor::MonitorFace face();
    std::string unitText() const;
    std::string fileNameText() const;
    void moveSelected(HWND from, HWND to);
    void addName(HWND list, const std::string& name);

    std::unique_ptr<procinfo::ProcessQuery> query_;
    // Every decision is the flow's: the handlers read the controls and show what it gives.
    monitor::MonitorFlow flow_;
    std::unique_ptr<FormControls> controls_;
    std::deque<std::string> names_;  // the bytes behind every list entry, by item data
    HFONT font_ = nullptr;
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    HWND focus_ = nullptr;  // the control that had the focus when the window was deactivated
};

// One message of the program's loop: the window's dialog keys (Tab, Enter, Esc, access keys)
// first, as a dialog takes them, then the usual translation and dispatch.
void dispatchMessage(Form2& form, MSG& message);
// Takes every message waiting in the thread's queue through the loop; false once WM_QUIT came.
bool dispatchWaiting(Form2& form);
// The program's loop, until WM_QUIT; returns its exit code.
int runMessageLoop(Form2& form);

}  // namespace win32
