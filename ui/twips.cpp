/*
 * Converts twips to whole pixels at the logical DPI of a widget's screen. The point, rectangle and
 * window helpers go through twipsToPixels, so they round alike.
 */
#include "ui/twips.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <cmath>

namespace ui {
namespace {

constexpr double kTwipsPerInch = 1440.0;

// Falls back from the widget's screen to the primary one, and to 96 dpi where there is no screen.
double logicalDpi(const QWidget* widget) {
    const QScreen* screen = widget ? widget->screen() : nullptr;
    if (!screen) screen = QGuiApplication::primaryScreen();
    return screen ? screen->logicalDotsPerInchY() : 96.0;
}

}  // namespace

int twipsToPixels(int twips, const QWidget* widget) {
    // At 96 dpi 15 twips make a pixel: 100 twips are 6.67 and round to 7.
    return static_cast<int>(std::lround(twips * logicalDpi(widget) / kTwipsPerInch));
}

QRect twipsRect(int left, int top, int width, int height, const QWidget* widget) {
    // Both corners are converted, so controls that touch in twips still touch in pixels.
    QPoint topLeft = twipsPoint(left, top, widget);
    // At 96 dpi a left of 100 and a width of 100 give edges 7 and 13, so 6 pixels; the width
    // converted alone would give 7.
    QPoint bottomRight = twipsPoint(left + width, top + height, widget);
    return QRect(topLeft, QSize(bottomRight.x() - topLeft.x(), bottomRight.y() - topLeft.y()));
}

QPoint twipsPoint(int x, int y, const QWidget* widget) {
    return QPoint(twipsToPixels(x, widget), twipsToPixels(y, widget));
}

void placeTwips(QWidget* widget, int left, int top, int width, int height) {
    widget->setGeometry(twipsRect(left, top, width, height, widget));
}

void makeFixedWindow(QWidget* window, int clientWidthTwips, int clientHeightTwips) {
    Qt::WindowFlags flags = window->windowFlags();
    flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
             Qt::WindowCloseButtonHint;
    flags &= ~(Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint |
               Qt::WindowContextHelpButtonHint);
    // Qt hides a visible window when its flags change, so this belongs before show().
    window->setWindowFlags(flags);
    window->setFixedSize(twipsToPixels(clientWidthTwips, window),
                         twipsToPixels(clientHeightTwips, window));
}

}  // namespace ui
