/*
 * Runs the Win32 program: the form is created over the system's process query, loaded, offered the
 * journals left behind, shown, and then driven by the message loop, whose result is the exit
 * status; 1 is returned when the form cannot be created.
 */
#include <windows.h>

#include <commctrl.h>

#include "app/app_info.h"
#include "procinfo/process_query.h"
#include "win32/controls.h"
#include "win32/monitor_form.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int show) {
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES};
    InitCommonControlsEx(&controls);
    app::captureSystemCodeset();

    win32::Form2 form(procinfo::makeSystemProcessQuery());
    if (!form.create()) {
        win32::messageBox(nullptr, L"无法创建主窗口。", L"");
        return 1;
    }
    form.quitOnDestroy = true;
    form.load();
    // A recording that died unsaved is offered back before the window takes input.
    form.recoverJournals();
    ShowWindow(form.hwnd, show);
    UpdateWindow(form.hwnd);
    SetFocus(form.txtInt);

    return win32::runMessageLoop(form);
}
