#pragma once

#include <QSize>

class QWidget;

namespace ui {

// Places `window` beside `main` on main's screen, as the presentation decides, at the size the
// window has (never narrower than its controls need), shrunk to the screen's free area.
void placeBeside(QWidget& window, const QWidget& main);

// Shows `window` inside its screen's free area, frame and all: moved, and shrunk where it is
// larger.
void showInsideScreen(QWidget& window);

// The size a window had when it was last closed, kept under `key`; `fallback` the first time.
QSize rememberedSize(const char* key, const QSize& fallback);
void rememberSize(const char* key, const QSize& size);

}  // namespace ui
