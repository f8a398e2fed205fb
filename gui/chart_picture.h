#pragma once

#include <QByteArray>
#include <QFont>
#include <QRectF>
#include <QSize>
#include <QSizeF>
#include <QString>
#include <cstddef>
#include <functional>
#include <vector>

#include "monitor/line_list.h"

class QPainter;

namespace monitor {

// One name's chart as a picture shows it, standing alone: a title line, the panels (with what
// the plot says above its lines) and, beside them, the list of the lines they draw.
struct PictureSet {
    QString title;              // the name charted, where from, and when it began
    std::vector<LineRow> rows;  // the lines drawn, in the list's order
    QSize panelSize;            // the panels' own size, at which they are drawn
    // Draws the panels into a rectangle of panelSize.
    std::function<void(QPainter*, const QRectF&)> drawPanels;
};

// Where one row of the list is drawn.
struct ListPlace {
    std::size_t line = 0;  // the row's line
    int column = 0;        // the list's column, from the left
    int row = 0;           // its place in the column, from the top
    QRectF rect;           // in the set's coordinates
};

// A set laid out: the title across the top, the panels below it, the list to their right in as
// many columns as its rows need, each as tall as the panels, so that no line is left out.
struct SetLayout {
    QRectF title;
    QRectF panels;
    QRectF list;  // empty when no line is drawn
    int columns = 0;
    int rowsPerColumn = 0;
    double columnWidth = 0;
    QSizeF size;                    // the whole set
    std::vector<ListPlace> places;  // one per row, in the rows' order
};

// The fonts a picture is written in: in pixels, so that it looks the same on any device.
QFont pictureTitleFont();
QFont pictureListFont();

SetLayout layoutSet(const PictureSet& set);

// The panels' size for a set of `setSize` whose list takes one column: what the title and the
// list leave; never so small that the plot cannot be read, the set growing instead.
QSize panelSizeWithin(QSize setSize, const PictureSet& set);

// Sets stacked one below the other, each at its own place; the picture is as wide as the widest.
struct PictureLayout {
    std::vector<SetLayout> sets;
    std::vector<double> tops;  // each set's top
    QSize size;
};
PictureLayout layoutPicture(const std::vector<PictureSet>& sets);

// Paints the sets as laid out, from the picture's top left corner.
void paintPicture(QPainter& painter, const std::vector<PictureSet>& sets,
                  const PictureLayout& layout);

enum class PictureFormat { Png, Svg };
// SVG for a name that ends in ".svg", in any case; PNG otherwise.
PictureFormat pictureFormatFor(const QString& path);

// The picture's bytes; empty when it could not be made (too large for memory).
QByteArray pictureBytes(const std::vector<PictureSet>& sets, PictureFormat format);

// Writes the picture to `path` in the format its name says, whole or not at all, as the record
// is written; false with the reason in Chinese in `error`.
bool writePicture(const QString& path, const std::vector<PictureSet>& sets, QString& error);

}  // namespace monitor
