#pragma once

#include <QWidget>

#include "monitor/form_layout.h"

namespace ui {

// Gives `window` the caption and fixed client size of `form` and creates its controls as Qt
// widgets, each named as the table names it, placed in twips inside its container, with its
// caption, enabled state and default role; the controls that take the focus are chained in
// the table's tab order. A window finds its controls afterwards with findChild.
void buildForm(QWidget* window, const monitor::layout::Form& form);

// The control of `window` named `name`, which buildForm made as a `W`.
template <typename W>
W* formControl(const QWidget* window, const char* name) {
    W* control = window->findChild<W*>(QLatin1String(name));
    Q_ASSERT(control);
    return control;
}

}  // namespace ui
