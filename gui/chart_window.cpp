/*
 * Builds the chart window and moves it between two sources of lines: a process watched live,
 * either sampled by a timer or fed by a running recording, and a record opened from a file. The
 * source holds the lines and the state; the view, the line list and the trend worker are fed from
 * it, so a change goes to the source first and to the widgets after. A new set of lines ends in
 * rebuildSeries, while one more live row takes the cheaper liveRowAdded. The name box serves both
 * modes, with raw name bytes as item data when live and an index into the file's names otherwise.
 */
#include "gui/chart_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <new>
#include <string_view>
#include <utility>

#include "app/app_info.h"
#include "app/file_paths.h"
#include "monitor/chart_flow.h"
#include "monitor/text_encoding.h"
#include "monitor/window_fit.h"
#include "ui/message_box.h"
#include "ui/window_place.h"

namespace monitor {
namespace {

// The length is passed along, so the view needs no terminating zero. The bytes are read as UTF-8.
QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

QPushButton* button(QWidget* parent, const char* name, const QString& caption) {
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    return b;
}

// Ticked before connectPieces runs, so the tick reaches no handler while the window is being
// built.
QCheckBox* checkBox(QWidget* parent, const char* name, Metric metric) {
    auto* c = new QCheckBox(qs(metricLabel(metric)), parent);
    c->setObjectName(QLatin1String(name));
    c->setChecked(true);
    return c;
}

}  // namespace

// The controls must exist before the connections, which take their pointers. The dialogs are held
// as callables, and the click handlers reach them through these alone.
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
        // A cancelled dialog gives an empty path, which btnOpen_Click takes as nothing to do.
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
    // activated comes from the user's choice alone, so refilling the box in code restarts nothing.
    // The currentIndexChanged handler in connectPieces runs for both, and for a user's choice it
    // runs first.
    connect(cmbProcess, &QComboBox::activated, this, &Form1::nameChosen);
    connectPieces();
    setButtons();
}

// Deleting the view here also takes it out of its parent, so the base destructor does not delete
// it again.
Form1::~Form1() {
    // The plot reads the source, which goes before the window's children do.
    delete chartView;
}

void Form1::connectPieces() {
    // The file's name shown follows the list, however it was chosen.
    connect(cmbProcess, &QComboBox::currentIndexChanged, this, [this] {
        // In file mode the data is the index showFile stored. Clearing the box also lands here,
        // with no data, which reads as 0.
        const int entry = cmbProcess->currentData().toInt();
        source_.showEntry(entry >= 0 ? std::size_t(entry) : source_.fileNames().size());
    });
    connect(chkFromZero, &QCheckBox::toggled, this,
            [this](bool fromZero) { chartView->setFromZero(fromZero); });
    connect(chkLogScale, &QCheckBox::toggled, this,
            [this](bool logScale) { chartView->setLogScale(logScale); });
    connect(chkClock, &QCheckBox::toggled, this,
            [this](bool clock) { chartView->setClockTime(clock); });
    connect(cmbSpan, &QComboBox::currentIndexChanged, this, [this] {
        chartView->setRecent(ChartFlow::recentSpan(cmbSpan->currentData().toInt()));
    });
    // Every time there is, however it was narrowed.
    connect(btnSeeAll, &QPushButton::clicked, this, [this] {
        // Choosing the entry emits a signal only if the index changes. With that entry already
        // chosen and the plot zoomed by hand, nothing would happen without the seeAll call that
        // follows.
        cmbSpan->setCurrentIndex(cmbSpan->findData(0));
        chartView->seeAll();
    });
    for (QCheckBox* c : {chkMemory, chkPeak, chkThreads, chkGrowingOnly})
        connect(c, &QCheckBox::toggled, this, [this] { chartView->refilter(); });
    // The plot asks for the filter through this call, so refilter needs no arguments and the check
    // boxes and the list stay the one place where the choice is kept.
    chartView->plot().filter = [this] { return lineFilter(); };
    trends_.nextJob = [this] { return source_.trendJob(); };
    trends_.found = [this](std::optional<std::size_t> entry, std::vector<Trend> trends) {
        source_.takeTrends(entry, std::move(trends));
        // Lines that came after the figures were taken show no verdict until the next one.
        if (source_.trendsKnown()) {
            chartView->restyle();
            // Not anew: the verdicts change what the rows say, not which lines there are, so lines
            // the user hid stay hidden.
            refreshLineList(false);
        }
    };
    connect(lineList, &ChartLineList::visibilityChanged, this, [this] { chartView->refilter(); });
    connect(lineList, &ChartLineList::lineChosen, this,
            [this](std::size_t line) { chartView->highlight(line); });
    trends_.atOnce = [this] { return source_.state() == ChartSource::State::File; };
}

