#include "monitor/chart_window.h"

#include <QBuffer>
#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineSeries>
#include <QPixmap>
#include <QPushButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <chrono>
#include <limits>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "app/app_info.h"
#include "app/file_paths.h"
#include "monitor/chart_reduction.h"
#include "monitor/record_file.h"
#include "monitor/text_encoding.h"
#include "ui/message_box.h"

namespace monitor {
namespace {

constexpr int kSamplePeriodMs = 1000;
// A verdict fits every row of a line again: once a second is as often as anyone reads it, and
// a day-long line waits longer, so that the verdicts take at most a twentieth of the time.
constexpr int kTrendPeriodMs = 1000;
constexpr int kTrendCostShare = 20;
// Room a time label takes, so that labels do not run into each other.
constexpr int kPixelsPerTimeLabel = 90;
constexpr int kMostLegendEntries = 16;
// Past some hundreds of lines a chart draws for minutes, on the thread the recording ticks on,
// and shows nothing one can read.
constexpr std::size_t kMostLines = 600;
constexpr qsizetype kMostSmoothPoints = 20'000;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

QCheckBox* checkBox(QWidget* parent, const char* name, Metric metric) {
    auto* c = new QCheckBox(qs(metricLabel(metric)), parent);
    c->setObjectName(QLatin1String(name));
    c->setChecked(true);
    return c;
}

// An axis range from 0 to a little above `highest`, in round numbers, with as many decimals as
// its step needs; a count axis (threads) steps by whole numbers.
void fitRange(QValueAxis* axis, double highest, bool count) {
    constexpr int kSmallestCountRange = 4;  // 0 to 4 in steps of 1
    if (count && highest * 1.05 <= kSmallestCountRange) {
        axis->setRange(0, kSmallestCountRange);
        axis->setTickCount(kSmallestCountRange + 1);
    } else {
        axis->setRange(0, highest > 0 ? highest * 1.05 : 1);
        axis->applyNiceNumbers();
        axis->setMin(0);
    }
    const double step = axis->max() / std::max(axis->tickCount() - 1, 1);
    axis->setLabelFormat(step >= 1 || count ? QStringLiteral("%.0f")
                         : step >= 0.1      ? QStringLiteral("%.1f")
                                            : QStringLiteral("%.2f"));
}

std::vector<Metric> knownMetrics(const std::vector<std::optional<Metric>>& metrics) {
    std::vector<Metric> known;
    for (const std::optional<Metric>& m : metrics) {
        if (m && std::find(known.begin(), known.end(), *m) == known.end()) known.push_back(*m);
    }
    return known;
}

}  // namespace

Form1::Form1(QWidget* parent) : QWidget(parent), codeset(app::systemCodeset()) {
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("资源图表"));
    setWindowFlag(Qt::Window);
    createControls();

    showMessage = [this](const QString& text) { ui::messageBox(this, text); };
    askRecordFile = [this] {
        QFileDialog dialog(this, QStringLiteral("打开记录"), dialogFolder(),
                           QStringLiteral("*.csv (*.csv);;所有文件 (*)"));
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        // Chinese types and nothing cut, as in the save dialogs.
        ui::fitFileDialog(dialog);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().constFirst();
    };
    showSaveDialog = [this] { return cdl.showSave(this); };

    connect(btnStart, &QPushButton::clicked, this, &Form1::btnStart_Click);
    connect(btnStop, &QPushButton::clicked, this, &Form1::btnStop_Click);
    connect(btnOpen, &QPushButton::clicked, this, &Form1::btnOpen_Click);
    connect(btnImage, &QPushButton::clicked, this, &Form1::btnImage_Click);
    connect(&Timer1, &ui::Timer::timeout, this, &Form1::Timer1_Timer);
    connect(cmbProcess, &QComboBox::activated, this, &Form1::nameChosen);
    trendTimer_.setSingleShot(true);
    connect(&trendTimer_, &QTimer::timeout, this, &Form1::startTrends);
    for (QCheckBox* c : {chkMemory, chkPeak, chkThreads, chkGrowingOnly}) {
        connect(c, &QCheckBox::toggled, this, [this] {
            applyVisibility();
            redraw();
        });
    }
    // The reduction is for the plot's width: a resize reduces again. Queued, as the signal comes
    // from inside the chart's layout, and once for a burst of changes.
    connect(chart_, &QChart::plotAreaChanged, this, [this] {
        if (redrawPending_ || !outOfDate()) return;
        redrawPending_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                redrawPending_ = false;
                catchUp();
            },
            Qt::QueuedConnection);
    });
    setButtons();
}

