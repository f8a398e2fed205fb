#pragma once

#include <QRect>
#include <QSize>

class QWidget;

namespace ui {

// Where a window of `size` goes beside `main` on a screen whose free area is `available`: to its
// right where it fits, else to its left, else over its right edge as far as the screen allows;
// its top at the main window's, inside the screen.
QRect besideWindow(const QRect& main, const QSize& size, const QRect& available);

// The size a window had when it was last closed, kept under `key`; `fallback` the first time.
QSize rememberedSize(const char* key, const QSize& fallback);
void rememberSize(const char* key, const QSize& size);

}  // namespace ui
