#include "gui/about_dialog.h"

#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QScreen>

#include "gui/launcher.h"
#include "about/sys_info.h"
#include "app/app_info.h"
#include "ui/line.h"
#include "ui/message_box.h"
#include "ui/twips.h"

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, const QString& caption, int left, int top,
                  int width, int height, bool blackText) {
    auto* label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    label->setWordWrap(true);
    if (blackText) {
        QPalette palette = label->palette();
        palette.setColor(QPalette::WindowText, Qt::black);
        label->setPalette(palette);
    }
    ui::placeTwips(label, left, top, width, height);
    return label;
}

QPushButton* makeButton(QWidget* parent, const char* name, const QString& caption, int left,
                        int top, int width, int height) {
    auto* button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(true);
    ui::placeTwips(button, left, top, width, height);
    return button;
}

}  // namespace

frmAbout::frmAbout(QWidget* parent) : QDialog(parent) {
    setObjectName("frmAbout");
    setWindowTitle(QStringLiteral("关于"));
    setWindowModality(Qt::ApplicationModal);
    ui::makeFixedWindow(this, 4695, 2700);

    lblTitle =
        makeLabel(this, "lblTitle", QStringLiteral("Tessvane资源"), 480, 240, 3885, 480, true);
    lblVersion =
        makeLabel(this, "lblVersion", QStringLiteral("Version：2004"), 480, 780, 3885, 225, false);
    lblDescription =
        makeLabel(this, "lblDescription", descriptionText(), 480, 1200, 3885, 525, true);

    Line1[1] = new ui::Line(this, 120, 4440, 1965, QColor(0x80, 0x80, 0x80), 1);
    Line1[1]->setObjectName("Line1_1");
    Line1[0] = new ui::Line(this, 105, 4440, 1980, QColor(0xFF, 0xFF, 0xFF), 2);
    Line1[0]->setObjectName("Line1_0");

    cmdOK = makeButton(this, "cmdOK", QStringLiteral("关闭"), 720, 2160, 1260, 345);
    cmdOK->setDefault(true);
    cmdSysInfo = makeButton(this, "cmdSysInfo", QStringLiteral("&系统..."), 3000, 2160, 1245, 345);
    setTabOrder(cmdOK, cmdSysInfo);
    cmdOK->setFocus();

    connect(cmdOK, &QPushButton::clicked, this, &frmAbout::cmdOK_Click);
    connect(cmdSysInfo, &QPushButton::clicked, this, &frmAbout::cmdSysInfo_Click);

    showMessage = [this](const QString& text, const QString& caption) {
        ui::messageBox(this, text, caption);
    };
    launch = about::launchDetached;
    registry_ = about::machineRegistry();

    // Placing the client area by hand also keeps QDialog from centring it over its parent.
    QPoint origin = screen() ? screen()->geometry().topLeft() : QPoint();
    setGeometry(QRect(origin + ui::twipsPoint(2340, 1935, this), size()));
}

frmAbout::~frmAbout() = default;

QString frmAbout::descriptionText() {
    return QStringLiteral("功能：本工具主要监视进程的资源使用情况。") + QString(11, u' ') +
           QStringLiteral("联系：") + QString::fromStdString(app::contactAddress());
}

void frmAbout::setRegistry(std::unique_ptr<about::Registry> registry) {
    registry_ = std::move(registry);
}

void frmAbout::StartSysInfo() {
    about::SysInfoServices services{
        *registry_,
        [this](const std::string& commandLine) { return launch(commandLine); },
        about::fileExists,
        [this](const std::string& text, const std::string& caption) {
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
