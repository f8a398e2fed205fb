/*
 * Turns a form table into Win32 child controls and keeps a list that links each table entry to its
 * window and id. The constructor makes the controls once, in tab order; place then sets font,
 * position and size, and can run again for another DPI or font. Lines have no window: paintLines
 * draws them from the table at paint time. Placing and painting both go through windowTwips, which
 * adds up the offsets of enclosing frames, so lines and controls share one set of coordinates.
 */
#include "win32/form_builder.h"

#include <commctrl.h>

#include <algorithm>

#include "win32/controls.h"
#include "win32/dpi.h"

namespace win32 {
namespace {

using monitor::layout::Control;
using monitor::layout::Kind;

// Room the drop-down list of a combo box gets below its text, in items of its height.
constexpr int kComboDropItems = 6;
// 12 px at 96 dpi: room for the arrow glyph. The twips layout leaves a combo box little more
// than its text, and the system's arrow button would cut the text off.
constexpr int kComboArrowTwips = 180;

// Widens a drop-down combo box's text over the left of its arrow button, so that the text
// keeps the room the layout gives it.
void compactCombo(HWND combo, UINT dpi) {
    // cbSize has to be set before the call, which fails without it.
    COMBOBOXINFO info{};
    info.cbSize = sizeof info;
    if (!GetComboBoxInfo(combo, &info) || !info.hwndItem) return;
    // With the button's right edge at 100, the text may reach to 88 at 96 dpi.
    const int right = info.rcButton.right - twipsToPixels(kComboArrowTwips, dpi);
    // The text is only ever widened; where it already reaches that far it stays as it is.
    if (right <= info.rcItem.right) return;
    SetWindowPos(info.hwndItem, nullptr, info.rcItem.left, info.rcItem.top,
                 right - info.rcItem.left, info.rcItem.bottom - info.rcItem.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    // The edit's own margins would take back part of the room just gained.
    SendMessageW(info.hwndItem, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN, 0);
}

// Takes red from the high byte, while a COLORREF keeps it in the low one: 0x112233 becomes
// 0x00332211.
COLORREF fromRgb(std::int32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

// Makes one control with no position or size, which place gives it later.
HWND make(HWND window, const Control& control, int id) {
    const std::wstring caption = wide(control.caption);
    const DWORD disabled = control.enabled ? 0 : WS_DISABLED;
    switch (control.kind) {
        case Kind::Button:
            return makeControl(
                window, L"BUTTON", caption.c_str(),
                WS_TABSTOP | disabled | (control.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), id);
        case Kind::List:
            return makeControl(
                window, L"LISTBOX", L"",
                WS_TABSTOP | WS_VSCROLL | disabled | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT, id,
                WS_EX_CLIENTEDGE);
        // LBS_HASSTRINGS makes the owner-drawn list keep its texts, so they can still be read from
        // it by index.
        case Kind::CheckList: {
            HWND list = makeControl(window, L"LISTBOX", L"",
                                    WS_TABSTOP | WS_VSCROLL | disabled | LBS_NOTIFY |
                                        LBS_NOINTEGRALHEIGHT | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS,
                                    id, WS_EX_CLIENTEDGE);
            checkListAttach(list);
            return list;
        }
        case Kind::Edit:
            return makeControl(window, L"EDIT", caption.c_str(),
                               WS_TABSTOP | disabled | ES_AUTOHSCROLL, id, WS_EX_CLIENTEDGE);
        case Kind::Combo: {
            HWND combo = makeControl(
                window, L"COMBOBOX", L"",
                WS_TABSTOP | WS_VSCROLL | disabled | CBS_DROPDOWN | CBS_AUTOHSCROLL, id);
            // A drop-down combo box's text is its edit's; the caption is that text until load.
            setWindowText(combo, caption);
            return combo;
        }
        case Kind::Label:
            return makeControl(window, L"STATIC", caption.c_str(), SS_LEFT | disabled, id);
        case Kind::Frame:
            return makeControl(window, L"BUTTON", caption.c_str(), BS_GROUPBOX | disabled, id);
        // A line is painted on the window instead; the constructor leaves lines out before it
        // calls this.
        case Kind::Line:
            break;
    }
    return nullptr;
}

}  // namespace

// The form is held by reference and made_ points into its controls, so the table must outlive this
// object and its control vector must not change.
FormControls::FormControls(HWND window, const monitor::layout::Form& form, int firstId)
    : form_(form) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < form.controls.size(); ++i)
        if (form.controls[i].kind != Kind::Line) order.push_back(i);
    // The sort is stable, so controls with the same tab index keep their table order.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        return form.controls[a].tabIndex < form.controls[b].tabIndex;
    });
    for (std::size_t i : order) {
        // The id follows the table index, not the order of creation: with firstId 100, the entry
        // at index 2 gets 102 wherever it comes in tab order.
        const int id = firstId + static_cast<int>(i);
        made_.push_back({&form.controls[i], make(window, form.controls[i], id), id});
    }
}

