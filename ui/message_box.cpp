#include "ui/message_box.h"

#include <QMessageBox>

#include "app/app_info.h"

namespace ui {

QString applicationTitle() {
    return QString::fromStdString(app::applicationTitle());
}

void messageBox(QWidget* parent, const QString& text, const QString& caption) {
    QMessageBox box(QMessageBox::NoIcon, caption.isEmpty() ? applicationTitle() : caption, text,
                    QMessageBox::Ok, parent);
    box.exec();
}

}  // namespace ui
