#include "ui/save_dialog.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QPixmapCache>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTreeView>
#include <algorithm>

#include "app/freed_memory.h"

namespace ui {
namespace {

// Qt's Chinese texts have no word for a folder, so the type column said "Folder", and a file's
// type is a MIME comment in the language of the locale; the interface is Chinese in any locale.
class ChineseFileTypes : public QFileIconProvider {
  public:
    QString type(const QFileInfo& info) const override {
        if (info.isDir()) return QStringLiteral("文件夹");
        if (info.suffix().isEmpty()) return QStringLiteral("文件");
        return QStringLiteral("%1 文件").arg(info.suffix().toUpper());
    }
};

// The dialog's list columns: name, size, type, date modified.
constexpr int kFirstDetailColumn = 1;
constexpr int kDateColumn = 3;

// The width of `text` as an item of `view` shows it, its margins included.
int itemWidth(const QAbstractItemView& view, const QString& text) {
    QStyleOptionViewItem option;
    option.initFrom(&view);
    option.font = view.font();
    option.fontMetrics = view.fontMetrics();
    option.features = QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return view.style()->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), &view).width();
}

// The value of `count` steps from `first` whose text, as `write` gives it, is the widest.
template <typename Value, typename Step, typename Write>
Value widest(Value first, int count, Step step, Write write, const QFontMetrics& metrics) {
    Value best = first;
    int bestWidth = -1;
    Value v = first;
    for (int i = 0; i < count; ++i, v = step(v)) {
        const int width = metrics.horizontalAdvance(write(v));
        if (width > bestWidth) {
            bestWidth = width;
            best = v;
        }
    }
    return best;
}

// Resizes the dialog to what its layout now needs, where a column grew past it: a dialog that
// has been shown keeps its size otherwise.
void growToLayout(QWidget* window) {
    const int need = window->minimumSizeHint().width();
    if (window->width() < need) window->resize(need, window->height());
}

}  // namespace

void fitFileDialog(QFileDialog& dialog) {
    // The dialog keeps a pointer only; the provider lives as long as the dialog.
    auto* types = new ChineseFileTypes;
    dialog.setIconProvider(types);
    QObject::connect(&dialog, &QObject::destroyed, [types] { delete types; });

    if (auto* list = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        // The list fills as the folder is read, so the columns follow what is shown (the date
        // of a Chinese locale, "2026/12/25 00:38", is wider than Qt's column), and the list is
        // kept as wide as all its columns, which widens the dialog.
        QHeaderView* header = list->header();
        for (int c = kFirstDetailColumn; c < header->count(); ++c)
            header->setSectionResizeMode(c, QHeaderView::ResizeToContents);
        // The date is as wide as any date can be, not as the dates of this folder: a column fitted
        // to them cut a later folder's, and its width changed with the clock.
        if (header->count() > kDateColumn) {
            header->setSectionResizeMode(kDateColumn, QHeaderView::Fixed);
            header->resizeSection(kDateColumn,
                                  std::max(anyDateWidth(*list, QLocale::system()),
                                           header->sectionSizeHint(kDateColumn)));
        }
        // The name column keeps the width Qt gives it; widening it by hand does not widen the
        // dialog.
        const int names = header->sectionSize(0);
        const auto fit = [list, header, names] {
            int details = 0;
            for (int c = kFirstDetailColumn; c < header->count(); ++c)
                details += header->sectionSize(c);
            list->setMinimumWidth(names + details + 2 * list->frameWidth() +
                                  list->verticalScrollBar()->sizeHint().width());
            growToLayout(list->window());
        };
        // A column fitted to its contents changes without sectionResized.
        QObject::connect(header, &QHeaderView::sectionResized, list, fit);
        QObject::connect(header, &QHeaderView::geometriesChanged, list, fit);
    }
    if (auto* sideBar = dialog.findChild<QListView*>(QStringLiteral("sidebar"))) {
        // Qt gives the side bar a fixed share, which cuts a long user folder's name.
        sideBar->setMinimumWidth(sideBar->sizeHintForColumn(0) + 2 * sideBar->frameWidth() +
                                 sideBar->verticalScrollBar()->sizeHint().width());
    }
}

int anyDateWidth(const QAbstractItemView& view, const QLocale& locale) {
    const QFontMetrics metrics = view.fontMetrics();
    const auto write = [&locale](const QDateTime& t) {
        return locale.toString(t, QLocale::ShortFormat);
    };
    // Each part is written apart from the others (digits, or a month's or a day's name), so the
    // widest of each, found with the others held, make the widest whole.
    const QTime noon(12, 0);
    const int year = widest(
        1970, 130, [](int y) { return y + 1; },
        [&](int y) { return write(QDateTime(QDate(y, 1, 1), noon)); }, metrics);
    const QDate day = widest(
        QDate(year, 1, 1), QDate(year, 1, 1).daysInYear(), [](QDate d) { return d.addDays(1); },
        [&](QDate d) { return write(QDateTime(d, noon)); }, metrics);
    // Every minute of a day: the hour before noon and after it may be written otherwise.
    const QTime time = widest(
        QTime(0, 0), 24 * 60, [](QTime t) { return t.addSecs(60); },
        [&](QTime t) { return write(QDateTime(day, t)); }, metrics);
    return itemWidth(view, write(QDateTime(day, time)));
}

bool SaveDialog::showSave(QWidget* parent) {
    const bool accepted = runDialog(parent);
    // The dialog leaves its icons and the style's pictures of its controls in the pixmap cache,
    // and what it freed in the heap, some hundreds of KiB the window would hold through the whole
    // recording that follows; the window's own pictures are drawn again at its next paint.
    QPixmapCache::clear();
    app::returnFreedMemory();
    return accepted;
}

bool SaveDialog::runDialog(QWidget* parent) {
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setNameFilter(filter_);
    if (!fileName_.isEmpty()) {
        QFileInfo last(fileName_);
        dialog.setDirectory(last.absolutePath());
        dialog.selectFile(last.fileName());
    }
    fitFileDialog(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}

}  // namespace ui
