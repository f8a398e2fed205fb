#pragma once

#include <QDialog>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <string>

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

    static QString descriptionText();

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
