#include "ui/save_dialog.h"

#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHeaderView>
#include <QListView>
#include <QPixmapCache>
#include <QScrollBar>
#include <QTreeView>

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
        // The name column keeps the width Qt gives it; widening it by hand does not widen the
        // dialog.
        const int names = header->sectionSize(0);
        const auto fit = [list, header, names] {
            int details = 0;
            for (int c = kFirstDetailColumn; c < header->count(); ++c)
                details += header->sectionSize(c);
            list->setMinimumWidth(names + details + 2 * list->frameWidth() +
                                  list->verticalScrollBar()->sizeHint().width());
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
