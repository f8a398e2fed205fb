/*
 * Shows the chart's lines as a sortable table and keeps which of them are hidden. Rows come in
 * through showRows, which hands them to the model's setRows; there they are sorted, set against
 * the rows on show, and told to the view as a reset, as single changed cells or as a new layout. A
 * tick takes the other way, through setData and setLineHidden to visibilityChanged, which the view
 * passes on. Hidden flags go by line index and not by row, so sorting leaves them alone.
 */
#include "gui/chart_line_list.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QPainter>
#include <QPixmap>
#include <algorithm>
#include <array>
#include <string_view>

namespace monitor {
namespace {

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

constexpr int kColumns = int(kLineColumnCount);

// Clamps, so that a section out of range, such as -1, becomes the first or last column instead of
// a value the enum does not have.
LineColumn columnOf(int section) {
    return static_cast<LineColumn>(std::clamp(section, 0, kColumns - 1));
}

// These columns are aligned right, so that figures of different lengths can be compared down the
// column.
bool isFigure(LineColumn column) {
    return column != LineColumn::Line && column != LineColumn::Metric &&
           column != LineColumn::Verdict;
}

// Whether a cell shows the same in two rows of one line: its figure compared, not its text,
// which a row of a live chart would format a dozen times over.
bool sameCell(const LineRow& a, const LineRow& b, LineColumn column) {
    switch (column) {
        case LineColumn::Line:
            return a.label == b.label;
        case LineColumn::Metric:
            return a.metric == b.metric;
        case LineColumn::First:
            return a.first == b.first;
        case LineColumn::Min:
            return a.min == b.min;
        case LineColumn::Max:
            return a.max == b.max;
        case LineColumn::Last:
            return a.last == b.last;
        case LineColumn::Slope:
            return a.slopePerHour == b.slopePerHour;
        case LineColumn::Verdict:
            return a.verdict == b.verdict;
    }
    // Reached only by a value that has no case above; the cell then counts as changed and is
    // painted again.
    return false;
}

}  // namespace

QPen linePen(std::size_t line, qreal width) {
    const LineStyle style = lineStyle(line);
    QPen pen(QColor::fromRgb(QRgb(style.rgb)), width);
    pen.setStyle(style.dash == LineDash::Dash  ? Qt::DashLine
                 : style.dash == LineDash::Dot ? Qt::DotLine
                                               : Qt::SolidLine);
    // Its width in pixels whatever the scale, which the painter draws fastest.
    pen.setCosmetic(true);
    return pen;
}

LineListModel::LineListModel(QObject* parent) : QAbstractTableModel(parent) {}

int LineListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

int LineListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

const QIcon& LineListModel::swatch(std::size_t line) const {
    QIcon& icon = swatches_[line % swatches_.size()];
    if (icon.isNull()) {
        // Wide enough for a dash and its gap to show.
        QPixmap pixmap(28, 12);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen = linePen(line, 2);
        // The default square cap would lengthen the dashes at both ends and eat into the gaps.
        pen.setCapStyle(Qt::FlatCap);
        painter.setPen(pen);
        painter.drawLine(QPointF(1, 6), QPointF(27, 6));
        painter.end();
        icon = QIcon(pixmap);
    }
    return icon;
}

QVariant LineListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const LineRow& row = rows_[std::size_t(index.row())];
    const LineColumn column = columnOf(index.column());
    switch (role) {
        case Qt::DisplayRole:
            return qs(row.text(column));
        case Qt::ToolTipRole:
            // The same text in whatever column the pointer rests, so that a row scrolled sideways
            // still tells its line.
            return qs(row.label + " " + row.text(LineColumn::Metric));
        case Qt::DecorationRole:
            return column == LineColumn::Line ? QVariant(swatch(row.line)) : QVariant();
        case Qt::CheckStateRole:
            if (column != LineColumn::Line) return {};
            // hidden_ grows only as far as the highest line set so far; a line beyond its end
            // counts as shown.
            return row.line < hidden_.size() && hidden_[row.line] ? Qt::Unchecked : Qt::Checked;
        case Qt::TextAlignmentRole:
            return isFigure(column) ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
        default:
            return {};
    }
}

