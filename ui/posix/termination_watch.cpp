/*
 * Turns a waitable descriptor into a Qt callback. The notifier is sender and context of the
 * connection, so destroying the returned object ends the calls.
 */
#include <QSocketNotifier>

#include "ui/termination_watch.h"

namespace ui {

std::unique_ptr<QObject> watchRequests(app::RequestWaitable requests,
                                       std::function<void()> onRequest) {
    auto notifier =
        std::make_unique<QSocketNotifier>(static_cast<qintptr>(requests), QSocketNotifier::Read);
    QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(),
                     std::move(onRequest));
    return notifier;
}

}  // namespace ui
