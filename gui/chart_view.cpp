#include "gui/chart_view.h"

#include <QFontMetricsF>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QRubberBand>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <string_view>

namespace monitor {
namespace {

// The room the plot leaves around what it labels: the face prints into it.
constexpr double kGap = 4;     // between a label and what it labels
constexpr double kMargin = 6;  // around everything
// The read-out's box: beside the cursor, its rows as high as a line of text.
constexpr double kBoxOffset = 12;
constexpr double kBoxPad = 6;
constexpr double kSwatch = 10;
// A hover names the line under the pointer when the pointer is this near it.
constexpr double kHoverReach = 8;

const QColor kBackground(Qt::white);
const QColor kFrame(0xa0, 0xa0, 0xa0);
const QColor kGrid(0xe2, 0xe2, 0xe2);
const QColor kMinorGrid(0xf2, 0xf2, 0xf2);
const QColor kText(0x20, 0x20, 0x20);
const QColor kAxisTitle(0x40, 0x40, 0x40);
const QColor kCursor(0x50, 0x50, 0x50);
const QColor kBoxFrame(0x90, 0x90, 0x90);

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QRectF rectOf(const PlotRect& r) {
    return {r.left, r.top, r.width, r.height};
}

Qt::PenStyle penStyle(LineDash dash) {
    switch (dash) {
        case LineDash::Dash:
            return Qt::DashLine;
        case LineDash::Dot:
            return Qt::DotLine;
        case LineDash::Solid:
            break;
    }
    return Qt::SolidLine;
}

bool sameLabels(const std::vector<PlotLabel>& a, const std::vector<PlotLabel>& b) {
    return std::equal(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const PlotLabel& x, const PlotLabel& y) { return x.at == y.at && x.text == y.text; });
}

bool sameRect(const PlotRect& a, const PlotRect& b) {
    return a.left == b.left && a.top == b.top && a.width == b.width && a.height == b.height;
}

// Whether two scenes differ in no more than their lines' points: the same panels, axes, labels,
// title, and the same lines drawn in the same look.
bool sameFrame(const PlotScene& a, const PlotScene& b) {
    if (a.width != b.width || a.height != b.height || a.title != b.title ||
        !sameRect(a.titleRect, b.titleRect) || a.first != b.first || a.last != b.last ||
        a.dense != b.dense || a.timeTitle != b.timeTitle ||
        !sameLabels(a.timeLabels, b.timeLabels) || a.panels.size() != b.panels.size() ||
        a.strokes.size() != b.strokes.size())
        return false;
    for (std::size_t p = 0; p < a.panels.size(); ++p) {
        const PlotPanel& x = a.panels[p];
        const PlotPanel& y = b.panels[p];
        if (x.kind != y.kind || !sameRect(x.plot, y.plot) || x.axisTitle != y.axisTitle ||
            x.min != y.min || x.max != y.max || x.log != y.log || x.timeLabels != y.timeLabels ||
            x.minorGrid != y.minorGrid || !sameLabels(x.valueLabels, y.valueLabels))
            return false;
    }
    for (std::size_t p = 0; p < a.strokes.size(); ++p) {
        if (a.strokes[p].size() != b.strokes[p].size()) return false;
        for (std::size_t k = 0; k < a.strokes[p].size(); ++k) {
            const PlotStroke& x = a.strokes[p][k];
            const PlotStroke& y = b.strokes[p][k];
            if (x.line != y.line || !(x.style == y.style) || x.width != y.width) return false;
        }
    }
    return true;
}

// How far a stroke's pixels reach past its points: half its width, and the smoothing.
constexpr double kStrokeReach = 3;

QRectF strokeClip(const PlotRect& plot) {
    return rectOf(plot).adjusted(0, -1, 1, 1);
}

PlotPanelKind kindOf(ChartView::Panel panel) {
    return panel == ChartView::MemoryPanel ? PlotPanelKind::Memory : PlotPanelKind::Threads;
}

}  // namespace

