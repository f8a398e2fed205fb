/*
 * Runs the main window on plain Win32 controls and leaves the decisions to flow_. Messages reach
 * windowProc, handle and onCommand, which call a handler; the handler reads the controls as UTF-8
 * text and passes it to the flow, which answers through the callbacks built in face(). The control
 * handles are null until create() has run, so load() and the handlers come after it. List entries
 * carry pointers into names_, and that is how the exact process names come back when a recording
 * starts.
 */
#include "win32/monitor_form.h"

#include <commctrl.h>
#include <commdlg.h>

#include <vector>

#include "app/app_info.h"
#include "monitor/text_encoding.h"
#include "win32/about_form.h"
#include "win32/chart_form.h"
#include "win32/controls.h"
#include "win32/dpi.h"

namespace win32 {

namespace {

using monitor::layout::kForm2;

// Far above IDOK (1), which onCommand takes as Enter from the dialog keys, so no control of the
// form shares that id.
constexpr int kFirstId = 100;
constexpr UINT_PTR kTimer1Id = 1;
constexpr UINT_PTR kIntervalBoxSubclass = 1;
constexpr const wchar_t* kWindowClass = L"TessvaneForm2";
// A fixed single border with no minimize or maximize box.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kExStyle = 0;

// With nothing selected the list box answers LB_ERR, which is -1, and callers hand that on to the
// flow as it is.
int selectedIndex(HWND list) {
    return static_cast<int>(SendMessageW(list, LB_GETCURSEL, 0, 0));
}

int itemCount(HWND list) {
    return static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
}

// LB_GETTEXTLEN leaves out the terminating NUL that LB_GETTEXT writes, hence one more character of
// room. For "abc" the buffer holds 4, and the count that LB_GETTEXT returns trims it to 3.
std::wstring itemText(HWND list, int i) {
    std::wstring text(static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()))));
    return text;
}

// Only for an item whose data was set by addName or carried over by moveSelected: the data is a
// pointer to a string in names_, and the reference is good as long as that string is.
const std::string& itemName(HWND list, int i) {
    return *reinterpret_cast<const std::string*>(SendMessageW(list, LB_GETITEMDATA, i, 0));
}

}  // namespace

// The old timer is killed while window_ and id_ still name it, because apply() would look for it
// under the new pair. A null window detaches: nothing runs, but enabled_ and interval_ are kept
// and take effect at the next attach.
void Timer::attach(HWND window, UINT_PTR id) {
    if (running_ && window_) KillTimer(window_, id_);
    running_ = false;
    window_ = window;
    id_ = id;
    apply();
}

void Timer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void Timer::setInterval(int periodMs) {
    interval_ = periodMs;
    apply();
}

// Starts the timer afresh at each change, so a new period counts from now. Enabled with a period
// of 0 leaves it stopped; a later setInterval(1000) then starts it. A SetTimer that fails leaves
// running_ false.
void Timer::apply() {
    if (!window_) return;
    if (running_) KillTimer(window_, id_);
    // With no callback the ticks come as WM_TIMER to the window, where handle compares the id.
    running_ = enabled_ && interval_ > 0 && SetTimer(window_, id_, UINT(interval_), nullptr) != 0;
}

bool SaveDialog::showSave(HWND owner) {
    // "description|pattern" as the common dialog takes it: pairs ended by a NUL, a NUL after all.
    std::wstring filters = filter;
    for (wchar_t& c : filters)
        if (c == L'|') c = L'\0';
    // One NUL ends the last pattern, the other ends the list: "Text|*.txt" becomes Text, NUL,
    // *.txt, NUL, NUL.
    filters.append(2, L'\0');
    std::vector<wchar_t> name(32768, L'\0');
    // The buffer gives the dialog its first name and takes the chosen path back. The copy stops
    // one short of the end of a zeroed buffer, so even a name that is too long stays terminated.
    fileName.copy(name.data(), name.size() - 1);
    OPENFILENAMEW dialog{};
    dialog.lStructSize = sizeof dialog;
    dialog.hwndOwner = owner;
    dialog.lpstrFilter = filters.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = name.data();
    dialog.nMaxFile = static_cast<DWORD>(name.size());
    // No default extension and no question before replacing a file: the record file replaces
    // what is there.
    dialog.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
    if (!runSaveDialog(dialog)) return false;
    fileName = name.data();
    return true;
}

