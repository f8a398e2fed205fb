#pragma once

#include <cstdint>
#include <span>
#include <string_view>

// The monitor window Form2 and the About dialog frmAbout as data: every control's name, kind,
// caption, place in twips, tab index and roles, and each window's caption and size. The Qt face
// and the Win32 face both build their controls from these tables, so a number is written once.

namespace monitor::layout {

enum class Kind {
    Button,
    List,       // single selection, unsorted
    CheckList,  // a check box on every item
    Edit,       // a one-line text box
    Combo,      // a drop-down list with an editable text
    Label,
    Frame,  // a group box; a caption may be empty
    Line,   // a horizontal line, static
};

// Left, top, width and height in twips, relative to the client area of the container. A line
// runs from (left, top) to (left + width, top) and has height 0.
struct TwipsRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    constexpr bool operator==(const TwipsRect&) const = default;
};

inline constexpr int kNoTabIndex = -1;
// A colour the system chooses (a label's text, say), as opposed to a 0xRRGGBB value.
inline constexpr std::int32_t kSystemColor = -1;

struct Control {
    std::string_view name = {};  // the control's name; "Line1_1" is Line1(1)
    Kind kind = Kind::Label;
    std::string_view container = {};  // the form's name, or the frame it sits in
    // UTF-8; "&" marks the access key. An edit's or a combo box's text before the form loads.
    std::string_view caption = {};
    TwipsRect rect;
    int tabIndex = kNoTabIndex;  // frames and labels have one but never take the focus
    std::string_view accessKey =
        {};                  // UTF-8, the character after "&" in the caption; empty if none
    bool isDefault = false;  // Enter presses it unless another button has the focus
    bool isCancel = false;   // Esc presses it
    bool enabled = true;     // as created, before the form's load
    std::int32_t color = kSystemColor;  // 0xRRGGBB: a line's colour, a label's text colour
    int lineWidth = 0;                  // a line's width in pixels
};

struct Form {
    std::string_view name = {};
    std::string_view caption = {};  // UTF-8
    int clientWidth = 0;            // twips
    int clientHeight = 0;
    // Where the client area's top-left corner goes on the screen, in twips; the system's
    // default position when not placed.
    bool placed = false;
    int left = 0;
    int top = 0;
    std::span<const Control> controls = {};
};

// Whether a control of `kind` can take the focus (and so has a place in the tab order).
constexpr bool takesFocus(Kind kind) {
    return kind != Kind::Label && kind != Kind::Frame && kind != Kind::Line;
}

// The control named `name` in `form`; nullptr when it has none.
constexpr const Control* findControl(const Form& form, std::string_view name) {
    for (const Control& control : form.controls) {
        if (control.name == name) return &control;
    }
    return nullptr;
}

inline constexpr std::int32_t kLineGrey = 0x808080;
inline constexpr std::int32_t kLineWhite = 0xFFFFFF;
inline constexpr std::int32_t kBlack = 0x000000;

