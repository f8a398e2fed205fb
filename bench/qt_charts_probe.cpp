// Loaded with LD_PRELOAD into the bare Qt window by run_memory_bench.sh, so that the bare window
// pays for Qt Charts as the window program did while it drew its chart with it: the library
// linked, loaded and relocated, and one chart built (a line of a minute's samples on a time axis
// and a value axis, in a view of the chart window's size), kept but not shown. Built by the
// script itself with pkg-config, since the project no longer links Qt Charts.
#include <QApplication>
#include <QCoreApplication>
#include <QTimer>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLineSeries>
#include <QtCharts/QValueAxis>

namespace {

void buildChart() {
    auto* chart = new QChart;
    auto* series = new QLineSeries;
    for (int second = 0; second < 60; ++second) series->append(second, 100 + second % 7);
    chart->addSeries(series);
    auto* time = new QValueAxis;
    auto* value = new QValueAxis;
    chart->addAxis(time, Qt::AlignBottom);
    chart->addAxis(value, Qt::AlignLeft);
    series->attachAxis(time);
    series->attachAxis(value);
    // The view owns the chart; the application owns the view, so it lives as long as the window.
    auto* view = new QChartView(chart);
    view->resize(800, 500);
    view->setParent(nullptr);
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, view, [view] { delete view; });
}

// Runs as the application is made; the chart is built once its event loop turns, when the
// widgets can be made.
void scheduleChart() {
    if (qobject_cast<QApplication*>(QCoreApplication::instance()))
        QTimer::singleShot(0, buildChart);
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(scheduleChart)