// The starting ticks and the starting span are set before anything is connected, so the view is
// not told of them. A default changed here has to agree with what the plot starts with.
void Form1::createControls() {
    cmbProcess = new QComboBox(this);
    cmbProcess->setObjectName(QStringLiteral("cmbProcess"));
    cmbProcess->setEditable(false);
    cmbProcess->setMinimumContentsLength(16);
    // The width follows the 16 characters set above, not the longest name, so a long process name
    // does not widen the window.
    cmbProcess->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    chkMemory = checkBox(this, "chkMemory", Metric::Memory);
    chkPeak = checkBox(this, "chkPeak", Metric::PeakMemory);
    chkThreads = checkBox(this, "chkThreads", Metric::Threads);
    chkGrowingOnly = new QCheckBox(QStringLiteral("只显示增长"), this);
    chkGrowingOnly->setObjectName(QStringLiteral("chkGrowingOnly"));
    chkFromZero = new QCheckBox(QStringLiteral("从零开始"), this);
    chkFromZero->setObjectName(QStringLiteral("chkFromZero"));
    chkFromZero->setChecked(true);
    chkLogScale = new QCheckBox(QStringLiteral("对数刻度"), this);
    chkLogScale->setObjectName(QStringLiteral("chkLogScale"));
    chkClock = new QCheckBox(QStringLiteral("时钟时间"), this);
    chkClock->setObjectName(QStringLiteral("chkClock"));
    cmbSpan = new QComboBox(this);
    cmbSpan->setObjectName(QStringLiteral("cmbSpan"));
    for (const ChartFlow::SpanChoice& choice : ChartFlow::spanChoices())
        cmbSpan->addItem(qs(choice.label), choice.seconds);
    // The entry whose data is 0 stands for the whole time. The span choices must include it, or
    // findData gives -1 and the box shows nothing.
    cmbSpan->setCurrentIndex(cmbSpan->findData(0));
    btnSeeAll = button(this, "btnSeeAll", QStringLiteral("显示全部"));
    btnStart = button(this, "btnStart", QStringLiteral("开始"));
    btnStop = button(this, "btnStop", QStringLiteral("停止"));
    btnOpen = button(this, "btnOpen", QStringLiteral("打开记录..."));
    btnImage = button(this, "btnImage", QStringLiteral("保存图片..."));
    chartView = new ChartView(this, source_);
    lineList = new ChartLineList(this);

    // What is charted above, how it is shown below.
    auto* controls = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{cmbProcess, chkMemory, chkPeak, chkThreads,
                                                      btnStart, btnStop, btnOpen, btnImage})
        controls->addWidget(w);
    controls->addStretch(1);
    auto* showing = new QHBoxLayout;
    for (QWidget* w : std::initializer_list<QWidget*>{chkGrowingOnly, chkFromZero, chkLogScale,
                                                      chkClock, cmbSpan, btnSeeAll})
        showing->addWidget(w);
    showing->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(controls);
    layout->addLayout(showing);
    auto* splitter = new QSplitter(Qt::Horizontal, this);
    splitter->setObjectName(QStringLiteral("chartSplitter"));
    // The splitter becomes the parent of the view and the list, and the window owns them through
    // it.
    splitter->addWidget(chartView);
    splitter->addWidget(lineList);
    splitter->setStretchFactor(0, 3);
    splitter->setStretchFactor(1, 2);
    splitter->setChildrenCollapsible(false);
    // The plot keeps most of the window; the list scrolls sideways to the columns past its width.
    splitter->setSizes({620, 480});
    layout->addWidget(splitter, 1);
    // The size it had when it was last closed.
    resize(ui::rememberedSize(kSizeKey, QSize(monitor::kChartWidth, monitor::kChartHeight)));

    // The timer stays off until startLive finds that the source has to be sampled. The interval is
    // in milliseconds, hence the factor.
    Timer1.setEnabled(false);
    Timer1.setInterval(ChartSource::kSampleSeconds * 1000);
}