Form1::~Form1() {
    // A result posted after this is dropped with the object's posted events.
    if (trendWorker_.joinable()) trendWorker_.join();
}

void Form1::createControls() {
    cmbProcess = new QComboBox(this);
    cmbProcess->setObjectName(QStringLiteral("cmbProcess"));
    cmbProcess->setEditable(false);
    cmbProcess->setMinimumContentsLength(16);
    cmbProcess->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chkMemory = checkBox(this, "chkMemory", Metric::Memory);
    chkPeak = checkBox(this, "chkPeak", Metric::PeakMemory);
    chkThreads = checkBox(this, "chkThreads", Metric::Threads);
    chkGrowingOnly = new QCheckBox(QStringLiteral("只显示增长"), this);
    chkGrowingOnly->setObjectName(QStringLiteral("chkGrowingOnly"));
    btnStart = button(this, "btnStart", QStringLiteral("开始"));
    btnStop = button(this, "btnStop", QStringLiteral("停止"));
    btnOpen = button(this, "btnOpen", QStringLiteral("打开记录..."));
    btnImage = button(this, "btnImage", QStringLiteral("保存图片..."));

    chart_ = new QChart;
    chart_->legend()->setAlignment(Qt::AlignBottom);
    memoryAxis_ = new QValueAxis(chart_);
    memoryAxis_->setTitleText(QStringLiteral("内存 (MiB)"));
    threadAxis_ = new QValueAxis(chart_);
    threadAxis_->setTitleText(QStringLiteral("线程数"));
    timeAxis_ = new QCategoryAxis(chart_);
    timeAxis_->setTitleText(QStringLiteral("经过时间"));
    timeAxis_->setLabelsPosition(QCategoryAxis::AxisLabelsPositionOnValue);
    chart_->addAxis(timeAxis_, Qt::AlignBottom);
    chart_->addAxis(memoryAxis_, Qt::AlignLeft);
    chart_->addAxis(threadAxis_, Qt::AlignRight);
    chartView = new QChartView(chart_, this);
    chartView->setObjectName(QStringLiteral("chartView"));
    chartView->setRenderHint(QPainter::Antialiasing);

    auto* controls = new QHBoxLayout;
    for (QWidget* w :
         std::initializer_list<QWidget*>{cmbProcess, chkMemory, chkPeak, chkThreads, chkGrowingOnly,
                                         btnStart, btnStop, btnOpen, btnImage})
        controls->addWidget(w);
    controls->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addWidget(chartView, 1);
    resize(900, 560);

    Timer1.setEnabled(false);
    Timer1.setInterval(kSamplePeriodMs);
}

void Form1::setMonitor(MonitorLink link) {
    link_ = std::move(link);
    offerMonitorNames({});
    setButtons();
}

void Form1::offerMonitorNames(const QByteArray& chosen) {
    cmbProcess->clear();
    std::vector<OfferedName> names = link_.names ? link_.names() : std::vector<OfferedName>{};
    for (const OfferedName& name : names) {
        if (cmbProcess->findData(name.bytes) < 0) cmbProcess->addItem(name.text, name.bytes);
    }
    if (!chosen.isEmpty() && cmbProcess->findData(chosen) < 0)
        cmbProcess->addItem(qs(decodeText(chosen.toStdString(), codeset)), chosen);
    cmbProcess->setCurrentIndex(chosen.isEmpty() ? 0 : cmbProcess->findData(chosen));
}

void Form1::chooseName(const QByteArray& name) {
    // The name charted now, live: nothing starts over.
    if (source_ != Source::File && source_ != Source::None && running_ &&
        cmbProcess->currentData().toByteArray() == name)
        return;
    offerMonitorNames(name);
    restartLive(false);
}

void Form1::nameChosen() {
    if (source_ == Source::File) {
        rebuildSeries();
    } else {
        restartLive(running_);
    }
}