QPen ChartView::strokePen(const LineStyle& style, double width) {
    QPen pen(QColor::fromRgb(QRgb(style.rgb)), width);
    pen.setStyle(penStyle(style.dash));
    // Its width in pixels whatever the scale, which the painter draws fastest.
    pen.setCosmetic(true);
    return pen;
}

ChartView::ChartView(QWidget* parent, const ChartSource& source)
    : QWidget(parent), source_(source), plot_(source) {
    setObjectName(QStringLiteral("chartView"));
    setFocusPolicy(Qt::StrongFocus);
    setMouseTracking(true);
    // Every pixel is painted: nothing of the parent shows through.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(200, 160);
    band_ = new QRubberBand(QRubberBand::Rectangle, this);
    band_->hide();
}

PlotText ChartView::plotText() const {
    PlotText text;
    const QFontMetricsF metrics(font());
    text.height = std::ceil(metrics.height());
    // The same labels are measured at every layout: each is measured once for the font.
    // Axes that range over a long recording's values do not grow it without end.
    constexpr std::size_t kMostMeasured = 1024;
    if (font() != measuredFont_ || textWidths_.size() > kMostMeasured) {
        measuredFont_ = font();
        textWidths_.clear();
    }
    text.width = [this, metrics](std::string_view utf8) {
        const auto [at, added] = textWidths_.try_emplace(std::string(utf8), 0.0);
        if (added) at->second = metrics.horizontalAdvance(qs(utf8));
        return at->second;
    };
    return text;
}

const PlotScene& ChartView::sceneFor(double width, double height) {
    return plot_.layout(width, height, plotText());
}

const PlotScene& ChartView::scene() {
    return sceneFor(width(), height());
}

bool ChartView::panelShown(Panel panel) const {
    return plot_.panelShown(kindOf(panel));
}

std::optional<std::size_t> ChartView::panelIndex(Panel panel) {
    const PlotScene& laid = scene();
    for (std::size_t p = 0; p < laid.panels.size(); ++p)
        if (laid.panels[p].kind == kindOf(panel)) return p;
    return std::nullopt;
}

QString ChartView::title() const {
    return qs(plot_.title());
}

void ChartView::changed() {
    plot_.invalidate();
    update();
}

void ChartView::rebuild() {
    plot_.highlight(std::nullopt);
    plot_.hideReadOut();
    plot_.linesReplaced();
    changed();
}

void ChartView::addNew() {
    // A view not shown lays nothing out until it is. Shown, it lays the row out now and paints
    // only where the lines grew: the axis of a live chart stays put while rows come.
    if (!isVisible()) return;
    const QRectF changedRect = refresh(scene());
    lastRowUpdate_ = changedRect.toAlignedRect() & rect();
    if (!lastRowUpdate_.isEmpty()) update(lastRowUpdate_);
}

void ChartView::restyle() {
    // Verdicts are not drawn in the plot: only the lines a filter of growth shows, and the title
    // that says why none is, change with them.
    std::string title = plot_.title();
    std::vector<std::size_t> lines = plot_.shownLines();
    if (title == styledTitle_ && lines == styledLines_) return;
    styledTitle_ = std::move(title);
    styledLines_ = std::move(lines);
    changed();
}

void ChartView::refilter() {
    plot_.hideReadOut();
    changed();
}

void ChartView::zoomTo(double first, double last) {
    plot_.zoomTo(first, last);
    update();
}

void ChartView::zoomBy(double factor, double around) {
    plot_.zoomBy(factor, around);
    update();
}

void ChartView::panBy(double seconds) {
    plot_.panBy(seconds);
    update();
}

void ChartView::seeAll() {
    plot_.seeAll();
    update();
}

void ChartView::setRecent(std::optional<double> seconds) {
    plot_.setRecent(seconds);
    update();
}

void ChartView::setFromZero(bool fromZero) {
    plot_.setFromZero(fromZero);
    update();
}

void ChartView::setLogScale(bool logScale) {
    plot_.setLogScale(logScale);
    update();
}

void ChartView::setClockTime(bool clockTime) {
    plot_.setClockTime(clockTime);
    update();
}

