#pragma once

#include <QString>

class QWidget;

namespace ui {

// A save-file dialog with one filter and no default suffix or overwrite prompt. It keeps the
// name last chosen: after a cancel fileName() still reports it (empty the first time).
class SaveDialog {
  public:
    void setFilter(const QString& filter) { filter_ = filter; }
    // Shows the dialog modally; returns false when the user cancelled.
    bool showSave(QWidget* parent);
    QString fileName() const { return fileName_; }
    void setFileName(const QString& name) { fileName_ = name; }

  private:
    QString filter_;
    QString fileName_;
};

}  // namespace ui