void Form1::restartLive(bool start) {
    Timer1.setEnabled(false);
    running_ = false;
    source_ = Source::None;
    live_ = {};
    forgetLiveTrends();
    // A name being recorded is shown at once: its rows are there already.
    if (start || recordedIndex()) {
        startLive();
    } else {
        rebuildSeries();
        setButtons();
    }
}

std::optional<std::size_t> Form1::recordedIndex() const {
    if (!link_.recording || !link_.recording->isRunning()) return std::nullopt;
    const std::string name = cmbProcess->currentData().toByteArray().toStdString();
    const std::vector<std::string>& chosen = link_.recording->chosenNames();
    auto found = std::find(chosen.begin(), chosen.end(), name);
    if (found == chosen.end()) return std::nullopt;
    return static_cast<std::size_t>(found - chosen.begin());
}

void Form1::forgetLiveTrends() {
    liveTrends_.clear();
    trendTimer_.stop();
    // Verdicts on their way belong to lines that are gone.
    ++trendGeneration_;
    trendPeriodMs_ = kTrendPeriodMs;
}

void Form1::startLive() {
    if (cmbProcess->count() == 0 || source_ == Source::File) return;
    const std::string text = cmbProcess->currentText().toStdString();
    Timer1.setEnabled(false);
    // New lines, whose verdicts are to be found: "开始" after "停止", or a new recording.
    forgetLiveTrends();
    if (std::optional<std::size_t> index = recordedIndex()) {
        // The rows recorded before the chart was opened come back from the recording itself.
        source_ = Source::Recording;
        recordedIndex_ = *index;
        live_ = ChartLines(text, knownMetrics(link_.recording->metricIds()),
                           ChartLines::Identity::Process);
        link_.recording->forEachRow([this](const Row& row) {
            if (recordedIndex_ < row.names.size())
                live_.add(row.elapsedSeconds, row.names[recordedIndex_]);
        });
        running_ = true;
        rebuildSeries();
        startTrends();
    } else if (link_.query) {
        source_ = Source::Sampling;
        live_ = ChartLines(text, {Metric::Memory, Metric::PeakMemory, Metric::Threads},
                           ChartLines::Identity::Process);
        sampledSeconds_ = 0;
        running_ = true;
        rebuildSeries();
        Timer1_Timer();
        Timer1.setEnabled(true);
    }
    setButtons();
}

void Form1::setButtons() {
    const bool live =
        source_ != Source::File && cmbProcess->count() > 0 && (link_.query || link_.recording);
    btnStart->setEnabled(live && !running_);
    btnStop->setEnabled(live && running_);
}

void Form1::btnStart_Click() {
    startLive();
}

void Form1::btnStop_Click() {
    Timer1.setEnabled(false);
    running_ = false;
    setButtons();
}

void Form1::Timer1_Timer() {
    if (source_ != Source::Sampling || !running_ || !link_.query) return;
    // One connection per sample, released with it, as the recording's ticks do.
    procinfo::ConnectResult connected = link_.query->connect();
    std::vector<InstanceFigures> found;
    if (connected.connection) {
        const std::string name = cmbProcess->currentData().toByteArray().toStdString();
        for (const procinfo::ProcessRecord& r : connected.connection->instancesByName(name))
            found.push_back(
                {r.pid, r.startTime, r.workingSetBytes, r.peakWorkingSetBytes, r.threadCount});
    }
    live_.add(sampledSeconds_, found);
    sampledSeconds_ += kSamplePeriodMs / 1000;
    addNewSeries();
    trendsDue();
}

void Form1::recordingStarted() {
    if (source_ == Source::File || !running_) return;
    if (recordedIndex()) {
        startLive();
    } else if (source_ == Source::Recording) {
        // The new recording does not record this name: the picture of the last one stays.
        running_ = false;
        setButtons();
    }
}

void Form1::rowRecorded() {
    if (source_ != Source::Recording || !running_ || !link_.recording) return;
    const Row& row = link_.recording->lastRow();
    if (recordedIndex_ < row.names.size()) live_.add(row.elapsedSeconds, row.names[recordedIndex_]);
    addNewSeries();
    trendsDue();
}

void Form1::trendsDue() {
    if (trendRunning_) {
        trendWanted_ = true;
    } else if (!trendTimer_.isActive()) {
        trendTimer_.start(trendPeriodMs_);
    }
}

