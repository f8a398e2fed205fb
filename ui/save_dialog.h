#pragma once

#include <QString>

class QAbstractItemView;
class QFileDialog;
class QLocale;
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
    bool runDialog(QWidget* parent);

    QString filter_;
    QString fileName_;
};

// Makes Qt's own file dialog Chinese throughout and leaves nothing in it cut: file types in
// Chinese, the size, type and date columns as wide as what they show, the side bar as wide as
// its folders' names. Call before the dialog is shown; it keeps working as folders are opened.
void fitFileDialog(QFileDialog& dialog);

// How wide a column of `view` must be to show any date and time whole as `locale` writes it in
// short form, as the file dialog's date column does: the widest year, month and day, hour and
// minute, whatever the files' dates are.
int anyDateWidth(const QAbstractItemView& view, const QLocale& locale);

}  // namespace ui