// The flow is given the raw pointer of query_, so query_ must be declared before flow_: it is then
// set first and destroyed last. face() runs before the prompts below are assigned, which works
// because its callbacks look them up only when called.
Form2::Form2(std::unique_ptr<procinfo::ProcessQuery> query, std::string journalFolder,
             std::string programFolder)
    : codeset(app::systemCodeset()),
      query_(std::move(query)),
      flow_(face(), std::move(journalFolder), query_.get(), std::move(programFolder),
            monitor::MonitorFlow::userFolders()) {
    showMessage = [this](const std::wstring& text, const std::wstring& caption) {
        messageBox(hwnd, text, caption);
    };
    showSaveDialog = [this] { return cdl.showSave(hwnd); };
    // Cancel breaks out of the switch to the last return, so whatever is neither Save nor Discard
    // counts as Cancel.
    askUnsaved = [this] {
        switch (askSaveOrNot(hwnd, wide(monitor::MonitorFlow::unsavedQuestion().text))) {
            case SaveAnswer::Save:
                return monitor::UnsavedChoice::Save;
            case SaveAnswer::Discard:
                return monitor::UnsavedChoice::Discard;
            case SaveAnswer::Cancel:
                break;
        }
        return monitor::UnsavedChoice::Cancel;
    };
    // Shown without an owner window, unlike the other prompts. Cancelling it gives Keep, so a
    // dismissed prompt is never taken for a Discard.
    askRecovery = [](const monitor::RecoveryOffer&, const monitor::Question& question) {
        switch (askSaveOrNot(nullptr, wide(question.text))) {
            case SaveAnswer::Save:
                return monitor::RecoveryChoice::Save;
            case SaveAnswer::Discard:
                return monitor::RecoveryChoice::Discard;
            case SaveAnswer::Cancel:
                break;
        }
        return monitor::RecoveryChoice::Keep;
    };
    showAbout = [this] {
        frmAbout dialog;
        dialog.showModal(hwnd);
    };
    showChart = [this] { openChart(*this, query_.get()); };
}

// The callbacks hold nothing but this and read handles and prompts at the moment of the call. So
// they see the controls made after construction, and a prompt replaced later is the one used. The
// form must stay at its address, which the deleted copy operations ensure.
monitor::MonitorFace Form2::face() {
    monitor::MonitorFace face;
    face.showControls = [this](const monitor::ControlStates& states) {
        EnableWindow(btnStart, states.startEnabled);
        EnableWindow(btnStop, states.stopEnabled);
        EnableWindow(btnAdd, states.watchListEnabled);
        EnableWindow(btnRemove, states.watchListEnabled);
    };
    // Either call restarts the timer by itself; after both, it runs by the new pair of values
    // whatever was set before.
    face.setTimer = [this](bool enabled, int periodMs) {
        Timer1.setEnabled(enabled);
        Timer1.setInterval(periodMs);
    };
    face.showMessage = [this](const monitor::Message& message) {
        showMessage(wide(message.text), wide(message.caption));
    };
    // The dialog gets the path too, so that the next Save opens with the name shown in the box.
    face.showFileName = [this](const std::string& path) {
        cdl.fileName = wide(path);
        setWindowText(txtFileName, cdl.fileName);
    };
    // Windows leaves the focus on the disabled Start, where Enter and Tab start from.
    face.focusStop = [this] { SetFocus(btnStop); };
    face.askUnsaved = [this](const monitor::Question&) { return askUnsaved(); };
    face.askRecovery = [this](const monitor::RecoveryOffer& offer,
                              const monitor::Question& question) {
        return askRecovery(offer, question);
    };
    return face;
}

