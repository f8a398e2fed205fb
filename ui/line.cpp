/*
 * Places a thin child widget over a horizontal span given in twips and fills it with one colour.
 * The thickness is in pixels, so it stays the same at a higher DPI.
 */
#include "ui/line.h"

#include <QPainter>

#include "ui/twips.h"

namespace ui {

Line::Line(QWidget* parent, int x1, int x2, int y, const QColor& color, int widthPixels)
    : QWidget(parent), color_(color), width_(widthPixels) {
    QPoint from = twipsPoint(x1, y, parent);
    QPoint to = twipsPoint(x2, y, parent);
    setGeometry(from.x(), from.y(), to.x() - from.x(), width_);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void Line::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color_);
}

}  // namespace ui