void Form1::startTrends() {
    std::optional<std::size_t> entry;
    if (source_ == Source::File) {
        const int current = cmbProcess->currentData().toInt();
        if (!file_ || current < 0 || std::size_t(current) >= fileTrends_.size() ||
            fileTrends_[std::size_t(current)])
            return;
        entry = std::size_t(current);
    } else if (source_ != Source::Recording && source_ != Source::Sampling) {
        return;
    }
    if (trendRunning_) {
        trendWanted_ = true;
        return;
    }
    // A file's lines do not change and are shared; a live line's figures are copied, so that
    // the lines may go on while the fits run.
    std::shared_ptr<const std::vector<ChartLines>> file;
    std::shared_ptr<const LineTrendInputs> live;
    if (entry) {
        file = file_;
    } else {
        live = std::make_shared<const LineTrendInputs>(live_);
    }
    const std::uint64_t generation = trendGeneration_;
    const auto work = [this, file, live, generation, entry] {
        const auto start = std::chrono::steady_clock::now();
        std::vector<Trend> trends =
            entry ? LineTrendInputs((*file)[*entry]).compute() : live->compute();
        const auto cost = std::chrono::steady_clock::now() - start;
        QMetaObject::invokeMethod(
            this,
            [this, generation, entry, cost, trends = std::move(trends)]() mutable {
                trendsComputed(generation, entry, std::move(trends), cost);
            },
            Qt::QueuedConnection);
    };
    if (trendWorker_.joinable()) trendWorker_.join();
    trendRunning_ = true;
    try {
        trendWorker_ = std::jthread(work);
    } catch (const std::system_error&) {
        // No thread to be had: the fits run here, and the result comes as it would.
        work();
    }
}

void Form1::trendsComputed(std::uint64_t generation, std::optional<std::size_t> entry,
                           std::vector<Trend> trends, std::chrono::steady_clock::duration cost) {
    trendRunning_ = false;
    const bool wanted = std::exchange(trendWanted_, false);
    if (generation == trendGeneration_) {
        if (entry) {
            fileTrends_[*entry] = std::move(trends);
        } else {
            liveTrends_ = std::move(trends);
            ++trendUpdates_;
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(cost).count();
            trendPeriodMs_ = int(std::clamp<long long>(ms * kTrendCostShare, kTrendPeriodMs,
                                                       std::numeric_limits<int>::max()));
        }
        // Lines that came after the figures were taken show no verdict until the next one.
        if (shownTrends()) {
            nameSeries();
            applyVisibility();
            redraw();
        }
    }
    // What came while the fits ran: a file's other name at once, a live line's rows in turn.
    if (source_ == Source::File) {
        startTrends();
    } else if (wanted) {
        trendsDue();
    }
}

void Form1::settleTrends() {
    for (int round = 0; round < 4 && trendRunning_; ++round) {
        if (trendWorker_.joinable()) trendWorker_.join();
        QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
    }
}

void Form1::btnOpen_Click() {
    const QString path = askRecordFile();
    if (path.isEmpty()) return;
    QString error;
    try {
        if (!openRecord(path, error)) showMessage(error);
    } catch (const std::bad_alloc&) {
        // The monitor window may be recording: the program goes on without this chart.
        showMessage(QStringLiteral("内存不足：无法画出记录文件“%1”的图表").arg(path));
    }
}

