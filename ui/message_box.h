#pragma once

#include <QString>

class QWidget;

namespace ui {

// A modal box with a text, an OK button only and no icon. The caption is the application title
// unless one is given.
void messageBox(QWidget* parent, const QString& text, const QString& caption = QString());

QString applicationTitle();

}  // namespace ui