QVariant LineListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    return qs(lineColumnTitle(columnOf(section)));
}

Qt::ItemFlags LineListModel::flags(const QModelIndex& index) const {
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && columnOf(index.column()) == LineColumn::Line)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

bool LineListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (role != Qt::CheckStateRole || !index.isValid() || index.row() >= int(rows_.size()) ||
        columnOf(index.column()) != LineColumn::Line)
        return false;
    const bool hide = value.value<Qt::CheckState>() == Qt::Unchecked;
    setLineHidden(rows_[std::size_t(index.row())].line, hide);
    return true;
}

void LineListModel::setLineHidden(std::size_t line, bool hide) {
    if (line >= hidden_.size()) hidden_.resize(line + 1, false);
    // Nothing is signalled when the state stays, so a listener that sets it again does not start a
    // loop.
    if (hidden_[line] == hide) return;
    hidden_[line] = hide;
    // A line without a row keeps its state too, and visibilityChanged goes out for it; only the
    // cell's signal is left out.
    if (const int row = rowOf(line); row >= 0)
        emit dataChanged(index(row, 0), index(row, 0), {Qt::CheckStateRole});
    emit visibilityChanged();
}

std::vector<std::size_t> LineListModel::hiddenLines() const {
    std::vector<std::size_t> lines;
    for (std::size_t i = 0; i < hidden_.size(); ++i)
        if (hidden_[i]) lines.push_back(i);
    return lines;
}

// Throws std::out_of_range for a row not in the list; -1 becomes a huge index and throws as well.
std::size_t LineListModel::lineAt(int row) const {
    return rows_.at(std::size_t(row)).line;
}

int LineListModel::rowOf(std::size_t line) const {
    for (std::size_t r = 0; r < rows_.size(); ++r)
        if (rows_[r].line == line) return int(r);
    return -1;
}

void LineListModel::sort(int column, Qt::SortOrder order) {
    order_ = {columnOf(column), order == Qt::DescendingOrder};
    // Works on a copy, since setRows needs the old rows to compare with. Back in the lines' order
    // first, as setRows takes them, so that the result does not hang on the sort before.
    std::vector<LineRow> rows = rows_;
    std::sort(rows.begin(), rows.end(),
              [](const LineRow& a, const LineRow& b) { return a.line < b.line; });
    setRows(std::move(rows), false);
}