inline constexpr Control kForm2Controls[] = {
    {.name = "Frame1",
     .kind = Kind::Frame,
     .container = "Form2",
     .caption = "选择进程",
     .rect = {120, 120, 4215, 2775},
     .tabIndex = 0},
    {.name = "lstProcess",
     .kind = Kind::List,
     .container = "Frame1",
     .rect = {120, 240, 1575, 2400},
     .tabIndex = 8},
    {.name = "btnAdd",
     .kind = Kind::Button,
     .container = "Frame1",
     .caption = "-->",
     .rect = {1920, 600, 615, 375},
     .tabIndex = 6},
    {.name = "btnRemove",
     .kind = Kind::Button,
     .container = "Frame1",
     .caption = "<--",
     .rect = {1920, 1680, 615, 375},
     .tabIndex = 5},
    // Opens the chart window with the chosen name; last in tab order, below "<--".
    {.name = "btnChart",
     .kind = Kind::Button,
     .container = "Frame1",
     .caption = "图表",
     .rect = {1920, 2160, 615, 375},
     .tabIndex = 16},
    {.name = "lstProcessResult",
     .kind = Kind::List,
     .container = "Frame1",
     .rect = {2760, 240, 1335, 2400},
     .tabIndex = 7},
    {.name = "Frame2",
     .kind = Kind::Frame,
     .container = "Form2",
     .rect = {4560, 120, 2535, 2775},
     .tabIndex = 1},
    {.name = "Label2",
     .kind = Kind::Label,
     .container = "Frame2",
     .caption = "时间间隔：",
     .rect = {120, 240, 975, 255},
     .tabIndex = 10},
    {.name = "txtInt",
     .kind = Kind::Edit,
     .container = "Frame2",
     .caption = "5",
     .rect = {1080, 240, 375, 285},
     .tabIndex = 2},
    {.name = "cmbInt",
     .kind = Kind::Combo,
     .container = "Frame2",
     .caption = "Combo1",
     .rect = {1560, 240, 855, 315},
     .tabIndex = 15},
    {.name = "Label3",
     .kind = Kind::Label,
     .container = "Frame2",
     .caption = "监视指标：",
     .rect = {120, 840, 975, 255},
     .tabIndex = 14},
    {.name = "lstName",
     .kind = Kind::CheckList,
     .container = "Frame2",
     .rect = {120, 1200, 2295, 1410},
     .tabIndex = 13},
    {.name = "txtFileName",
     .kind = Kind::Edit,
     .container = "Form2",
     .rect = {240, 3360, 5535, 375},
     .tabIndex = 11},
    {.name = "btnSave",
     .kind = Kind::Button,
     .container = "Form2",
     .caption = "保存文件",
     .rect = {6000, 3360, 975, 375},
     .tabIndex = 12},
    {.name = "Line1_1",
     .kind = Kind::Line,
     .container = "Form2",
     .rect = {120, 4080, 6825, 0},
     .color = kLineGrey,
     .lineWidth = 1},
    {.name = "Line1_0",
     .kind = Kind::Line,
     .container = "Form2",
     .rect = {120, 4095, 6840, 0},
     .color = kLineWhite,
     .lineWidth = 2},
    {.name = "btnStart",
     .kind = Kind::Button,
     .container = "Form2",
     .caption = "开始记录",
     .rect = {720, 4440, 1215, 495},
     .tabIndex = 3,
     .enabled = false},
    {.name = "btnStop",
     .kind = Kind::Button,
     .container = "Form2",
     .caption = "保存并停止",
     .rect = {2880, 4440, 1215, 495},
     .tabIndex = 4},
    {.name = "btnAbout",
     .kind = Kind::Button,
     .container = "Form2",
     .caption = "关于",
     .rect = {5160, 4440, 1215, 495},
     .tabIndex = 9},
};

inline constexpr Form kForm2{
    .name = "Form2",
    .caption = TESSVANE_APP_TITLE "情况",
    .clientWidth = 7260,
    .clientHeight = 5220,
    .controls = kForm2Controls,
};

inline constexpr Control kFrmAboutControls[] = {
    {.name = "lblTitle",
     .kind = Kind::Label,
     .container = "frmAbout",
     .caption = "Tessvane资源",
     .rect = {480, 240, 3885, 480},
     .color = kBlack},
    {.name = "lblVersion",
     .kind = Kind::Label,
     .container = "frmAbout",
     .caption = "Version：2004",
     .rect = {480, 780, 3885, 225}},
    {.name = "lblDescription",
     .kind = Kind::Label,
     .container = "frmAbout",
     .caption = "功能：本工具主要监视进程的资源使用情况。           联系：" TESSVANE_CONTACT,
     .rect = {480, 1200, 3885, 525},
     .color = kBlack},
    {.name = "Line1_1",
     .kind = Kind::Line,
     .container = "frmAbout",
     .rect = {120, 1965, 4320, 0},
     .color = kLineGrey,
     .lineWidth = 1},
    {.name = "Line1_0",
     .kind = Kind::Line,
     .container = "frmAbout",
     .rect = {105, 1980, 4335, 0},
     .color = kLineWhite,
     .lineWidth = 2},
    {.name = "cmdOK",
     .kind = Kind::Button,
     .container = "frmAbout",
     .caption = "关闭",
     .rect = {720, 2160, 1260, 345},
     .tabIndex = 0,
     .isDefault = true,
     .isCancel = true},
    {.name = "cmdSysInfo",
     .kind = Kind::Button,
     .container = "frmAbout",
     .caption = "&系统...",
     .rect = {3000, 2160, 1245, 345},
     .tabIndex = 1,
     .accessKey = "系"},
};

inline constexpr Form kFrmAbout{
    .name = "frmAbout",
    .caption = "关于",
    .clientWidth = 4695,
    .clientHeight = 2700,
    .placed = true,
    .left = 2340,
    .top = 1935,
    .controls = kFrmAboutControls,
};

}  // namespace monitor::layout