double ChartView::timeAt(QPoint point) {
    return scene().timeAt(point.x());
}

QStringList ChartView::timeLabels() {
    QStringList labels;
    for (const PlotLabel& label : scene().timeLabels) labels << qs(label.text);
    return labels;
}

void ChartView::showReadOut(QPoint point) {
    scene();
    plot_.pointAt(point.x(), point.y());
    update();
}

void ChartView::hideReadOut() {
    if (!plot_.readOut()) return;
    plot_.hideReadOut();
    update();
}

std::size_t ChartView::readOutRows() const {
    // As many rows as the view has room for; the rest are counted.
    const double line = std::max(QFontMetricsF(font()).height(), 1.0);
    return std::size_t(std::max(3, int((height() - 40) / line) - 2));
}

PlotReadOutBox ChartView::readOutBox() const {
    return plot_.readOutBox(readOutRows());
}

void ChartView::highlight(std::optional<std::size_t> line) {
    if (plot_.highlighted() == line) return;
    plot_.highlight(line);
    update();
}

QStringList ChartView::lineNames() const {
    QStringList names;
    const ChartLines* lines = source_.lines();
    if (!lines) return names;
    const std::size_t count = std::min(lines->lines().size(), ChartSource::kMostLines);
    for (std::size_t i = 0; i < count; ++i)
        names << qs(legendName(lines->lines()[i], source_.trendOf(i)));
    return names;
}

QString ChartView::pointText(std::size_t line, double seconds) const {
    return qs(plot_.pointText(line, seconds));
}

QString ChartView::timeText(double seconds) const {
    return qs(plot_.timeText(seconds));
}

void ChartView::render(QPainter* painter, const QRectF& target) {
    // The picture's panels are the view's, at the picture's size; the read-out is the pointer's
    // and stays out of it.
    const PlotScene& laid = sceneFor(target.width(), target.height());
    painter->save();
    painter->translate(target.topLeft());
    paintFrame(*painter, laid);
    for (std::size_t p = 0; p < laid.panels.size(); ++p) paintStrokes(*painter, laid, p);
    painter->restore();
    // The view is laid out for its own size again at its next paint.
    update();
}

void ChartView::paintEvent(QPaintEvent* event) {
    ++paints_;
    const PlotScene& laid = scene();
    const QRectF changedRect = refresh(laid);
    QPainter painter(this);
    const QRect asked = event->rect();
    const qreal ratio = picture_.devicePixelRatio();
    painter.drawImage(QRectF(asked), picture_,
                      QRectF(asked.x() * ratio, asked.y() * ratio, asked.width() * ratio,
                             asked.height() * ratio));
    paintReadOut(painter, laid);
    // The scene changed where this paint was not asked to reach (laid out here for the first
    // time since a change): the rest follows.
    if (!changedRect.isEmpty() && !event->region().contains(changedRect.toAlignedRect()))
        update(changedRect.toAlignedRect());
}

void ChartView::repaintAll(const PlotScene& laid) {
    const qreal ratio = devicePixelRatioF();
    const QSize size(std::max(1, int(std::ceil(laid.width * ratio))),
                     std::max(1, int(std::ceil(laid.height * ratio))));
    if (frame_.size() != size) {
        frame_ = QImage(size, QImage::Format_RGB32);
        picture_ = QImage(size, QImage::Format_RGB32);
    }
    frame_.setDevicePixelRatio(ratio);
    picture_.setDevicePixelRatio(ratio);
    {
        QPainter painter(&frame_);
        paintFrame(painter, laid);
    }
    // Into the picture's own pixels: a copy of a frame a megabyte large at every step of the
    // axis would leave the heap to grow, as freed blocks that large raise what malloc keeps.
    QPainter painter(&picture_);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), frame_);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    for (std::size_t p = 0; p < laid.panels.size(); ++p) paintStrokes(painter, laid, p);
}

