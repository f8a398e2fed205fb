/*
 * Turns a form description into live Qt widgets inside a given window. One pass over the controls
 * looks up each parent by container name, creates the matching widget under it, then names, places
 * and enables it. Frames join the lookup as they are built, so list order matters: a frame has to
 * precede its contents. Tab order is settled after the pass, once the focusable widgets exist.
 */
#include "ui/form_controls.h"

#include <QColor>
#include <QComboBox>
#include <QGroupBox>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <algorithm>
#include <vector>

#include "ui/line.h"
#include "ui/twips.h"

namespace ui {
namespace {

using monitor::layout::Control;
using monitor::layout::Kind;

// The length is passed explicitly because a string_view need not end in a null character.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

// Unpacks red from bits 16-23, green from 8-15 and blue from 0-7, so 0xFF8000 gives 255, 128, 0.
// Higher bits are ignored.
QColor colorOf(std::int32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QWidget* makeWidget(QWidget* parent, const Control& control) {
    const QString caption = qs(control.caption);
    switch (control.kind) {
        case Kind::Button: {
            auto* button = new QPushButton(caption, parent);
            button->setDefault(control.isDefault);
            return button;
        }
        case Kind::List:
        case Kind::CheckList:
            // A check list's items carry their check boxes as they are added.
            return new QListWidget(parent);
        case Kind::Edit:
            return new QLineEdit(caption, parent);
        case Kind::Combo: {
            auto* combo = new QComboBox(parent);
            combo->setEditable(true);
            combo->setEditText(caption);
            return combo;
        }
        case Kind::Label: {
            auto* label = new QLabel(caption, parent);
            // Without a colour of its own the label keeps the palette it already has.
            if (control.color != monitor::layout::kSystemColor) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, colorOf(control.color));
                label->setPalette(palette);
            }
            return label;
        }
        case Kind::Frame: {
            auto* frame = new QGroupBox(parent);
            frame->setTitle(caption);
            return frame;
        }
        case Kind::Line:
            // Takes its position here, as left and right edges: left 120 and width 600 give 120
            // and 720. buildForm therefore does not place it again.
            return new Line(parent, control.rect.left, control.rect.left + control.rect.width,
                            control.rect.top, colorOf(control.color), control.lineWidth);
    }
    return nullptr;
}

}  // namespace

void buildForm(QWidget* window, const monitor::layout::Form& form) {
    window->setObjectName(qs(form.name));
    window->setWindowTitle(qs(form.caption));
    makeFixedWindow(window, form.clientWidth, form.clientHeight);

    // Seeded with the form's own name, so controls directly on the form resolve to the window.
    QHash<QString, QWidget*> containers{{qs(form.name), window}};
    std::vector<std::pair<int, QWidget*>> focusable;
    for (const Control& control : form.controls) {
        QWidget* parent = containers.value(qs(control.container));
        Q_ASSERT(parent);  // a container comes before what it holds
        QWidget* widget = makeWidget(parent, control);
        widget->setObjectName(qs(control.name));
        if (control.kind != Kind::Line)
            placeTwips(widget, control.rect.left, control.rect.top, control.rect.width, control.rect.height);
        widget->setEnabled(control.enabled);
        if (control.kind == Kind::Frame) containers.insert(qs(control.name), widget);
        if (monitor::layout::takesFocus(control.kind)) focusable.emplace_back(control.tabIndex, widget);
    }
    // Compares tab indexes only; controls sharing an index end up in unspecified relative order.
    std::ranges::sort(focusable, {}, &std::pair<int, QWidget*>::first);
    // Links neighbours pairwise: indexes 2, 0, 1 sort to 0, 1, 2 and yield the links 0-1 and 1-2.
    for (std::size_t i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1].second, focusable[i].second);
    // When the window opens the first control in tab order has the focus.
    if (!focusable.empty()) focusable.front().second->setFocus();
}

}  // namespace ui
