#include "ui/window_place.h"

#include <QRect>
#include <QScreen>
#include <QSettings>
#include <QWidget>
#include <memory>

#include "monitor/window_fit.h"

namespace ui {

namespace {

monitor::WindowBox boxOf(const QRect& r) { return {r.x(), r.y(), r.width(), r.height()}; }

// What a window's frame adds to it: known once the window is shown; before, that of `like`, a
// window of the same program that the same window manager framed.
QSize frameOf(const QWidget& window, const QWidget* like) {
    const QSize own = window.frameGeometry().size() - window.size();
    if (window.isVisible() || !like) return own;
    return like->frameGeometry().size() - like->size();
}

// Gives `window` the frame `box`: its frame is what the screen holds, the rest its own.
void setFrame(QWidget& window, const monitor::WindowBox& box, const QSize& frame) {
    window.resize(box.width - frame.width(), box.height - frame.height());
    window.move(box.left, box.top);
}

void fitToScreen(QWidget& window) {
    const QScreen* screen = window.screen();
    if (!screen) return;
    const QSize frame = frameOf(window, nullptr);
    const QRect framed(window.pos(), window.size() + frame);
    setFrame(window, monitor::fitInside(boxOf(framed), boxOf(screen->availableGeometry())), frame);
}

// The user's own settings of the program's windows.
std::unique_ptr<QSettings> windowSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope,
                                       QStringLiteral("tessvane"), QStringLiteral("windows"));
}

}  // namespace

void placeBeside(QWidget& window, const QWidget& main) {
    const QScreen* screen = main.screen();
    if (!screen) return;
    const QSize frame = frameOf(window, &main);
    const QSize size = window.size().expandedTo(window.minimumSizeHint()) + frame;
    setFrame(window,
             monitor::besideWindow(boxOf(main.frameGeometry()), size.width(), size.height(),
                                   boxOf(screen->availableGeometry()), monitor::kBesideGap),
             frame);
}

void showInsideScreen(QWidget& window) {
    fitToScreen(window);
    window.show();
    // Its frame is known now: the whole of it goes inside.
    fitToScreen(window);
}

QSize rememberedSize(const char* key, const QSize& fallback) {
    const QSize size = windowSettings()->value(QLatin1String(key), fallback).toSize();
    // A size the settings file holds by mistake (nothing, a sliver) is not taken.
    return size.isValid() && size.width() >= 200 && size.height() >= 150 ? size : fallback;
}

void rememberSize(const char* key, const QSize& size) {
    windowSettings()->setValue(QLatin1String(key), size);
}

}  // namespace ui
