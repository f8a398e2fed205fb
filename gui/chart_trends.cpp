#include "gui/chart_trends.h"

#include <QCoreApplication>
#include <system_error>
#include <utility>

namespace monitor {

ChartTrends::ChartTrends() : period_(liveTrendPeriod({})) {
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &ChartTrends::start);
}

ChartTrends::~ChartTrends() {
    // A result posted after this is dropped with the object's posted events.
    if (worker_.joinable()) worker_.join();
}

void ChartTrends::due() {
    if (running_) {
        wanted_ = true;
    } else if (!timer_.isActive()) {
        timer_.start(period_);
    }
}

void ChartTrends::start() {
    if (running_) {
        wanted_ = true;
        return;
    }
    std::optional<TrendJob> job = nextJob ? nextJob() : std::nullopt;
    if (!job) return;
    const std::uint64_t generation = generation_;
    const auto work = [this, generation, job = std::move(*job)] {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Trend> trends = job.fit();
        const auto cost = std::chrono::steady_clock::now() - start;
        QMetaObject::invokeMethod(
            this,
            [this, generation, entry = job.entry, cost, trends = std::move(trends)]() mutable {
                finished(generation, entry, std::move(trends), cost);
            },
            Qt::QueuedConnection);
    };
    if (worker_.joinable()) worker_.join();
    running_ = true;
    try {
        worker_ = std::jthread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the fit runs here, and the result comes as it would.
        work();
    }
}

void ChartTrends::finished(std::uint64_t generation, std::optional<std::size_t> entry,
                           std::vector<Trend> trends, std::chrono::steady_clock::duration cost) {
    running_ = false;
    const bool wanted = std::exchange(wanted_, false);
    if (generation == generation_) {
        if (!entry) {
            ++updates_;
            period_ = liveTrendPeriod(cost);
        }
        if (found) found(entry, std::move(trends));
    }
    // What came while the fit ran: a file's other name at once, a live line's rows in turn.
    if (atOnce && atOnce()) {
        start();
    } else if (wanted) {
        due();
    }
}

void ChartTrends::forget() {
    timer_.stop();
    ++generation_;
    period_ = liveTrendPeriod({});
}

void ChartTrends::settle() {
    for (int round = 0; round < 4 && running_; ++round) {
        if (worker_.joinable()) worker_.join();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

}  // namespace monitor
