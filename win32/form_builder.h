#pragma once

#include <windows.h>

#include <string_view>
#include <vector>

#include "monitor/form_layout.h"

namespace win32 {

// The controls of a form table, made as Win32 controls of one window. Frames are group boxes
// drawn around their controls, which are children of the window itself (notifications go to
// it), so a control's place is its frame's and its own added.
class FormControls {
  public:
    // Creates every control but the lines, in tab order (the order Tab moves the focus in, as
    // the dialog manager walks the children), with ids from `firstId` on in table order.
    FormControls(HWND window, const monitor::layout::Form& form, int firstId);

    HWND find(std::string_view name) const;
    // The control with `id`; nullptr for none of these.
    const monitor::layout::Control* controlOfId(int id) const;
    const monitor::layout::Control* controlOf(HWND control) const;
    // The first button with the role, or nullptr.
    HWND defaultButton() const;
    HWND cancelButton() const;

    // Puts every control at its place at `dpi`, with `font`.
    void place(UINT dpi, HFONT font) const;
    // Draws the form's lines.
    void paintLines(HDC dc, UINT dpi) const;
    // The text colour of a label, or -1 for the system's.
    COLORREF labelColour(HWND label, COLORREF systemColour) const;

    // A control's place in twips on the window's client area.
    static monitor::layout::TwipsRect windowTwips(const monitor::layout::Form& form,
                                                  const monitor::layout::Control& control);

  private:
    struct Made {
        const monitor::layout::Control* control;
        HWND hwnd;
        int id;
    };
    const monitor::layout::Form& form_;
    std::vector<Made> made_;
};

// The window's client size in pixels at `dpi`.
SIZE clientPixels(const monitor::layout::Form& form, UINT dpi);

}  // namespace win32