QRectF ChartView::refresh(const PlotScene& laid) {
    // What is kept of the scene painted: all but the lines' points, of which the count and the
    // last one's x, which is all that tells where a line's old end was.
    const auto keepEnds = [this](const PlotScene& scene) {
        paintedEnds_.clear();
        for (const std::vector<PlotStroke>& strokes : scene.strokes)
            for (const PlotStroke& stroke : strokes)
                paintedEnds_.push_back(
                    {stroke.points.size(), stroke.points.empty() ? 0.0 : stroke.points.back().x});
    };
    const auto keep = [this, &keepEnds](const PlotScene& scene) {
        painted_ = PlotScene();
        painted_.width = scene.width;
        painted_.height = scene.height;
        painted_.title = scene.title;
        painted_.titleRect = scene.titleRect;
        painted_.panels = scene.panels;
        painted_.timeLabels = scene.timeLabels;
        painted_.timeTitle = scene.timeTitle;
        painted_.first = scene.first;
        painted_.last = scene.last;
        painted_.dense = scene.dense;
        painted_.strokes.resize(scene.strokes.size());
        for (std::size_t p = 0; p < scene.strokes.size(); ++p) {
            painted_.strokes[p].clear();
            for (const PlotStroke& stroke : scene.strokes[p]) {
                PlotStroke kept;
                kept.line = stroke.line;
                kept.style = stroke.style;
                kept.width = stroke.width;
                painted_.strokes[p].push_back(kept);
            }
        }
        keepEnds(scene);
        paintedValid_ = true;
    };
    const std::uint64_t count = plot_.layoutCount();
    if (paintedValid_ && count == paintedLayout_ && &laid == &plot_.scene()) return {};
    // Only the layout right after the one painted tells which points are as they were.
    const bool next = count == paintedLayout_ + 1 && &laid == &plot_.scene();
    paintedLayout_ = count;
    if (!paintedValid_ || !next || !sameFrame(laid, painted_)) {
        repaintAll(laid);
        keep(laid);
        return QRectF(0, 0, laid.width, laid.height);
    }
    // The same frame: only the lines' ends differ. Per panel, the span of x from the last point
    // that stayed to the last one drawn, then or now.
    QRectF changedRect;
    QPainter painter;
    std::size_t end = 0;
    for (std::size_t p = 0; p < laid.strokes.size(); ++p) {
        double from = 1e300;
        double to = -1e300;
        for (const PlotStroke& stroke : laid.strokes[p]) {
            const auto [count, lastX] = paintedEnds_[end++];
            const std::vector<PlotPoint>& now = stroke.points;
            const std::size_t same = std::min(stroke.unchanged, count);
            if (same == now.size() && same == count) continue;
            if (same > 0) {
                from = std::min(from, double(now[same - 1].x));
            } else {
                from = std::min(from, now.empty() ? lastX : double(now.front().x));
                if (count > 0) from = std::min(from, laid.panels[p].plot.left);
            }
            if (!now.empty()) to = std::max(to, double(now.back().x));
            if (count > 0) to = std::max(to, lastX);
        }
        if (from > to) continue;
        const QRectF clip = strokeClip(laid.panels[p].plot);
        const QRectF dirty =
            QRectF(QPointF(std::floor(from - kStrokeReach), clip.top() - kStrokeReach),
                   QPointF(std::ceil(to + kStrokeReach), clip.bottom() + kStrokeReach)) &
            clip.adjusted(-kStrokeReach, -kStrokeReach, kStrokeReach, kStrokeReach);
        // One painter for every panel: beginning one costs as much as a line's end.
        if (!painter.isActive()) painter.begin(&picture_);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        const qreal ratio = frame_.devicePixelRatio();
        painter.drawImage(dirty, frame_,
                          QRectF(dirty.x() * ratio, dirty.y() * ratio, dirty.width() * ratio,
                                 dirty.height() * ratio));
        painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
        paintStrokes(painter, laid, p, dirty);
        changedRect |= dirty;
    }
    if (painter.isActive()) painter.end();
    // The frame is as kept: only the ends moved.
    keepEnds(laid);
    return changedRect;
}