HWND FormControls::find(std::string_view name) const {
    for (const Made& made : made_)
        if (made.control->name == name) return made.hwnd;
    return nullptr;
}

const Control* FormControls::controlOfId(int id) const {
    for (const Made& made : made_)
        if (made.id == id) return made.control;
    return nullptr;
}

const Control* FormControls::controlOf(HWND control) const {
    for (const Made& made : made_)
        if (made.hwnd == control) return made.control;
    return nullptr;
}

// made_ is in tab order, so of several default buttons the one with the lowest tab index is
// returned.
HWND FormControls::defaultButton() const {
    for (const Made& made : made_)
        if (made.control->isDefault) return made.hwnd;
    return nullptr;
}

HWND FormControls::cancelButton() const {
    for (const Made& made : made_)
        if (made.control->isCancel) return made.hwnd;
    return nullptr;
}

// Climbs from container to container by recursion, adding each frame's corner; it ends at the
// form's name or at a container that is not found. A control at left 100 in a frame at left 240
// comes out at 340. The containers must not form a cycle.
monitor::layout::TwipsRect FormControls::windowTwips(const monitor::layout::Form& form,
                                                     const Control& control) {
    monitor::layout::TwipsRect rect = control.rect;
    if (control.container != form.name) {
        if (const Control* frame = monitor::layout::findControl(form, control.container)) {
            const monitor::layout::TwipsRect outer = windowTwips(form, *frame);
            rect.left += outer.left;
            rect.top += outer.top;
        }
    }
    return rect;
}

void FormControls::place(UINT dpi, HFONT font) const {
    for (const Made& made : made_) {
        const monitor::layout::TwipsRect t = windowTwips(form_, *made.control);
        const RECT r = twipsRect(t.left, t.top, t.width, t.height, dpi);
        // Setting the font makes a combo box work out its item heights anew, so it comes before
        // they are set below.
        SendMessageW(made.hwnd, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
        int height = r.bottom - r.top;
        if (made.control->kind == Kind::Combo) {
            // A combo box's height is its text's and its list's; its text takes the table's
            // height, borders included.
            const int border = GetSystemMetricsForDpi(SM_CYEDGE, dpi) * 3;
            // Item -1 is the text field itself. With SM_CYEDGE at 2, a 21 px box leaves 21 - 6 =
            // 15 for it.
            SendMessageW(made.hwnd, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                         std::max(height - border, 1));
            // The message gives -1 on failure, hence the floor of 1. With items of 16 px, a 21 px
            // box becomes 21 + 6 * 16 = 117 with its list.
            const auto item = static_cast<int>(SendMessageW(made.hwnd, CB_GETITEMHEIGHT, 0, 0));
            height += kComboDropItems * std::max(item, 1);
        }
        SetWindowPos(made.hwnd, nullptr, r.left, r.top, r.right - r.left, height,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        // Resizing a combo box lays out its edit again, so the widening has to come after it.
        if (made.control->kind == Kind::Combo) compactCombo(made.hwnd, dpi);
        if (made.control->kind == Kind::CheckList)
            SendMessageW(made.hwnd, LB_SETITEMHEIGHT, 0, checkListItemHeight(made.hwnd, font, dpi));
        // WM_SETFONT was sent without a redraw, so the repaint is asked for here, once all sizes
        // are set.
        InvalidateRect(made.hwnd, nullptr, TRUE);
    }
}

void FormControls::paintLines(HDC dc, UINT dpi) const {
    for (const Control& control : form_.controls) {
        if (control.kind != Kind::Line) continue;
        const monitor::layout::TwipsRect t = windowTwips(form_, control);
        HPEN pen = CreatePen(PS_SOLID, control.lineWidth, fromRgb(control.color));
        HGDIOBJ old = SelectObject(dc, pen);
        // Both ends use the top edge, so a line runs level; its pen width is in pixels and does
        // not grow with the DPI.
        MoveToEx(dc, twipsToPixels(t.left, dpi), twipsToPixels(t.top, dpi), nullptr);
        LineTo(dc, twipsToPixels(t.left + t.width, dpi), twipsToPixels(t.top, dpi));
        // A pen cannot be deleted properly while it is selected into a device context, so the old
        // one goes back first.
        SelectObject(dc, old);
        DeleteObject(pen);
    }
}

// A window that is not in the table, or an entry marked kSystemColor, gets the caller's colour
// back unchanged.
COLORREF FormControls::labelColour(HWND label, COLORREF systemColour) const {
    const Control* control = controlOf(label);
    if (!control || control->color == monitor::layout::kSystemColor) return systemColour;
    return fromRgb(control->color);
}

SIZE clientPixels(const monitor::layout::Form& form, UINT dpi) {
    return {twipsToPixels(form.clientWidth, dpi), twipsToPixels(form.clientHeight, dpi)};
}

}  // namespace win32
