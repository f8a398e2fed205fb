/*
 * Draws charts, each with its title, panels and list of lines, into one PNG or SVG picture and
 * saves it. The work goes in two steps: layoutPicture measures the sets and stacks them, then
 * paintPicture draws them at the places found. Both steps measure the list with listMetrics, so
 * the cells painted match the room laid out, provided the sets do not change in between.
 * pictureBytes runs both steps on the device for the format, and writePicture puts the finished
 * bytes into the file. Fonts and their metrics need the QGuiApplication.
 */
#include "gui/chart_picture.h"

#include <QBuffer>
#include <QFile>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QScreen>
#include <QSvgGenerator>
#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "gui/chart_line_list.h"
#include "monitor/record_file.h"

namespace monitor {
namespace {

// The list gives what tells a line apart and where it is going; first, least and greatest are
// in the window's list.
constexpr std::array kListed{LineColumn::Line, LineColumn::Metric, LineColumn::Last,
                             LineColumn::Slope, LineColumn::Verdict};
constexpr double kMargin = 10;
constexpr double kTitlePad = 7;
constexpr double kListGap = 12;  // between the panels and the list
constexpr double kSwatchWidth = 28;
constexpr double kCellGap = 12;
constexpr double kColumnGap = 28;
constexpr double kRowPad = 5;
constexpr int kLeastPanelWidth = 420;
constexpr int kLeastPanelHeight = 460;
const QColor kTextColour(0x20, 0x20, 0x20);
const QColor kHeadingColour(0x60, 0x60, 0x60);
const QColor kRuleColour(0xc8, 0xc8, 0xc8);
const QColor kGrowingColour(0xc0, 0x1c, 0x28);

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QString cellText(const LineRow& row, LineColumn column) {
    return qs(row.text(column));
}

// What the list's columns take, whatever its rows.
struct ListMetrics {
    // One width for each entry of kListed, without the gap after it.
    std::array<double, kListed.size()> cells{};
    double columnWidth = 0;
    double rowHeight = 0;
};

ListMetrics listMetrics(const std::vector<LineRow>& rows) {
    const QFontMetricsF plain(pictureListFont());
    QFont bold = pictureListFont();
    bold.setBold(true);
    const QFontMetricsF heading(bold);
    ListMetrics m;
    for (std::size_t c = 0; c < kListed.size(); ++c) {
        // Each text is measured in the font it is painted in: the heading in bold, the cells in
        // plain. A bold heading can be wider than all the cells below it.
        double widest = heading.horizontalAdvance(qs(lineColumnTitle(kListed[c])));
        for (const LineRow& row : rows)
            widest = std::max(widest, plain.horizontalAdvance(cellText(row, kListed[c])));
        m.cells[c] = std::ceil(widest);
    }
    // Holds the swatch, the cells with their gaps, and the gap to the next column: five cells of
    // 50 make 28 + 12 + 28 + 5 * 62 = 378.
    m.columnWidth = kSwatchWidth + kCellGap + kColumnGap;
    for (double cell : m.cells) m.columnWidth += cell + kCellGap;
    m.rowHeight = std::ceil(std::max(plain.height(), heading.height()) + kRowPad);
    return m;
}

double titleHeight() {
    return std::ceil(QFontMetricsF(pictureTitleFont()).height() + 2 * kTitlePad);
}

// The resolution the panels lay their texts out at: the screen's, whatever device they are
// drawn on, so that a label measured for the view fits in the picture.
int pictureDpi() {
    // Without a screen the common 96 dots per inch are taken.
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? qRound(screen->logicalDotsPerInch()) : 96;
}

void paintList(QPainter& painter, const PictureSet& set, const SetLayout& layout) {
    const ListMetrics m = listMetrics(set.rows);
    const QFont plain = pictureListFont();
    QFont bold = plain;
    bold.setBold(true);
    // The left edges of the cells in a column that starts at `left`: with cells of 50 and a left
    // of 0 they are 40, 102, 164 and so on.
    const auto cellsFrom = [&](double left) {
        std::array<double, kListed.size()> x{};
        double at = left + kSwatchWidth + kCellGap;
        for (std::size_t c = 0; c < kListed.size(); ++c) {
            x[c] = at;
            at += m.cells[c] + kCellGap;
        }
        return x;
    };
    // Each column has its headings.
    painter.setFont(bold);
    painter.setPen(kHeadingColour);
    // Without rows the layout has no columns, and neither headings nor a rule are drawn.
    for (int column = 0; column < layout.columns; ++column) {
        const double left = layout.list.left() + column * layout.columnWidth;
        const auto x = cellsFrom(left);
        for (std::size_t c = 0; c < kListed.size(); ++c)
            painter.drawText(QRectF(x[c], layout.list.top(), m.cells[c], m.rowHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, qs(lineColumnTitle(kListed[c])));
        painter.setPen(kRuleColour);
        const double rule = layout.list.top() + m.rowHeight - 1;
        // The rule stops before the column gap, so that the lists of neighbouring columns stay
        // apart.
        painter.drawLine(QPointF(left, rule),
                         QPointF(left + layout.columnWidth - kColumnGap, rule));
        painter.setPen(kHeadingColour);
    }
    painter.setFont(plain);
    for (std::size_t k = 0; k < set.rows.size(); ++k) {
        const LineRow& row = set.rows[k];
        // Places and rows run in parallel, so `layout` has to be the one made from this very set.
        const QRectF& place = layout.places[k].rect;
        QPen pen = linePen(row.line, 2);
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        const double middle = place.center().y();
        painter.drawLine(QPointF(place.left() + 1, middle),
                         QPointF(place.left() + kSwatchWidth - 1, middle));
        const auto x = cellsFrom(place.left());
        for (std::size_t c = 0; c < kListed.size(); ++c) {
            // A row without a verdict yet compares unequal and keeps the plain text colour.
            const bool growing =
                kListed[c] == LineColumn::Verdict && row.verdict == Verdict::Growing;
            painter.setPen(growing ? kGrowingColour : kTextColour);
            painter.drawText(QRectF(x[c], place.top(), m.cells[c], place.height()),
                             Qt::AlignLeft | Qt::AlignVCenter, cellText(row, kListed[c]));
        }
    }
}

}  // namespace

QFont pictureTitleFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(17);
    font.setBold(true);
    return font;
}

QFont pictureListFont() {
    QFont font = QGuiApplication::font();
    font.setPixelSize(13);
    return font;
}

SetLayout layoutSet(const PictureSet& set) {
    const ListMetrics m = listMetrics(set.rows);
    SetLayout layout;
    const double top = titleHeight();
    layout.panels = QRectF(QPointF(0, top), QSizeF(set.panelSize));
    layout.columnWidth = m.columnWidth;
    // The headings take a row of every column.
    layout.rowsPerColumn =
        std::max(1, int(std::floor((layout.panels.height() - m.rowHeight) / m.rowHeight)));
    const int rows = int(set.rows.size());
    // Rounded up: panels 460 high with rows of 20 leave (460 - 20) / 20 = 22 rows a column, so 44
    // lines take two columns, 45 take three and none take 0. At least one row a column keeps the
    // division from being by zero on very low panels.
    layout.columns = (rows + layout.rowsPerColumn - 1) / layout.rowsPerColumn;
    double right = layout.panels.right();
    if (layout.columns > 0) {
        layout.list = QRectF(layout.panels.right() + kListGap, top, layout.columns * m.columnWidth,
                             layout.panels.height());
        // The last column has no neighbour, so its gap gives way to the margin: panels 800 wide
        // and one column of 378 end at 800 + 12 + 378 + 10 - 28 = 1172.
        right = layout.list.right() + kMargin - kColumnGap;
    }
    layout.places.reserve(set.rows.size());
    for (int k = 0; k < rows; ++k) {
        ListPlace& place = layout.places.emplace_back();
        place.line = set.rows[std::size_t(k)].line;
        // Fills a column from top to bottom before the next: with 22 rows a column, k = 22 is the
        // top row of column 1. The rectangle adds one row for the headings.
        place.column = k / layout.rowsPerColumn;
        place.row = k % layout.rowsPerColumn;
        place.rect =
            QRectF(layout.list.left() + place.column * m.columnWidth,
                   top + (place.row + 1) * m.rowHeight, m.columnWidth - kColumnGap, m.rowHeight);
    }
    // A title longer than the plot and its list widens the set: it is read whole.
    const double titleWidth =
        std::ceil(QFontMetricsF(pictureTitleFont()).horizontalAdvance(set.title));
    layout.size = QSizeF(std::max(right, titleWidth + 2 * kMargin), layout.panels.bottom());
    layout.title = QRectF(kMargin, 0, layout.size.width() - 2 * kMargin, top);
    return layout;
}

// Reverses layoutSet's sum for one list column. With a column of 378 the list takes 12 + 378 - 28
// + 10 = 372, so a set 1200 wide leaves 828 for the panels. A set 600 wide would leave 228, which
// is raised to 420, and the set becomes 792 wide. Further list columns widen it beyond setSize
// too.
QSize panelSizeWithin(QSize setSize, const PictureSet& set) {
    const double list =
        set.rows.empty() ? 0 : kListGap + listMetrics(set.rows).columnWidth - kColumnGap + kMargin;
    return QSize(std::max(kLeastPanelWidth, int(setSize.width() - list)),
                 std::max(kLeastPanelHeight, int(setSize.height() - titleHeight())));
}

PictureLayout layoutPicture(const std::vector<PictureSet>& sets) {
    PictureLayout layout;
    double width = 0;
    double top = 0;
    for (const PictureSet& set : sets) {
        layout.sets.push_back(layoutSet(set));
        layout.tops.push_back(top);
        top += layout.sets.back().size.height();
        width = std::max(width, layout.sets.back().size.width());
    }
    // Rounded up, so that a fraction of a pixel at the right or bottom edge is not cut off.
    // Without sets the size is 0 by 0, for which pictureBytes gives no bytes.
    layout.size = QSize(int(std::ceil(width)), int(std::ceil(top)));
    return layout;
}

void paintPicture(QPainter& painter, const std::vector<PictureSet>& sets,
                  const PictureLayout& layout) {
    // A new QImage holds whatever was in its memory, so the ground is painted before anything
    // else.
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(layout.size)), Qt::white);
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const SetLayout& set = layout.sets[s];
        painter.save();
        painter.translate(0, layout.tops[s]);
        if (s > 0) {
            // Where one name's set ends and the next begins.
            painter.setPen(kRuleColour);
            // At half a pixel a line one pixel wide fills one row of pixels instead of smearing
            // over two.
            painter.drawLine(QPointF(0, 0.5), QPointF(layout.size.width(), 0.5));
        }
        painter.setFont(pictureTitleFont());
        painter.setPen(kTextColour);
        painter.drawText(set.title, Qt::AlignLeft | Qt::AlignVCenter, sets[s].title);
        if (sets[s].drawPanels) {
            // Whatever the panels change on the painter, such as a clip or a transform, is undone
            // before the list is drawn.
            painter.save();
            sets[s].drawPanels(&painter, set.panels);
            painter.restore();
        }
        paintList(painter, sets[s], set);
        painter.restore();
    }
}

