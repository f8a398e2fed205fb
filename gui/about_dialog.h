#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "about/registry.h"

class QLabel;
class QPushButton;

namespace ui {
class Line;
}

// The About dialog: the tool's title, version and purpose, and a button that starts the
// system's information tool.
class frmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit frmAbout(QWidget* parent = nullptr);
    ~frmAbout() override;

    // The message box and the program start are members so that tests can replace them and
    // neither wait in a modal loop nor start real programs. The command line keeps the
    // registry's bytes, which a QString could not hold for every folder name.
    std::function<void(const QString& text, const QString& caption)> showMessage;
    std::function<bool(const std::string& commandLine)> launch;

    // The registry StartSysInfo reads; the machine's unless replaced.
    void setRegistry(std::unique_ptr<about::Registry> registry);

    void StartSysInfo();

    // "版本：2004": the form's version in Chinese.
    static QString versionText();
    // The purpose, and below it the contact `contact` unless it is a placeholder (see
    // isPlaceholderContact); by default the build's TESSVANE_CONTACT.
    static QString descriptionText(std::string_view contact);
    static QString descriptionText();
    // Whether `contact` is no real address: empty, or in a domain kept for examples and tests
    // (RFC 2606, RFC 6761), as the build's default "support@tessvane.example" is. A dialog
    // that shows such an address would send the user nowhere.
    static bool isPlaceholderContact(std::string_view contact);
    // What "系统..." says when no system-information tool could be started.
    static QString sysInfoUnavailableText();

  private slots:
    void cmdOK_Click();
    void cmdSysInfo_Click();

  private:
    QLabel* lblTitle;
    QLabel* lblVersion;
    QLabel* lblDescription;
    std::array<ui::Line*, 2> Line1;
    QPushButton* cmdOK;
    QPushButton* cmdSysInfo;
    std::unique_ptr<about::Registry> registry_;
};