// The window goes first, since its controls still use the font. DestroyWindow sends its last
// messages to handle() while the members are alive. If the window is already gone, WM_NCDESTROY
// has cleared hwnd. No question about unsaved data is asked on this way out; close() does that.
Form2::~Form2() {
    if (hwnd) DestroyWindow(hwnd);
    if (font_) DeleteObject(font_);
}

// The window class is registered once for the whole process and its result remembered. hwnd is set
// only when CreateWindowExW returns, so windowProc gives the messages sent during creation to the
// default procedure, before there are any controls to handle them.
bool Form2::create() {
    static const bool registered = registerFormClass(kWindowClass, windowProc);
    if (!registered) return false;
    const std::wstring caption = wide(kForm2.caption);
    hwnd = CreateWindowExW(kExStyle, kWindowClass, caption.c_str(), kStyle, CW_USEDEFAULT,
                           CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                           GetModuleHandleW(nullptr), this);
    if (!hwnd) return false;
    createControls();
    // The DPI is known only once the window stands on a monitor, so the real size replaces the
    // default one here.
    layout(GetDpiForWindow(hwnd));
    return true;
}

void Form2::createControls() {
    controls_ = std::make_unique<FormControls>(hwnd, kForm2, kFirstId);
    Frame1 = controls_->find("Frame1");
    lstProcess = controls_->find("lstProcess");
    btnAdd = controls_->find("btnAdd");
    btnRemove = controls_->find("btnRemove");
    btnChart = controls_->find("btnChart");
    lstProcessResult = controls_->find("lstProcessResult");
    Frame2 = controls_->find("Frame2");
    Label2 = controls_->find("Label2");
    txtInt = controls_->find("txtInt");
    cmbInt = controls_->find("cmbInt");
    Label3 = controls_->find("Label3");
    lstName = controls_->find("lstName");
    txtFileName = controls_->find("txtFileName");
    btnSave = controls_->find("btnSave");
    btnStart = controls_->find("btnStart");
    btnStop = controls_->find("btnStop");
    btnAbout = controls_->find("btnAbout");
    // The subclass sees WM_KILLFOCUS, which names the window that takes the focus; the edit box's
    // own notification to its parent does not.
    SetWindowSubclass(txtInt, intervalBoxProc, kIntervalBoxSubclass,
                      reinterpret_cast<DWORD_PTR>(this));
    // Attaching starts nothing yet, as the timer is still disabled; the two calls after it bring
    // it to the state the flow begins with.
    Timer1.attach(hwnd, kTimer1Id);
    Timer1.setEnabled(flow_.controls().timerEnabled);
    Timer1.setInterval(flow_.controls().timerPeriodMs);
    // Frames and labels take no focus, so the interval box is the first control in tab order.
    focus_ = txtInt;
}