void ChartView::paintFrame(QPainter& painter, const PlotScene& laid) const {
    const QFont plain = font();
    const QFontMetricsF metrics(plain);
    const double line = std::ceil(metrics.height());
    painter.fillRect(QRectF(0, 0, laid.width, laid.height), kBackground);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setFont(plain);

    painter.setPen(kText);
    for (std::size_t k = 0; k < laid.title.size(); ++k)
        painter.drawText(QRectF(laid.titleRect.left, laid.titleRect.top + double(k) * line,
                                laid.titleRect.width, line),
                         Qt::AlignLeft | Qt::AlignVCenter, qs(laid.title[k]));

    for (std::size_t p = 0; p < laid.panels.size(); ++p) {
        const PlotPanel& panel = laid.panels[p];
        const QRectF plot = rectOf(panel.plot);
        painter.setPen(kMinorGrid);
        for (double y : panel.minorGrid)
            painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(kGrid);
        for (const PlotLabel& label : panel.valueLabels)
            painter.drawLine(QPointF(plot.left(), label.at), QPointF(plot.right(), label.at));
        for (const PlotLabel& label : laid.timeLabels)
            painter.drawLine(QPointF(label.at, plot.top()), QPointF(label.at, plot.bottom()));
        painter.setPen(kFrame);
        painter.drawRect(plot);

        // The values left of the plot, each beside its grid line.
        painter.setPen(kText);
        const double labelRight = plot.left() - kGap;
        for (const PlotLabel& label : panel.valueLabels)
            painter.drawText(QRectF(0, label.at - line / 2, labelRight, line),
                             Qt::AlignRight | Qt::AlignVCenter, qs(label.text));
        // The axis's title reads upward, at the left edge, along the middle of the plot.
        painter.save();
        painter.setPen(kAxisTitle);
        painter.translate(kMargin, plot.center().y());
        painter.rotate(-90);
        painter.drawText(QRectF(-plot.height() / 2 - 40, 0, plot.height() + 80, line),
                         Qt::AlignHCenter | Qt::AlignTop, qs(panel.axisTitle));
        painter.restore();

        if (panel.timeLabels) {
            painter.setPen(kText);
            const double top = plot.bottom() + kGap;
            for (const PlotLabel& label : laid.timeLabels) {
                const QString text = qs(label.text);
                const double width = std::ceil(metrics.horizontalAdvance(text)) + 2;
                const double left =
                    std::clamp(label.at - width / 2, 0.0, std::max(laid.width - width, 0.0));
                painter.drawText(QRectF(left, top, width, line), Qt::AlignCenter, text);
            }
            painter.setPen(kAxisTitle);
            painter.drawText(QRectF(plot.left(), top + line, plot.width(), line),
                             Qt::AlignHCenter | Qt::AlignVCenter, qs(laid.timeTitle));
        }
    }
}

void ChartView::paintStrokes(QPainter& painter, const PlotScene& laid, std::size_t p,
                             const QRectF& within) const {
    if (p >= laid.strokes.size()) return;
    // Within their plot; smoothed unless there are so many points that it would cost more than
    // it shows.
    painter.save();
    QRectF clip = strokeClip(laid.panels[p].plot);
    if (!within.isEmpty()) clip &= within;
    painter.setClipRect(clip);
    painter.setRenderHint(QPainter::Antialiasing, !laid.dense);
    QList<QPointF> points;
    for (const PlotStroke& stroke : laid.strokes[p]) {
        if (stroke.points.empty()) continue;
        // Of a part, the points inside it and one beyond each edge, so that the line runs on.
        std::size_t from = 0;
        std::size_t to = stroke.points.size();
        if (!within.isEmpty()) {
            const auto x = [](const PlotPoint& point, double at) { return point.x < at; };
            from = std::size_t(
                std::lower_bound(stroke.points.begin(), stroke.points.end(), clip.left(), x) -
                stroke.points.begin());
            to = std::size_t(std::lower_bound(stroke.points.begin() + std::ptrdiff_t(from),
                                              stroke.points.end(), clip.right(), x) -
                             stroke.points.begin());
            from = from > 0 ? from - 1 : 0;
            to = std::min(to + 1, stroke.points.size());
        }
        QPen pen = strokePen(stroke.style, stroke.width);
        // A dashed line painted from a point on keeps the dashes it had there.
        if (from > 0 && stroke.style.dash != LineDash::Solid) {
            double length = 0;
            // A plain root, not hypot: a row's end of a long dashed line walks every point.
            for (std::size_t k = 1; k <= from; ++k) {
                const double dx = stroke.points[k].x - stroke.points[k - 1].x;
                const double dy = stroke.points[k].y - stroke.points[k - 1].y;
                length += std::sqrt(dx * dx + dy * dy);
            }
            pen.setDashOffset(length / std::max(stroke.width, 1.0));
        }
        painter.setPen(pen);
        points.resize(qsizetype(to - from));
        for (std::size_t k = from; k < to; ++k)
            points[qsizetype(k - from)] = QPointF(stroke.points[k].x, stroke.points[k].y);
        if (points.size() == 1) {
            painter.drawPoint(points.front());
        } else {
            painter.drawPolyline(points.constData(), int(points.size()));
        }
    }
    painter.restore();
}

