#include "ui/message_box.h"

#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStyle>
#include <QStyleOption>

#include "app/app_info.h"

namespace ui {
namespace {

// Window managers mostly draw captions at 10 to 11 points where the interface uses 9.
constexpr double kCaptionScale = 1.25;

}  // namespace

QString applicationTitle() {
    return QString::fromStdString(app::applicationTitle());
}

QFont captionFont(const QWidget& window) {
    QFont font = window.font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * kCaptionScale);
    return font;
}

int captionRoom(const QWidget& window, int width) {
    QStyleOptionTitleBar option;
    option.initFrom(&window);
    option.text = window.windowTitle();
    // A window manager draws these beside a dialog's caption too.
    option.titleBarFlags = Qt::Window | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint |
                           Qt::WindowCloseButtonHint;
    option.subControls = QStyle::SC_All;
    const int height = window.style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, &window);
    option.rect = QRect(0, 0, width, height);
    const int label =
        window.style()
            ->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, &window)
            .width();
    // Window managers keep more space around the caption than Qt's own title bars (Openbox about
    // a bar's height either side), and cut it short before it touches the buttons.
    return label - 2 * height;
}

void fitCaption(QMessageBox& box) {
    // The furniture of a title bar is as wide at any width; it is measured on a wide one.
    constexpr int kProbe = 2000;
    const int furniture = kProbe - captionRoom(box, kProbe);
    const int need =
        QFontMetrics(captionFont(box)).horizontalAdvance(box.windowTitle()) + furniture;
    // QMessageBox fixes its size from its layout when shown, so a minimum width set on the box
    // is lost; a spacer across the layout holds.
    auto* grid = qobject_cast<QGridLayout*>(box.layout());
    if (!grid) return;
    const QMargins margins = grid->contentsMargins();
    grid->addItem(new QSpacerItem(need - margins.left() - margins.right(), 0, QSizePolicy::Minimum,
                                  QSizePolicy::Minimum),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

void messageBox(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? applicationTitle() : caption, text,
                    QMessageBox::Ok, parent);
    fitCaption(box);
    box.exec();
}

}  // namespace ui
