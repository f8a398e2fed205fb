#pragma once

#include <QColor>
#include <QWidget>

namespace ui {

// A horizontal line drawn from one point to another (twips, relative to the parent), as used for
// an etched separator.
class Line : public QWidget {
  public:
    Line(QWidget* parent, int x1, int x2, int y, const QColor& color, int widthPixels);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QColor color_;
    int width_;
};

}  // namespace ui