void ChartView::paintReadOut(QPainter& painter, const PlotScene& laid) const {
    if (!laid.cursor) return;
    const PlotCursor& cursor = *laid.cursor;
    QPen dashed(kCursor, 1, Qt::DashLine);
    dashed.setCosmetic(true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setPen(dashed);
    painter.drawLine(QPointF(cursor.x, cursor.top), QPointF(cursor.x, cursor.bottom));

    const PlotReadOutBox box = readOutBox();
    if (box.heading.empty()) return;
    QFont bold = font();
    bold.setBold(true);
    const QFontMetricsF plainMetrics(font());
    const QFontMetricsF boldMetrics(bold);
    const double line = std::ceil(std::max(plainMetrics.height(), boldMetrics.height()));
    const double indent = kSwatch + kBoxPad;
    double width = boldMetrics.horizontalAdvance(qs(box.heading));
    for (const PlotReadOutRow& row : box.rows)
        width = std::max(
            width,
            indent + (row.bold ? boldMetrics : plainMetrics).horizontalAdvance(qs(row.text)));
    if (!box.more.empty()) width = std::max(width, plainMetrics.horizontalAdvance(qs(box.more)));
    const double rows = 1 + double(box.rows.size()) + (box.more.empty() ? 0 : 1);
    const QSizeF size(std::ceil(width) + 2 * kBoxPad + 2, rows * line + 2 * kBoxPad);
    // Right of the cursor, or left of it where the view ends first.
    double left = cursor.x + kBoxOffset;
    if (left + size.width() > laid.width)
        left = std::max(0.0, cursor.x - kBoxOffset - size.width());
    const QRectF frame(QPointF(std::floor(left) + 0.5, std::floor(cursor.top) + 0.5), size);
    // Opaque, so that the lines under it do not cross its text.
    painter.setPen(kBoxFrame);
    painter.setBrush(Qt::white);
    painter.drawRect(frame);
    painter.setBrush(Qt::NoBrush);

    double y = frame.top() + kBoxPad;
    const double x = frame.left() + kBoxPad;
    painter.setFont(bold);
    painter.setPen(kText);
    painter.drawText(QRectF(x, y, size.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                     qs(box.heading));
    y += line;
    for (const PlotReadOutRow& row : box.rows) {
        painter.fillRect(QRectF(x, y + (line - kSwatch) / 2, kSwatch, kSwatch),
                         QColor::fromRgb(QRgb(row.style.rgb)));
        painter.setFont(row.bold ? bold : font());
        painter.setPen(kText);
        painter.drawText(QRectF(x + indent, y, size.width(), line),
                         Qt::AlignLeft | Qt::AlignVCenter, qs(row.text));
        y += line;
    }
    if (!box.more.empty()) {
        painter.setFont(font());
        painter.drawText(QRectF(x, y, size.width(), line), Qt::AlignLeft | Qt::AlignVCenter,
                         qs(box.more));
    }
    painter.setFont(font());
}

void ChartView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The read-out was for the old size's pixels.
    plot_.hideReadOut();
    band_->hide();
    update();
}

void ChartView::wheelEvent(QWheelEvent* event) {
    const int steps = event->angleDelta().y() / 120;
    if (steps == 0) {
        event->ignore();
        return;
    }
    zoomBy(std::pow(0.8, steps), timeAt(event->position().toPoint()));
    event->accept();
}

void ChartView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton && event->button() != Qt::MiddleButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    dragFrom_ = event->position().toPoint();
    dragPans_ =
        event->button() == Qt::MiddleButton || (event->modifiers() & Qt::ShiftModifier) != 0;
    dragLastTime_ = timeAt(*dragFrom_);
    hideReadOut();
}

