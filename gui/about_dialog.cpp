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
    lblTitle = ui::formControl<QLabel>(this, "lblTitle");
    lblVersion = ui::formControl<QLabel>(this, "lblVersion");
    lblDescription = ui::formControl<QLabel>(this, "lblDescription");
    Line1[1] = ui::formControl<ui::Line>(this, "Line1_1");
    Line1[0] = ui::formControl<ui::Line>(this, "Line1_0");
    cmdOK = ui::formControl<QPushButton>(this, "cmdOK");
    cmdSysInfo = ui::formControl<QPushButton>(this, "cmdSysInfo");
    lblVersion->setText(versionText());
    lblDescription->setText(descriptionText());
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
    setGeometry(QRect(origin + ui::twipsPoint(form.left, form.top, this), size()));
}

frmAbout::~frmAbout() = default;

namespace {

QString captionOf(const char* name) {
    const std::string_view text =
        monitor::layout::findControl(monitor::layout::kFrmAbout, name)->caption;
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

bool endsWith(std::string_view text, std::string_view end) {
    return text.size() >= end.size() && text.substr(text.size() - end.size()) == end;
}

}  // namespace

QString frmAbout::versionText() {
    // The number is the form's; the word before it is shown in the interface's language.
    const QString caption = captionOf("lblVersion");
    return QStringLiteral("版本：") + caption.mid(caption.indexOf(QStringLiteral("：")) + 1);
}

bool frmAbout::isPlaceholderContact(std::string_view contact) {
    const QString trimmed = QString::fromUtf8(contact.data(), qsizetype(contact.size())).trimmed();
    if (trimmed.isEmpty()) return true;
    const std::string domain =
        trimmed.mid(trimmed.lastIndexOf(QLatin1Char('@')) + 1).toLower().toStdString();
    for (std::string_view reserved : {"example", "invalid", "test", "localhost"})
        if (domain == reserved || endsWith(domain, "." + std::string(reserved))) return true;
    for (std::string_view reserved : {"example.com", "example.net", "example.org"})
        if (domain == reserved || endsWith(domain, "." + std::string(reserved))) return true;
    return false;
}

QString frmAbout::descriptionText(std::string_view contact) {
    // The form's caption pads the purpose with spaces to push the contact onto a line of its
    // own; a line break does that at any font.
    const QString caption = captionOf("lblDescription");
    const QString purpose = caption.left(caption.indexOf(QStringLiteral("联系："))).trimmed();
    if (isPlaceholderContact(contact)) return purpose;
    return purpose + QStringLiteral("\n联系：") +
           QString::fromUtf8(contact.data(), qsizetype(contact.size())).trimmed();
}

QString frmAbout::descriptionText() {
    return descriptionText(app::contactAddress());
}

QString frmAbout::sysInfoUnavailableText() {
    return QStringLiteral("无法打开系统信息：找不到系统信息工具，或它无法启动。"
                          "请安装一个系统信息工具（如 hardinfo）后再试。");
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
            // The core's note is in English; the dialog says it in the interface's language.
            showMessage(text == about::kSysInfoUnavailable ? sysInfoUnavailableText()
                                                           : QString::fromStdString(text),
                        QString::fromStdString(caption));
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
