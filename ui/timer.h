#pragma once

#include <QObject>
#include <QTimer>

namespace ui {

// A timer with a period of 0 to 65,535 ms that fires while enabled; a period of 0 never fires.
class Timer : public QObject {
    Q_OBJECT
  public:
    static constexpr int kMaxInterval = 65535;

    explicit Timer(QObject* parent = nullptr);

    // Returns false, and changes nothing, for a period outside 0 to 65,535.
    bool setInterval(int milliseconds);
    int interval() const { return interval_; }

    void setEnabled(bool enabled);
    bool isEnabled() const { return enabled_; }
    // Whether ticks are actually arriving: enabled with a non-zero period.
    bool isRunning() const { return timer_.isActive(); }

  signals:
    void timeout();

  private:
    void apply();

    QTimer timer_;
    int interval_ = 0;
    bool enabled_ = false;
};

}  // namespace ui
