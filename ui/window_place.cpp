/*
 * Works out where a second window goes beside the main one, and keeps window sizes in a per-user
 * INI file between runs.
 */
#include "ui/window_place.h"

#include <QSettings>
#include <algorithm>
#include <memory>

namespace ui {

QRect besideWindow(const QRect& main, const QSize& size, const QRect& available) {
    constexpr int kGap = 8;
    const int width = std::min(size.width(), available.width());
    const int height = std::min(size.height(), available.height());
    // QRect::right() is the last pixel inside, hence the + 1 here and the - 1 below: a main window
    // over 0 to 799 puts x at 808.
    int x = main.right() + 1 + kGap;
    if (x + width - 1 > available.right()) {
        const int left = main.left() - kGap - width;
        x = left >= available.left() ? left : available.right() + 1 - width;
    }
    // The height was cut to the free area above, so the upper bound is not below the lower one,
    // which std::clamp requires.
    const int y = std::clamp(main.top(), available.top(), available.bottom() + 1 - height);
    return {x, y, width, height};
}

namespace {

// The user's own settings of the program's windows.
std::unique_ptr<QSettings> windowSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("tessvane"), QStringLiteral("windows"));
}

}  // namespace

QSize rememberedSize(const char* key, const QSize& fallback) {
    const QSize size = windowSettings()->value(QLatin1String(key), fallback).toSize();
    // A size the settings file holds by mistake (nothing, a sliver) is not taken.
    return size.isValid() && size.width() >= 200 && size.height() >= 150 ? size : fallback;
}

void rememberSize(const char* key, const QSize& size) {
    windowSettings()->setValue(QLatin1String(key), size);
}

}  // namespace ui