// Reads link_ from here on, since link has been moved from.
void Form1::setMonitor(MonitorLink link) {
    link_ = std::move(link);
    source_.setMonitor(link_.recording, link_.query);
    offerMonitorNames({});
    setButtons();
}

// Fills the box with the monitor's names, keyed by their bytes; the text is for display only. A
// name offered twice is entered once: a, b, a gives two entries. A chosen name that is not offered
// is added at the end, so it can still be selected. With no names at all the box stays empty with
// index -1, which startLive checks through the count.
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

// Meant for live mode, where the data holds the name's bytes. In file mode the data is an index,
// and this would return its digits.
std::string Form1::chosenName() const {
    return cmbProcess->currentData().toByteArray().toStdString();
}

// Both the plot and pictureSet take their filter from here, so a saved picture lists the lines the
// chart shows. The metrics are indexed by the enum's value.
LineFilter Form1::lineFilter() const {
    LineFilter filter;
    const std::pair<Metric, const QCheckBox*> ticks[] = {
        {Metric::Memory, chkMemory}, {Metric::PeakMemory, chkPeak}, {Metric::Threads, chkThreads}};
    for (const auto& [metric, box] : ticks)
        filter.metrics[static_cast<std::size_t>(metric)] = box->isChecked();
    filter.growingOnly = chkGrowingOnly->isChecked();
    filter.hidden = lineList->lineModel()->hiddenLines();
    return filter;
}

// Charting begins at once only if the name is being recorded; otherwise the name is selected and
// waits for the start button.
void Form1::chooseName(const QByteArray& name) {
    // The name charted now, live: nothing starts over.
    if (source_.isLive() && source_.running() && chosenName() == name.toStdString()) return;
    offerMonitorNames(name);
    restartLive(false);
}

// For a file the index handler has already switched the source to the chosen entry, so only the
// drawing is left. For a live chart, running() is read before restartLive clears the source, so a
// running chart goes on with the new name.
void Form1::nameChosen() {
    if (source_.state() == ChartSource::State::File) {
        rebuildSeries();
    } else {
        restartLive(source_.running());
    }
}

// The timer stops first, so no tick can add a sample of the old name to the cleared lines.
void Form1::restartLive(bool start) {
    Timer1.setEnabled(false);
    source_.clearLive();
    // Verdicts on their way belong to lines that are gone.
    trends_.forget();
    // A name being recorded is shown at once: its rows are there already.
    if (start || source_.recordedEntry(chosenName())) {
        startLive();
    } else {
        rebuildSeries();
        setButtons();
    }
}

// Does nothing without a name or while a file is shown. If the source refuses to start, the timer
// stays off and only the title and buttons are refreshed.
void Form1::startLive() {
    if (cmbProcess->count() == 0 || source_.state() == ChartSource::State::File) return;
    Timer1.setEnabled(false);
    trends_.forget();
    if (source_.startLive(chosenName(), cmbProcess->currentText().toStdString())) {
        rebuildSeries();
        // A recording delivers its rows through rowRecorded, so the timer stays off. Otherwise the
        // first sample is taken right away, as the timer's own first tick comes a full interval
        // later.
        if (source_.state() == ChartSource::State::Recording) {
            trends_.start();
        } else {
            Timer1_Timer();
            Timer1.setEnabled(true);
        }
    }
    setButtons();
}

bool Form1::recordingRunning() const {
    return link_.recording && link_.recording->isRunning();
}

std::string Form1::fileName() const {
    return QFileInfo(filePath_).fileName().toStdString();
}

void Form1::updateTitle() {
    setWindowTitle(qs(ChartFlow::windowTitle(source_, recordingRunning(),
                                             cmbProcess->currentText().toStdString(), fileName())));
}