void ChartView::mouseMoveEvent(QMouseEvent* event) {
    const QPoint at = event->position().toPoint();
    if (!dragFrom_) {
        showReadOut(at);
        return;
    }
    if (dragPans_) {
        // The time under the pointer stays under it.
        panBy(dragLastTime_ - timeAt(at));
        dragLastTime_ = timeAt(at);
        return;
    }
    const PlotScene& laid = scene();
    if (laid.panels.empty()) return;
    const int top = int(laid.panels.front().plot.top);
    const int bottom = int(laid.panels.back().plot.bottom());
    band_->setGeometry(QRect(QPoint(std::min(dragFrom_->x(), at.x()), top),
                             QPoint(std::max(dragFrom_->x(), at.x()), bottom)));
    band_->show();
}

void ChartView::mouseReleaseEvent(QMouseEvent* event) {
    if (!dragFrom_) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    const QPoint at = event->position().toPoint();
    band_->hide();
    // A drag of a few pixels is a click, which zooms nothing.
    if (!dragPans_ && std::abs(at.x() - dragFrom_->x()) > 4) zoomTo(timeAt(*dragFrom_), timeAt(at));
    dragFrom_.reset();
}

void ChartView::mouseDoubleClickEvent(QMouseEvent*) {
    dragFrom_.reset();
    band_->hide();
    seeAll();
}

void ChartView::keyPressEvent(QKeyEvent* event) {
    std::optional<ChartPlot::Key> key;
    switch (event->key()) {
        case Qt::Key_Plus:
        case Qt::Key_Equal:
            key = ChartPlot::Key::ZoomIn;
            break;
        case Qt::Key_Minus:
            key = ChartPlot::Key::ZoomOut;
            break;
        case Qt::Key_Left:
            key = ChartPlot::Key::Left;
            break;
        case Qt::Key_Right:
            key = ChartPlot::Key::Right;
            break;
        case Qt::Key_Home:
        case Qt::Key_0:
            key = ChartPlot::Key::Home;
            break;
        default:
            QWidget::keyPressEvent(event);
            return;
    }
    plot_.press(*key);
    update();
}

void ChartView::leaveEvent(QEvent* event) {
    hideReadOut();
    QWidget::leaveEvent(event);
}

bool ChartView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip) return QWidget::event(event);
    // The line under the pointer, when the pointer is on it: its sample nearest in time.
    const auto* help = static_cast<QHelpEvent*>(event);
    const QPoint at = help->pos();
    const PlotScene& laid = scene();
    const std::optional<std::size_t> panel = laid.panelAt(at.x(), at.y());
    const ChartLines* lines = source_.lines();
    if (panel && lines && plot_.pointAt(at.x(), at.y()) && plot_.underPointer()) {
        const std::size_t line = *plot_.underPointer();
        const double seconds = plot_.readOut()->seconds;
        for (const ReadOutEntry& entry : plot_.readOut()->entries) {
            if (entry.line != line) continue;
            if (std::abs(laid.panels[*panel].yOf(entry.value) - at.y()) <= kHoverReach) {
                QToolTip::showText(help->globalPos(), pointText(line, seconds), this);
                return true;
            }
        }
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

}  // namespace monitor
