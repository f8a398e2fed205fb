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

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QColor colorOf(std::int32_t rgb) {
    return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

QWidget* makeWidget(QWidget* parent, const Control& spec) {
    const QString caption = qs(spec.caption);
    switch (spec.kind) {
        case Kind::Button: {
            auto* button = new QPushButton(caption, parent);
            button->setDefault(spec.isDefault);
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
            if (spec.color != monitor::layout::kSystemColor) {
                QPalette palette = label->palette();
                palette.setColor(QPalette::WindowText, colorOf(spec.color));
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
            return new Line(parent, spec.rect.left, spec.rect.left + spec.rect.width, spec.rect.top,
                            colorOf(spec.color), spec.lineWidth);
    }
    return nullptr;
}

}  // namespace

void buildForm(QWidget* window, const monitor::layout::Form& form) {
    window->setObjectName(qs(form.name));
    window->setWindowTitle(qs(form.caption));
    makeFixedWindow(window, form.clientWidth, form.clientHeight);

    QHash<QString, QWidget*> containers{{qs(form.name), window}};
    std::vector<std::pair<int, QWidget*>> focusable;
    for (const Control& spec : form.controls) {
        QWidget* parent = containers.value(qs(spec.container));
        Q_ASSERT(parent);  // a container comes before what it holds
        QWidget* widget = makeWidget(parent, spec);
        widget->setObjectName(qs(spec.name));
        if (spec.kind != Kind::Line)
            placeTwips(widget, spec.rect.left, spec.rect.top, spec.rect.width, spec.rect.height);
        widget->setEnabled(spec.enabled);
        if (spec.kind == Kind::Frame) containers.insert(qs(spec.name), widget);
        if (monitor::layout::takesFocus(spec.kind)) focusable.emplace_back(spec.tabIndex, widget);
    }
    std::ranges::sort(focusable, {}, &std::pair<int, QWidget*>::first);
    for (std::size_t i = 1; i < focusable.size(); ++i)
        QWidget::setTabOrder(focusable[i - 1].second, focusable[i].second);
    // When the window opens the first control in tab order has the focus.
    if (!focusable.empty()) focusable.front().second->setFocus();
}

}  // namespace ui
