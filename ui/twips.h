#pragma once

#include <QPoint>
#include <QRect>

class QWidget;

namespace ui {

// Window and control geometry is laid out in twips (1440 per inch) and converted with the
// logical DPI of the screen the widget is on.
int twipsToPixels(int twips, const QWidget* widget);
QRect twipsRect(int left, int top, int width, int height, const QWidget* widget);
QPoint twipsPoint(int x, int y, const QWidget* widget);

// Places `widget` at the given place and size in twips, relative to its parent.
void placeTwips(QWidget* widget, int left, int top, int width, int height);

// Makes `window` a fixed-size window with the given client size in twips and no minimize or
// maximize button.
void makeFixedWindow(QWidget* window, int clientWidthTwips, int clientHeightTwips);

}  // namespace ui
