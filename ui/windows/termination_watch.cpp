/*
 * Turns a waitable Windows handle into a Qt callback that lasts as long as the returned notifier.
 * The lambda drops the handle the signal passes, since onRequest takes nothing.
 */
#include <windows.h>

#include <QWinEventNotifier>

#include "ui/termination_watch.h"

namespace ui {

std::unique_ptr<QObject> watchRequests(app::RequestWaitable requests,
                                       std::function<void()> onRequest) {
    auto notifier = std::make_unique<QWinEventNotifier>(reinterpret_cast<HANDLE>(requests));
    QObject::connect(notifier.get(), &QWinEventNotifier::activated, notifier.get(),
                     [onRequest = std::move(onRequest)](HANDLE) { onRequest(); });
    return notifier;
}

}  // namespace ui
