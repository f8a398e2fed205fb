#pragma once

#include <QObject>
#include <functional>
#include <memory>

#include "app/termination_signals.h"

namespace ui {

// Calls `onRequest` on the event loop's thread whenever a request to end the program waits on
// `requests`, for as long as the returned object lives. Implemented by platforms: a socket
// notifier on the pipe on Linux, an event notifier on Windows.
std::unique_ptr<QObject> watchRequests(app::RequestWaitable requests,
                                       std::function<void()> onRequest);

}  // namespace ui