// Call it after a change of the source's state, the chosen name or the file: the title and the
// enabled buttons are worked out anew from these and are not updated otherwise.
void Form1::setButtons() {
    updateTitle();
    const ChartFlow::Buttons buttons = ChartFlow::buttons(source_, cmbProcess->count() > 0);
    btnStart->setEnabled(buttons.start);
    btnStop->setEnabled(buttons.stop);
    chkClock->setEnabled(buttons.clock);
}

void Form1::btnStart_Click() {
    startLive();
}

void Form1::btnStop_Click() {
    Timer1.setEnabled(false);
    source_.stop();
    setButtons();
}

// Also called directly by startLive for the first sample. A sample that yields no row leaves the
// view and the list untouched.
void Form1::Timer1_Timer() {
    if (source_.sample(chosenName())) liveRowAdded();
}

// A sampled chart switches to the recording's rows if its name is among those recorded; startLive
// then turns the timer off. Otherwise sampling goes on, and the title is refreshed because it
// depends on whether a recording runs.
void Form1::recordingStarted() {
    if (!source_.isLive() || !source_.running()) return;
    if (source_.recordingStarted(chosenName())) {
        startLive();
    } else {
        setButtons();
    }
}

void Form1::rowRecorded() {
    if (source_.takeRecordedRow()) liveRowAdded();
}

// The common end of sampled and recorded rows. Hidden lines stay hidden, as the list is not filled
// anew.
void Form1::liveRowAdded() {
    chartView->addNew();
    refreshLineList(false);
    trends_.due();
}

void Form1::rebuildSeries() {
    // A file's name shown for the first time: its verdicts come while its lines are drawn.
    if (source_.state() == ChartSource::State::File) trends_.start();
    // Other lines: none is hidden, before the series are made.
    refreshLineList(true);
    // The view comes last because its filter reads the hidden lines from the list. In the other
    // order, marks left from the previous lines could hide new ones.
    chartView->rebuild();
}

// Having no lines gives an empty list. The limit is the one pictureSet uses too, so the list and
// the picture stop at the same line.
void Form1::refreshLineList(bool anew) {
    const ChartLines* lines = source_.lines();
    lineList->showRows(lines ? lineRows(
                                   *lines, [this](std::size_t i) { return source_.trendOf(i); },
                                   ChartSource::kMostLines)
                             : std::vector<LineRow>{},
                       anew);
}

void Form1::btnOpen_Click() {
    const QString path = askRecordFile();
    if (path.isEmpty()) return;
    QString error;
    try {
        if (!openRecord(path, error)) showMessage(error);
    } catch (const std::bad_alloc&) {
        // The monitor window may be recording: the program goes on without this chart.
        showMessage(qs(ChartFlow::outOfMemory(path.toStdString())));
    }
}

// Fills error only when it returns false. The encoded name is for opening the file, the UTF-8 one
// for the text shown.
bool Form1::openRecord(const QString& path, QString& error) {
    // The lines take the chart's place only once the whole file has read: a file that fails
    // halfway leaves the chart as it was.
    ChartFlow::Opened opened =
        ChartFlow::openRecord(QFile::encodeName(path).toStdString(), path.toStdString(), codeset);
    if (!opened.ok) {
        error = qs(opened.error);
        return false;
    }
    ChartFile& file = opened.file;
    showFile(std::move(file.names), path, std::move(file.note), file.startedAt);
    return true;
}

// The source takes the lines before the box is refilled, because the refill reads the source's
// names and sets off the handler that calls showEntry.
void Form1::showFile(std::vector<ChartLines> names, const QString& path, std::string note,
                     std::optional<std::int64_t> startedAt) {
    Timer1.setEnabled(false);
    trends_.forget();
    source_.showFile(std::move(names), std::move(note), startedAt);
    filePath_ = path;
    // The picture is offered beside the record, named after it.
    cdl.setFileName(QFileInfo(path).absoluteDir().filePath(QFileInfo(path).completeBaseName() +
                                                           QStringLiteral(".png")));
    // Read before the box is cleared, so that a name the file shares with the previous choice
    // stays selected. With b chosen and a file holding a and b, index 1 is kept; without a match
    // the first name is taken.
    const QString chosen = cmbProcess->currentText();
    cmbProcess->clear();
    for (std::size_t k = 0; k < source_.fileNames().size(); ++k)
        cmbProcess->addItem(qs(source_.fileNames()[k].name()), int(k));
    const int keep = cmbProcess->findText(chosen, Qt::MatchExactly);
    cmbProcess->setCurrentIndex(keep >= 0 ? keep : 0);
    rebuildSeries();
    setButtons();
}