bool Form1::openRecord(const QString& path, QString& error) {
    // The lines are built as the rows are read, and take the chart's place only once the whole
    // file has read: a file that fails halfway leaves the chart as it was.
    std::vector<ChartLines> lines;
    std::vector<std::size_t> entries;  // the entry of each name that is charted
    RowSink sink;
    sink.names = [&](const std::vector<RecordName>& names, std::size_t rows) {
        // A name chosen twice has the same instances twice: its first entry is charted. Looked
        // up in a set, as a header may hold a hundred thousand names.
        std::unordered_set<std::string_view> charted;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (!charted.insert(names[i].name).second) continue;
            entries.push_back(i);
            lines.emplace_back(names[i].name, knownMetrics(names[i].metrics),
                               ChartLines::Identity::Place);
            lines.back().expectRows(rows);
        }
    };
    sink.row = [&](const Row& row) {
        for (std::size_t k = 0; k < entries.size(); ++k)
            lines[k].add(row.elapsedSeconds, row.names[entries[k]]);
    };
    ReadLimits limits;
    limits.mostBytes = kMostRecordBytes;
    limits.mostValues = kMostRecordValues;
    const ReadRecord read =
        readRecordFile(QFile::encodeName(path).toStdString(), codeset, &sink, limits);
    if (!read.ok) {
        error = QStringLiteral("无法打开记录文件“%1”：%2").arg(path, qs(read.error));
        return false;
    }
    for (const ChartLines& name : lines) {
        if (name.lines().size() <= kMostLines) continue;
        error = QStringLiteral("无法打开记录文件“%1”：“%2”有 %3 条线，图表最多画 %4 条")
                    .arg(path, qs(name.name()))
                    .arg(name.lines().size())
                    .arg(kMostLines);
        return false;
    }
    Timer1.setEnabled(false);
    running_ = false;
    source_ = Source::File;
    live_ = {};
    liveTrends_.clear();
    trendTimer_.stop();
    ++trendGeneration_;
    file_ = std::make_shared<const std::vector<ChartLines>>(std::move(lines));
    filePath_ = path;
    // The picture is offered beside the record, named after it.
    cdl.setFileName(QFileInfo(path).absoluteDir().filePath(QFileInfo(path).completeBaseName() +
                                                           QStringLiteral(".png")));
    // A saved record does not change: a name's verdicts are computed once, when it is first
    // shown, so that opening a record of many names waits only for the one it shows.
    fileTrends_.assign(file_->size(), std::nullopt);
    const QString chosen = cmbProcess->currentText();
    cmbProcess->clear();
    for (std::size_t k = 0; k < file_->size(); ++k)
        cmbProcess->addItem(qs((*file_)[k].name()), int(k));
    const int keep = cmbProcess->findText(chosen, Qt::MatchExactly);
    cmbProcess->setCurrentIndex(keep >= 0 ? keep : 0);
    rebuildSeries();
    setButtons();
    return true;
}

QString Form1::dialogFolder() const {
    if (source_ == Source::File) return QFileInfo(filePath_).absolutePath();
    const QString recordFile = link_.recordFile ? link_.recordFile() : QString();
    return recordFile.isEmpty() ? QString() : QFileInfo(recordFile).absolutePath();
}

void Form1::btnImage_Click() {
    cdl.setFilter(QStringLiteral("*.png"));
    if (cdl.fileName().isEmpty() && !dialogFolder().isEmpty())
        cdl.setFileName(QDir(dialogFolder()).filePath(QStringLiteral("chart.png")));
    if (!showSaveDialog()) return;
    QString path = cdl.fileName();
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    QString error;
    if (!saveImage(path, error)) showMessage(error);
}

bool Form1::saveImage(const QString& path, QString& error) {
    if (source_ == Source::File &&
        app::samePath(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(),
                      QFile::encodeName(QFileInfo(filePath_).absoluteFilePath()).toStdString())) {
        error = QStringLiteral("无法保存图片“%1”：它就是图表显示的记录文件，不能用图片覆盖记录")
                    .arg(path);
        return false;
    }
    // The verdicts being computed belong in the picture's legend.
    settleTrends();
    // Qt Charts lays the chart out in posted events, and a new layout may want new labels or
    // points, which want a layout again: the picture is taken once that has settled.
    for (int round = 0; round < 4; ++round) {
        QCoreApplication::sendPostedEvents();
        if (!outOfDate() && !redrawPending_) break;
        catchUp();
    }
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!chartView->grab().save(&buffer, "PNG")) {
        error = QStringLiteral("无法生成图片“%1”").arg(path);
        return false;
    }
    // The same writer as the record's: a full disk or a closed folder never leaves half a file.
    const SaveResult saved = writeRecordFile(QFile::encodeName(path).toStdString(),
                                             std::string_view(png.constData(), png.size()));
    if (!saved.ok) {
        error = QStringLiteral("无法保存图片“%1”：%2").arg(path, qs(saved.error));
        return false;
    }
    return true;
}