PictureFormat pictureFormatFor(const QString& path) {
    return path.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive) ? PictureFormat::Svg
                                                                      : PictureFormat::Png;
}

QByteArray pictureBytes(const std::vector<PictureSet>& sets, PictureFormat format) {
    const PictureLayout layout = layoutPicture(sets);
    if (layout.size.isEmpty()) return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    const int dpi = pictureDpi();
    if (format == PictureFormat::Svg) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(layout.size);
        // The same as the size, so that one unit of the layout is one pixel of the picture.
        svg.setViewBox(QRect(QPoint(0, 0), layout.size));
        svg.setResolution(dpi);
        if (!sets.empty()) svg.setTitle(sets.front().title);
        QPainter painter;
        if (!painter.begin(&svg)) return {};
        painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
        paintPicture(painter, sets, layout);
        // The generator writes its document when painting ends, so `bytes` is complete only after
        // this.
        painter.end();
        return bytes;
    }
    // A picture too large for memory is a null image, told as such.
    QImage image(layout.size, QImage::Format_RGB32);
    if (image.isNull()) return {};
    // An inch is 0.0254 m: 96 dots per inch become 3780 per metre.
    const int dotsPerMeter = qRound(dpi / 0.0254);
    image.setDotsPerMeterX(dotsPerMeter);
    image.setDotsPerMeterY(dotsPerMeter);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    paintPicture(painter, sets, layout);
    painter.end();
    // A failed save may leave part of a picture in the buffer, so `bytes` is not returned.
    if (!image.save(&buffer, "PNG")) return {};
    return bytes;
}

bool writePicture(const QString& path, const std::vector<PictureSet>& sets, QString& error) {
    // The whole picture is made in memory first; if that fails, the file at `path` has not been
    // touched.
    const QByteArray bytes = pictureBytes(sets, pictureFormatFor(path));
    if (bytes.isEmpty()) {
        error = QStringLiteral("无法生成图片“%1”：图片太大，内存不足").arg(path);
        return false;
    }
    // The same writer as the record's: a full disk or a closed folder never leaves half a file.
    const SaveResult saved = writeRecordFile(QFile::encodeName(path).toStdString(),
                                             std::string_view(bytes.constData(), bytes.size()));
    if (!saved.ok) {
        // Both texts go in with one call, so a "%2" within the path is left as it is and not taken
        // for the reason's place.
        error = QStringLiteral("无法保存图片“%1”：%2").arg(path, qs(saved.error));
        return false;
    }
    return true;
}

}  // namespace monitor