void Form2::layout(UINT dpi) {
    dpi_ = dpi;
    // The frame is drawn at the window's own DPI, which the system has changed by the time it
    // tells of a change; the client area at the DPI the controls are placed at.
    const SIZE size =
        windowSizeForClient(clientPixels(kForm2, dpi), kStyle, kExStyle, GetDpiForWindow(hwnd));
    // Only the size changes here; the place on the screen is left to the caller.
    SetWindowPos(hwnd, nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
    HFONT font = messageFont(dpi);
    controls_->place(dpi, font);
    // The old font is deleted only after place() has given the controls the new one, so no control
    // is left drawing with a deleted font.
    if (font_) DeleteObject(font_);
    font_ = font;
}

// A failed connection is reported and leaves the process list empty, but the metrics and units are
// filled all the same.
void Form2::load() {
    procinfo::ConnectResult connected = query_->connect();
    if (connected.connection) {
        for (const std::string& name : connected.connection->listProcesses())
            addName(lstProcess, name);
    } else {
        const monitor::Message failure = monitor::MonitorFlow::processListFailure(connected.error);
        showMessage(wide(failure.text), wide(failure.caption));
    }

    flow_.load();

    const std::vector<monitor::MetricItem> metrics = monitor::MonitorFlow::metricItems();
    for (const monitor::MetricItem& metric : metrics)
        checkListAdd(lstName, wide(metric.label), metric.checked);

    for (std::string_view unit : monitor::MonitorFlow::unitItems()) {
        const std::wstring text = wide(unit);
        SendMessageW(cmbInt, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    }
    // Shows the first unit from the start; an empty unit list is left without a selection.
    if (SendMessageW(cmbInt, CB_GETCOUNT, 0, 0) > 0) SendMessageW(cmbInt, CB_SETCURSEL, 0, 0);
}

void Form2::addName(HWND list, const std::string& name) {
    // A deque keeps its strings where they are when it grows at the end, so the pointers stored in
    // earlier items stay good; a vector would move them. Nothing here erases a name, and a process
    // listed twice gets two strings.
    names_.push_back(name);
    // The names are the system's UTF-16 names kept as UTF-8, so the label is the name.
    const std::wstring label = wide(monitor::processNameLabel(name, app::programCodeset()));
    // The returned index is where the item landed, which in a sorted list need not be the end, so
    // the data is set by it.
    const auto i = SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(label.c_str()));
    SendMessageW(list, LB_SETITEMDATA, static_cast<WPARAM>(i),
                 reinterpret_cast<LPARAM>(&names_.back()));
}

// Moves the selected name of `from` to the end of `to`, and selects what the flow says.
void Form2::moveSelected(HWND from, HWND to) {
    const std::optional<monitor::ListMove> move =
        flow_.move(selectedIndex(from), static_cast<std::size_t>(itemCount(from)));
    if (!move) return;
    const auto i = static_cast<WPARAM>(move->moved);
    // Text and pointer are read before the deletion, after which index i names the next item or
    // none. Only the pointer moves between the lists; the string stays in names_.
    const std::wstring text = itemText(from, static_cast<int>(i));
    const LRESULT data = SendMessageW(from, LB_GETITEMDATA, i, 0);
    const auto added = SendMessageW(to, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SendMessageW(to, LB_SETITEMDATA, static_cast<WPARAM>(added), data);
    SendMessageW(from, LB_DELETESTRING, i, 0);
    // Set after the deletion, so the index counts in the shortened list; -1 clears the selection.
    SendMessageW(from, LB_SETCURSEL,
                 move->selectAfter ? static_cast<WPARAM>(*move->selectAfter) : WPARAM(-1), 0);
}

void Form2::btnAdd_Click() {
    moveSelected(lstProcess, lstProcessResult);
}

void Form2::btnRemove_Click() {
    moveSelected(lstProcessResult, lstProcess);
}

// Reached from intervalBoxProc when the focus moves on within the window. An accepted interval
// changes nothing; a rejected one is explained first, and the replacement is put into the box once
// the message is closed.
void Form2::txtInt_LostFocus() {
    const std::optional<monitor::IntervalRejection> rejected =
        monitor::MonitorFlow::checkInterval(unitText(), utf8(windowText(txtInt)));
    if (!rejected) return;
    showMessage(wide(rejected->message.text), wide(rejected->message.caption));
    setWindowText(txtInt, wide(rejected->replacement));
}

void Form2::btnSave_Click() {
    cdl.filter = wide(monitor::kSaveFilterDescription) + L"|" + wide(monitor::kSaveFilterPattern);
    showSaveDialog();
    // After a cancel the dialog's name is still the earlier one, and that is what the box and the
    // flow get.
    setWindowText(txtFileName, cdl.fileName);
    flow_.fileChosen(fileNameText());
}

// Takes one snapshot of the controls for the flow. Each process goes as a pair, its exact name
// from names_ and the label shown in the list, and each metric goes with its check mark, unchecked
// ones included.
void Form2::btnStart_Click() {
    monitor::StartInputs inputs;
    for (int i = 0; i < itemCount(lstProcessResult); ++i)
        inputs.chosen.push_back(
            {itemName(lstProcessResult, i), utf8(itemText(lstProcessResult, i))});
    for (int i = 0; i < checkListCount(lstName); ++i)
        inputs.metrics.push_back({utf8(checkListText(lstName, i)), checkListChecked(lstName, i)});
    inputs.intervalText = utf8(windowText(txtInt));
    inputs.unitText = unitText();
    inputs.fileNameText = fileNameText();
    // Names and paths are UTF-8 here, as the W functions give them; the record alone is in the
    // ANSI code page.
    inputs.codeset = app::programCodeset();
    inputs.fileCodeset = codeset;
    flow_.start(inputs);
}

void Form2::Timer1_Timer() {
    // The unit box is read afresh at every tick.
    flow_.tick(unitText());
}

void Form2::btnStop_Click() {
    flow_.stopAndSave(fileNameText());
}

void Form2::btnAbout_Click() {
    showAbout();
}

void Form2::btnChart_Click() {
    showChart();
}

std::string Form2::unitText() const {
    return utf8(windowText(cmbInt));
}

std::string Form2::fileNameText() const {
    return utf8(windowText(txtFileName));
}

void Form2::recoverJournals() {
    // Names and paths are kept as UTF-8 on Windows, whatever the record's code page.
    flow_.recoverJournals(app::programCodeset());
}

void Form2::saveForLogout() {
    flow_.saveForLogout(fileNameText());
}

bool Form2::translateDialogKey(MSG& message) {
    if (!hwnd) return false;
    return IsDialogMessageW(hwnd, &message) != FALSE;
}

void dispatchMessage(Form2& form, MSG& message) {
    // IsDialogMessageW has already translated and dispatched a message it takes; going on would
    // deliver it twice.
    if (form.translateDialogKey(message)) return;
    TranslateMessage(&message);
    DispatchMessageW(&message);
}

bool dispatchWaiting(Form2& form) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        // PeekMessageW hands out WM_QUIT like any other message and has removed it here, so the
        // caller must end on false: the quit will not be seen again.
        if (message.message == WM_QUIT) return false;
        dispatchMessage(form, message);
    }
    return true;
}