void LineListModel::setRows(std::vector<LineRow> rows, bool anew) {
    sortRows(rows, order_);
    // With fewer rows some old row has no new place to move to, so the view starts over and loses
    // its selection; the hidden flags go only with a new chart, where an index means another line.
    if (anew || rows.size() < rows_.size()) {
        beginResetModel();
        rows_ = std::move(rows);
        if (anew) hidden_.clear();
        endResetModel();
        return;
    }
    // The same lines in the same order (a live row, most of the time): only the cells whose
    // text changed are told of, each on its own, so that the view paints those cells alone.
    if (rows.size() == rows_.size() &&
        std::equal(rows.begin(), rows.end(), rows_.begin(),
                   [](const LineRow& a, const LineRow& b) { return a.line == b.line; })) {
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::array<bool, kColumns> differs{};
            bool any = false;
            for (int c = 0; c < kColumns; ++c) {
                differs[std::size_t(c)] = !sameCell(rows[r], rows_[r], columnOf(c));
                any = any || differs[std::size_t(c)];
            }
            // Stored after the comparison, which needs the old row, and before the signals, since
            // a view answers them by reading data().
            rows_[r] = std::move(rows[r]);
            if (!any) continue;
            for (int c = 0; c < kColumns; ++c)
                if (differs[std::size_t(c)])
                    emit dataChanged(index(int(r), c), index(int(r), c), {Qt::DisplayRole});
        }
        return;
    }
    // The same lines and perhaps new ones: rows move, so that what is selected stays selected.
    if (rows.size() > rows_.size()) {
        beginInsertRows({}, int(rows_.size()), int(rows.size()) - 1);
        for (const LineRow& row : rows)
            if (row.line >= rows_.size()) rows_.push_back(row);
        endInsertRows();
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    std::size_t lines = 0;
    for (const LineRow& row : rows) lines = std::max(lines, row.line + 1);
    std::vector<int> rowOfLine(lines, 0);
    for (std::size_t r = 0; r < rows.size(); ++r) rowOfLine[rows[r].line] = int(r);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    after.reserve(before.size());
    // From the old row to its line, and from the line to its new row; this has to be done before
    // rows_ is replaced.
    for (const QModelIndex& at : before)
        after.append(index(rowOfLine[rows_[std::size_t(at.row())].line], at.column()));
    rows_ = std::move(rows);
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    // The layout signals tell only of moved rows; the figures may have changed with them.
    if (!rows_.empty()) emit dataChanged(index(0, 0), index(int(rows_.size()) - 1, kColumns - 1));
}

ChartLineList::ChartLineList(QWidget* parent)
    : QTableView(parent), model_(new LineListModel(this)) {
    setObjectName(QStringLiteral("lineList"));
    setModel(model_);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setWordWrap(false);
    setAlternatingRowColors(true);
    setShowGrid(false);
    // Hundreds of rows scroll as one list: every row is as high as a line of text.
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsClickable(true);
    // The slope and the verdict right after the name, where the list's usual width shows them;
    // the figures follow, to be scrolled to.
    horizontalHeader()->moveSection(int(LineColumn::Slope), int(LineColumn::First));
    // moveSection goes by places on screen. Moving the slope to the left leaves the places right
    // of its old one as they were, so the verdict is still found at its own number.
    horizontalHeader()->moveSection(int(LineColumn::Verdict), int(LineColumn::First) + 1);
    // The worst grower first, until a heading is clicked.
    horizontalHeader()->setSortIndicator(int(LineColumn::Slope), Qt::DescendingOrder);
    // Enabling sorting sorts at once by the indicator, so the indicator has to be set before. The
    // model's order_ gets its first value from the view here.
    setSortingEnabled(true);
    connect(model_, &LineListModel::visibilityChanged, this, &ChartLineList::visibilityChanged);
    // After setModel, which gives the view a new selection model; a connection made earlier would
    // be to the old one.
    connect(selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                if (current.isValid()) emit lineChosen(model_->lineAt(current.row()));
            });
}

void ChartLineList::showRows(std::vector<LineRow> rows, bool anew) {
    if (anew || model_->rowCount() == 0) sizedForVerdicts_ = false;
    // Asked before setRows, after which the list is no longer empty; the verdicts too are looked
    // for before the rows are moved away. Rows that come without verdicts are fitted once, once
    // more when the first verdict arrives, and then not again until the list is new or empty.
    const bool first = anew || model_->rowCount() == 0;
    const bool verdicts = std::any_of(rows.begin(), rows.end(),
                                      [](const LineRow& row) { return row.verdict.has_value(); });
    model_->setRows(std::move(rows), anew);
    // Widths follow the texts when the list is new and when its verdicts first come, then stay
    // where the user put them.
    if (first || (verdicts && !sizedForVerdicts_)) resizeColumnsToContents();
    sizedForVerdicts_ = sizedForVerdicts_ || verdicts;
}

QSize ChartLineList::sizeHint() const {
    return {fontMetrics().horizontalAdvance(QLatin1Char('M')) * 30,
            QTableView::sizeHint().height()};
}

}  // namespace monitor