const ChartLines* Form1::shownLines() const {
    switch (source_) {
        case Source::None:
            return nullptr;
        case Source::Recording:
        case Source::Sampling:
            return &live_;
        case Source::File: {
            const int entry = cmbProcess->currentData().toInt();
            return file_ && entry >= 0 && std::size_t(entry) < file_->size()
                       ? &(*file_)[std::size_t(entry)]
                       : nullptr;
        }
    }
    return nullptr;
}

QList<QLineSeries*> Form1::lineSeries() const {
    return series_;
}

const std::vector<Trend>* Form1::shownTrends() const {
    switch (source_) {
        case Source::None:
            return nullptr;
        case Source::Recording:
        case Source::Sampling:
            return &liveTrends_;
        case Source::File: {
            const int entry = cmbProcess->currentData().toInt();
            return entry >= 0 && std::size_t(entry) < fileTrends_.size() &&
                           fileTrends_[std::size_t(entry)]
                       ? &*fileTrends_[std::size_t(entry)]
                       : nullptr;
        }
    }
    return nullptr;
}

const Trend* Form1::trendOf(qsizetype i) const {
    const std::vector<Trend>* trends = shownTrends();
    return trends && std::size_t(i) < trends->size() ? &(*trends)[std::size_t(i)] : nullptr;
}

bool Form1::lineShown(qsizetype i) const {
    if (!metricShown(shownLines()->lines()[std::size_t(i)].metric)) return false;
    if (!chkGrowingOnly->isChecked()) return true;
    const Trend* trend = trendOf(i);
    return trend && trend->verdict == Verdict::Growing;
}

void Form1::nameSeries() {
    const ChartLines* lines = shownLines();
    for (qsizetype i = 0; i < series_.size(); ++i)
        series_[i]->setName(qs(legendName(lines->lines()[std::size_t(i)], trendOf(i))));
}

bool Form1::metricShown(Metric metric) const {
    switch (metric) {
        case Metric::Memory:
            return chkMemory->isChecked();
        case Metric::PeakMemory:
            return chkPeak->isChecked();
        case Metric::Threads:
            return chkThreads->isChecked();
    }
    return false;
}

void Form1::rebuildSeries() {
    // A file's name shown for the first time: its verdicts come while its lines are drawn.
    if (source_ == Source::File) startTrends();
    chart_->removeAllSeries();
    series_.clear();
    addNewSeries();
}

void Form1::addNewSeries() {
    const ChartLines* lines = shownLines();
    // A live name whose instances come and go by the hundred draws its first lines only, and
    // says so.
    const std::size_t all = lines ? lines->lines().size() : 0;
    const std::size_t count = std::min(all, kMostLines);
    chart_->setTitle(all > kMostLines ? QStringLiteral("线太多：只画出前 %1 条").arg(kMostLines)
                                      : QString());
    for (std::size_t i = std::size_t(series_.size()); i < count; ++i) {
        const ChartLine& line = lines->lines()[i];
        auto* series = new QLineSeries;
        series->setName(qs(legendName(line, trendOf(qsizetype(i)))));
        chart_->addSeries(series);
        series->attachAxis(timeAxis_);
        series->attachAxis(line.metric == Metric::Threads ? threadAxis_ : memoryAxis_);
        connect(series, &QLineSeries::hovered, this, [this, series](QPointF point, bool on) {
            if (on) {
                QToolTip::showText(QCursor::pos(), pointText(series, point), chartView);
            } else {
                QToolTip::hideText();
            }
        });
        series_.append(series);
    }
    applyVisibility();
    redraw();
}

void Form1::applyVisibility() {
    const ChartLines* lines = shownLines();
    bool memory = false;
    bool threads = false;
    int shownLines = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const Metric metric = lines->lines()[std::size_t(i)].metric;
        const bool shown = lineShown(i);
        series_[i]->setVisible(shown);
        (metric == Metric::Threads ? threads : memory) |= shown;
        shownLines += shown;
    }
    // An axis without a line to read on it goes; an empty chart keeps the memory axis.
    memoryAxis_->setVisible(memory || !threads);
    threadAxis_->setVisible(threads);
    // Past a few rows of names the legend only crowds the plot: a hover names the line.
    chart_->legend()->setVisible(shownLines <= kMostLegendEntries);
}

