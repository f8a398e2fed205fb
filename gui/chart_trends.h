#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <thread>
#include <vector>

#include "monitor/chart_source.h"
#include "monitor/trend.h"

namespace monitor {

// Finds the chart's verdicts on a thread of their own, one fit at a time: a live chart's again
// at most once a period (liveTrendPeriod), a saved record's name once, when first shown. The
// result comes back to this object's thread.
class ChartTrends : public QObject {
    Q_OBJECT
  public:
    ChartTrends();
    ~ChartTrends() override;

    // The fit of the lines shown now; none when there is nothing to find.
    std::function<std::optional<TrendJob>()> nextJob;
    // Takes in verdicts of the lines shown, as far as they did not change since.
    std::function<void(std::optional<std::size_t> entry, std::vector<Trend> trends)> found;
    // Whether the next fit follows a finished one at once (another name of a file) rather than
    // when due (more rows of a live line).
    std::function<bool()> atOnce;

    // Rows came: the verdicts are found again within the period, once for a burst.
    void due();
    // Starts the next fit, unless one runs: then it follows that one.
    void start();
    // The lines changed: verdicts on their way are stale, and a live chart starts at the
    // shortest period again.
    void forget();
    // Waits for a fit that runs and takes its verdicts in, and those of fits that follow it.
    void settle();

    // Whether a fit runs.
    bool pending() const { return running_; }
    // How many fits of live lines were taken in.
    int updates() const { return updates_; }

  private:
    void finished(std::uint64_t generation, std::optional<std::size_t> entry,
                  std::vector<Trend> trends, std::chrono::steady_clock::duration cost);

    QTimer timer_;
    std::chrono::milliseconds period_;
    int updates_ = 0;
    // What the verdicts on their way belong to: new lines make them stale.
    std::uint64_t generation_ = 0;
    bool running_ = false;
    bool wanted_ = false;  // rows came while a fit ran
    std::jthread worker_;
};

}  // namespace monitor
