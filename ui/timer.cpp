#include "ui/timer.h"

namespace ui {

Timer::Timer(QObject* parent) : QObject(parent) {
    connect(&timer_, &QTimer::timeout, this, &Timer::timeout);
}

bool Timer::setInterval(int milliseconds) {
    if (milliseconds < 0 || milliseconds > kMaxInterval) return false;
    interval_ = milliseconds;
    apply();
    return true;
}

void Timer::setEnabled(bool enabled) {
    enabled_ = enabled;
    apply();
}

void Timer::apply() {
    // A QTimer with a period of 0 fires whenever the event loop is idle; here 0 means never.
    if (enabled_ && interval_ > 0) {
        timer_.start(interval_);
    } else {
        timer_.stop();
    }
}

}  // namespace ui