int runMessageLoop(Form2& form) {
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) dispatchMessage(form, message);
    return static_cast<int>(message.wParam);
}

// The form pointer travels as the creation parameter and is kept in the window's user data from
// WM_NCCREATE on. Messages that come before create() has set hwnd, or after WM_NCDESTROY has
// cleared it, get default handling.
LRESULT CALLBACK Form2::windowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA,
                          reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<Form2*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || !self->hwnd) return DefWindowProcW(window, message, wParam, lParam);
    return self->handle(message, wParam, lParam);
}

LRESULT CALLBACK Form2::intervalBoxProc(HWND box, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR, DWORD_PTR data) {
    // The edit box finishes its own work on the message first, since the check below may open a
    // modal message box.
    const LRESULT result = DefSubclassProc(box, message, wParam, lParam);
    if (message == WM_KILLFOCUS) {
        auto* self = reinterpret_cast<Form2*>(data);
        // Only a move to another control of the window is a leave; the window losing the
        // activation to a message box, a dialog or another program is not.
        const auto next = reinterpret_cast<HWND>(wParam);
        if (next && IsChild(self->hwnd, next)) self->txtInt_LostFocus();
    } else if (message == WM_NCDESTROY) {
        // The subclass is taken off with the last message the box gets, so it never outlives the
        // box.
        RemoveWindowSubclass(box, intervalBoxProc, kIntervalBoxSubclass);
    }
    return result;
}

