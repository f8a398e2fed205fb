/*
 * Builds the About dialog from the kFrmAbout layout and runs its two buttons. The constructor
 * creates the controls, looks them up by name, then gives showMessage, launch and registry_ their
 * defaults. A click on cmdSysInfo leads to StartSysInfo, which passes all three on; they are read
 * at that moment, so a replacement made after construction takes effect.
 */
#include "gui/about_dialog.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "about/sys_info.h"
#include "app/app_info.h"
#include "gui/launcher.h"
#include "monitor/form_layout.h"
#include "ui/form_controls.h"
#include "ui/line.h"
#include "ui/message_box.h"
#include "ui/twips.h"

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setWindowModality(Qt::ApplicationModal);
    const monitor::layout::Form& form = monitor::layout::kFrmAbout;
    ui::buildForm(this, form);
    // These lookups need the controls buildForm has just made.
    lblTitle = ui::formControl<QLabel>(this, "lblTitle");
    lblVersion = ui::formControl<QLabel>(this, "lblVersion");
    lblDescription = ui::formControl<QLabel>(this, "lblDescription");
    Line1[1] = ui::formControl<ui::Line>(this, "Line1_1");
    Line1[0] = ui::formControl<ui::Line>(this, "Line1_0");
    cmdOK = ui::formControl<QPushButton>(this, "cmdOK");
    cmdSysInfo = ui::formControl<QPushButton>(this, "cmdSysInfo");
    for (QLabel* label : {lblTitle, lblVersion, lblDescription}) {
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        label->setWordWrap(true);
    }
    // Enter presses the button that has the focus; Esc closes the dialog, as QDialog does.
    for (QPushButton* button : {cmdOK, cmdSysInfo}) button->setAutoDefault(true);

    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    showMessage = [this](const QString& text, const QString& caption) {
        ui::messageBox(this, text, caption);
    };
    launch = about::launchDetached;
    registry_ = about::machineRegistry();

    // Placing the client area by hand also keeps QDialog from centring it over its parent.
    QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    // The form's twips count from the screen's top-left corner, or from (0, 0) without a screen;
    // size() leaves the size as it is.
    setGeometry(QRect(origin + ui::twipsPoint(form.left, form.top, this), size()));
}

frmAbout::~frmAbout() = default;

QString frmAbout::descriptionText() {
    // The result is dereferenced directly, so kFrmAbout must keep a control of this name.
    const std::string_view text =
        monitor::layout::findControl(monitor::layout::kFrmAbout, "lblDescription")->caption;
    // The length is passed because a string_view need not end in a null.
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Takes ownership and destroys the previous registry; null is not allowed, as StartSysInfo
// dereferences it.
void frmAbout::setRegistry(std::unique_ptr<about::Registry> registry) {
    registry_ = std::move(registry);
}

void frmAbout::StartSysInfo() {
    about::SysInfoServices services{
        *registry_,
        [this](const std::string& commandLine) { return launch(commandLine); },
        about::fileExists,
        [this](const std::string& text, const std::string& caption) {
            // fromStdString decodes UTF-8, while the command line above goes to launch as
            // unconverted bytes.
            showMessage(QString::fromStdString(text), QString::fromStdString(caption));
        },
    };
    about::StartSysInfo(services);
}

void frmAbout::cmdOK_Click() {
    close();
}

void frmAbout::cmdSysInfo_Click() {
    StartSysInfo();
}