int Form1::plotColumns() const {
    const int width = static_cast<int>(chart_->plotArea().width());
    // Before the first layout the plot has no width yet; the view's is near it.
    return std::max(width > 1 ? width : chartView->width() - 120, 16);
}

std::pair<double, double> Form1::timeSpan() const {
    const ChartLines* lines = shownLines();
    const double first = lines ? std::min(lines->firstSeconds(), 0.0) : 0;
    return {first, std::max(lines ? lines->lastSeconds() : 0, first + 1)};
}

void Form1::redraw() {
    const ChartLines* lines = shownLines();
    double memoryHighest = 0;
    double threadHighest = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
        if (!lineShown(i)) continue;
        double& highest = line.metric == Metric::Threads ? threadHighest : memoryHighest;
        highest = std::max(highest, line.maxValue);
    }
    fitRange(memoryAxis_, memoryHighest, false);
    fitRange(threadAxis_, threadHighest, true);

    // The labels follow the view's width, not the plot's: labels that changed the plot's width
    // would otherwise change themselves again.
    const auto [first, last] = timeSpan();
    for (const QString& label : timeAxis_->categoriesLabels()) timeAxis_->remove(label);
    timeAxis_->setStartValue(first);
    timeAxis_->setRange(first, last);
    labelledWidth_ = chartView->width();
    for (double t : timeTicks(last, std::max(2, labelledWidth_ / kPixelsPerTimeLabel)))
        timeAxis_->append(qs(elapsedText(t)), t);
    redrawPoints();
}

bool Form1::outOfDate() const {
    return chartView->width() != labelledWidth_ || plotColumns() != drawnColumns_;
}

void Form1::catchUp() {
    if (chartView->width() != labelledWidth_) {
        redraw();
    } else if (plotColumns() != drawnColumns_) {
        redrawPoints();
    }
}

void Form1::redrawPoints() {
    // A window that is not shown has no plot to reduce for: it reduces once it is laid out, and
    // rows that come meanwhile cost no drawing.
    if (!isVisible()) {
        drawnColumns_ = 0;
        return;
    }
    const ChartLines* lines = shownLines();
    drawnColumns_ = plotColumns();
    const auto [first, last] = timeSpan();
    qsizetype drawn = 0;
    for (qsizetype i = 0; i < series_.size(); ++i) {
        const ChartLine& line = lines->lines()[std::size_t(i)];
        const std::vector<std::size_t> kept =
            reduceToColumns(line.seconds, line.values, first, last, drawnColumns_);
        QList<QPointF> points;
        points.reserve(qsizetype(kept.size()));
        for (std::size_t k : kept) points.append(QPointF(line.seconds[k], line.values[k]));
        series_[i]->replace(points);
        drawn += series_[i]->isVisible() ? points.size() : 0;
    }
    // Smoothing costs most of a dense chart's paint and shows little where every pixel column
    // holds a stroke already.
    chartView->setRenderHint(QPainter::Antialiasing, drawn <= kMostSmoothPoints);
}

void Form1::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again at the same size, the plot reports no change: the rows that came while the
    // window was closed are drawn here.
    QMetaObject::invokeMethod(this, &Form1::catchUp, Qt::QueuedConnection);
}

QString Form1::pointText(const QLineSeries* series, QPointF point) const {
    const qsizetype at = series_.indexOf(const_cast<QLineSeries*>(series));
    const ChartLines* lines = shownLines();
    if (at < 0 || !lines) return {};
    const QList<QPointF> points = series->points();
    if (points.isEmpty()) return {};
    auto next = std::lower_bound(points.begin(), points.end(), point.x(),
                                 [](const QPointF& p, double x) { return p.x() < x; });
    if (next == points.end() ||
        (next != points.begin() && point.x() - (next - 1)->x() < next->x() - point.x()))
        --next;
    const ChartLine& line = lines->lines()[std::size_t(at)];
    const QString value = line.metric == Metric::Threads
                              ? QString::number(qRound64(next->y()))
                              : QStringLiteral("%1 MiB").arg(next->y(), 0, 'f', 1);
    // Named as in the legend, verdict included: past a few lines the hover is all there is.
    return QStringLiteral("%1\n时间：%2\n%3：%4")
        .arg(series->name(), qs(elapsedText(next->x())), qs(metricLabel(line.metric)), value);
}

}  // namespace monitor
