#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QPen>
#include <QTableView>
#include <array>
#include <cstddef>
#include <optional>
#include <vector>

#include "monitor/line_list.h"

namespace monitor {

// The rows of the list of lines: one per line, in the order the core sorts them, with a check
// box that shows or hides the line.
class LineListModel : public QAbstractTableModel {
    Q_OBJECT
  public:
    explicit LineListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    void sort(int column, Qt::SortOrder order) override;

    // Takes the rows of the lines shown, in the lines' order. Lines of the same chart (`anew`
    // unset) keep whether they are hidden and where a selection is; new ones start shown.
    void setRows(std::vector<LineRow> rows, bool anew);
    LineOrder order() const { return order_; }
    // The lines hidden from the list, ascending, as LineFilter wants them.
    std::vector<std::size_t> hiddenLines() const;
    void setLineHidden(std::size_t line, bool hidden);
    // The line a row shows, and the row a line is shown in (-1 for none).
    std::size_t lineAt(int row) const;
    int rowOf(std::size_t line) const;

  signals:
    // A line was hidden or shown from its check box.
    void visibilityChanged();

  private:
    const QIcon& swatch(std::size_t line) const;

    std::vector<LineRow> rows_;
    std::vector<bool> hidden_;  // per line index
    LineOrder order_;
    // One swatch per look: they come round after kLineColours * kLineDashes lines.
    mutable std::array<QIcon, kLineColours * kLineDashes> swatches_;
};

// The list of lines beside the chart's plot: which line is which, its figures and verdict,
// sortable by any column, a tick to show or hide each, a click to pick one out in the plot.
class ChartLineList : public QTableView {
    Q_OBJECT
  public:
    explicit ChartLineList(QWidget* parent = nullptr);

    LineListModel* lineModel() const { return model_; }
    // See LineListModel::setRows.
    void showRows(std::vector<LineRow> rows, bool anew);
    // Room for the line, its figures and part of the rest: the plot keeps most of the window,
    // and the list scrolls sideways to the others.
    QSize sizeHint() const override;

  signals:
    void visibilityChanged();
    // The line of the row chosen, by a click or the keys.
    void lineChosen(std::size_t line);

  private:
    LineListModel* model_;
    bool sizedForVerdicts_ = false;  // the columns were fitted to rows with their verdicts
};

// The pen's look of line `line`, as the plot and the list draw it.
QPen linePen(std::size_t line, qreal width);

}  // namespace monitor