void Form2::onCommand(int id, int code, HWND control) {
    // Enter, through the dialog keys, presses the button that has the focus; the window has no
    // default button.
    if (id == IDOK && !control) {
        HWND focus = GetFocus();
        const monitor::layout::Control* focused = controls_->controlOf(focus);
        // The inner call passes a control handle, so it cannot come back into this branch. With
        // the focus on a list, a text box or nothing, Enter does nothing.
        if (focused && focused->kind == monitor::layout::Kind::Button && IsWindowEnabled(focus))
            onCommand(GetDlgCtrlID(focus), BN_CLICKED, focus);
        return;
    }
    // Has to stand before the BN_CLICKED test, which drops every other notification code.
    if (control == lstProcessResult && code == LBN_DBLCLK) {
        if (monitor::MonitorFlow::chartEntryOnDoubleClick(selectedIndex(lstProcessResult)))
            showChart();
        return;
    }
    // Menu and accelerator commands carry no control handle and end here, as do notifications of
    // disabled controls.
    if (code != BN_CLICKED || !control || !IsWindowEnabled(control)) return;
    if (control == btnAdd)
        btnAdd_Click();
    else if (control == btnRemove)
        btnRemove_Click();
    else if (control == btnSave)
        btnSave_Click();
    else if (control == btnStart)
        btnStart_Click();
    else if (control == btnStop)
        btnStop_Click();
    else if (control == btnAbout)
        btnAbout_Click();
    else if (control == btnChart)
        btnChart_Click();
}

void Form2::close() {
    // The flow may ask about unsaved data; when it answers false the window stays open.
    if (flow_.close(fileNameText())) DestroyWindow(hwnd);
}

// A case that returns has dealt with the message; a break, or a message not listed, goes on to the
// default procedure.
LRESULT Form2::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_COMMAND:
            onCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
            return 0;
        case WM_TIMER:
            if (wParam == Timer1.id()) Timer1_Timer();
            return 0;
        case WM_ACTIVATE:
            // The focus goes back where it was when the window is activated again.
            if (LOWORD(wParam) == WA_INACTIVE) {
                // Only a child of this window is remembered. If the focus is elsewhere or nowhere,
                // the control remembered before is kept.
                if (HWND focus = GetFocus(); focus && IsChild(hwnd, focus)) focus_ = focus;
            } else if (focus_) {
                SetFocus(focus_);
            }
            return 0;
        case WM_PAINT: {
            PAINTSTRUCT paint;
            HDC dc = BeginPaint(hwnd, &paint);
            controls_->paintLines(dc, dpi_);
            EndPaint(hwnd, &paint);
            return 0;
        }
        case WM_DRAWITEM: {
            const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
            if (item->hwndItem != lstName) break;
            checkListDraw(*item);
            return TRUE;
        }
        case WM_CTLCOLORSTATIC: {
            auto dc = reinterpret_cast<HDC>(wParam);
            SetBkMode(dc, TRANSPARENT);
            SetTextColor(dc, controls_->labelColour(reinterpret_cast<HWND>(lParam),
                                                    GetSysColor(COLOR_BTNTEXT)));
            // A system colour brush belongs to Windows, so it can be returned at each call and is
            // never deleted.
            return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
        }
        case WM_DPICHANGED: {
            // layout() sets the size from the form table and leaves the position, so only the
            // position of the suggested rectangle is used below.
            layout(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, 0, 0,
                         SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOSIZE);
            return 0;
        }
        case WM_QUERYENDSESSION:
            saveForLogout();
            return TRUE;
        case WM_CLOSE:
            close();
            return 0;
        case WM_DESTROY:
            // Stops the timer while the window still exists, and keeps its id for a later attach.
            Timer1.attach(nullptr, Timer1.id());
            if (quitOnDestroy) PostQuitMessage(0);
            return 0;
        case WM_NCDESTROY: {
            // hwnd is cleared so that the destructor does not destroy the window again; the
            // default procedure still needs the handle, hence the copy.
            HWND window = hwnd;
            hwnd = nullptr;
            return DefWindowProcW(window, message, wParam, lParam);
        }
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace win32