// The open record's folder, else that of the monitor's record file, else empty for no preference.
QString Form1::dialogFolder() const {
    if (source_.state() == ChartSource::State::File) return QFileInfo(filePath_).absolutePath();
    const QString recordFile = link_.recordFile ? link_.recordFile() : QString();
    return recordFile.isEmpty() ? QString() : QFileInfo(recordFile).absolutePath();
}

void Form1::btnImage_Click() {
    cdl.setFilter(QStringLiteral("*.png (*.png);;*.svg (*.svg)"));
    // A name already there, from an opened record or an earlier save, is kept.
    if (cdl.fileName().isEmpty() && !dialogFolder().isEmpty())
        cdl.setFileName(QDir(dialogFolder()).filePath(QStringLiteral("chart.png")));
    if (!showSaveDialog()) return;
    QString path = cdl.fileName();
    // A name with no suffix gets one: chart becomes chart.png, while chart.svg stays as typed.
    if (QFileInfo(path).suffix().isEmpty()) path += QStringLiteral(".png");
    QString error;
    if (!saveImage(path, error)) showMessage(error);
}

// While a file is shown, a picture aimed at that same file is refused before anything is written.
// Both paths are made absolute first, so a relative spelling is recognised too.
bool Form1::saveImage(const QString& path, QString& error) {
    if (source_.state() == ChartSource::State::File &&
        app::samePath(QFile::encodeName(QFileInfo(path).absoluteFilePath()).toStdString(),
                      QFile::encodeName(QFileInfo(filePath_).absoluteFilePath()).toStdString())) {
        error = qs(ChartFlow::pictureOverRecord(path.toStdString()));
        return false;
    }
    return writePicture(path, {pictureSet()}, error);
}

// Settles the verdicts before reading trendOf, then keeps the rows that pass the filter and sorts
// them by the list's current order.
PictureSet Form1::pictureSet() {
    // The verdicts being computed belong in the picture's list.
    trends_.settle();
    PictureSet set;
    set.title = qs(ChartFlow::pictureTitle(source_, recordingRunning(),
                                           cmbProcess->currentText().toStdString(), fileName()));
    // The lines the plot draws, in the order the list shows them.
    if (const ChartLines* lines = source_.lines()) {
        const LineFilter filter = lineFilter();
        for (LineRow& row : lineRows(
                 *lines, [this](std::size_t i) { return source_.trendOf(i); },
                 ChartSource::kMostLines))
            if (source_.lineShown(row.line, filter)) set.rows.push_back(std::move(row));
        sortRows(set.rows, lineList->lineModel()->order());
    }
    set.panelSize = chartView->size();
    // Holds a pointer to the view, so the set must be used while the window lives. saveImage uses
    // it at once.
    set.drawPanels = [view = chartView](QPainter* painter, const QRectF& target) {
        view->render(painter, target);
    };
    return set;
}

// Empty when there are no lines or the index is past the last one.
QString Form1::lineLabel(std::size_t line) const {
    const ChartLines* lines = source_.lines();
    return lines && line < lines->lines().size() ? qs(lines->lines()[line].label) : QString();
}

QStringList Form1::shownLineNames() const {
    const QStringList names = chartView->lineNames();
    QStringList shown;
    // The shown lines are indices into the full list of names, hidden ones included, so they
    // cannot be used as positions among the shown names.
    for (std::size_t line : chartView->shownLines()) shown << names.value(qsizetype(line));
    return shown;
}

QString Form1::pointText(std::size_t line, double seconds) const {
    return chartView->pointText(line, seconds);
}

// Stored under the key createControls reads, so the next window opens at this size.
void Form1::closeEvent(QCloseEvent* event) {
    ui::rememberSize(kSizeKey, size());
    QWidget::closeEvent(event);
}

}  // namespace monitor
