#pragma once

#include <QFont>
#include <QString>

class QMessageBox;
class QWidget;

namespace ui {

// A modal box with a text, an OK button only and no icon. The caption is the application title
// unless one is given.
void messageBox(QWidget* parent, const QString& text, const QString& caption = QString());

QString applicationTitle();

// The font window managers draw the caption of `window` in, as near as Qt can tell: bold, and
// larger than the 9-point interface.
QFont captionFont(const QWidget& window);

// The room for the caption in a title bar `width` pixels wide over `window`, beside the
// window menu and the minimize, maximize and close buttons, as the style lays them out.
int captionRoom(const QWidget& window, int width);

// Widens `box` so that its caption shows whole in its title bar: a message box is otherwise as
// narrow as its text, and a short text cuts the caption ("Tes… 资源"). Call before exec().
void fitCaption(QMessageBox& box);

}  // namespace ui
