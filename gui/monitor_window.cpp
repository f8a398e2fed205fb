#include "gui/monitor_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFile>
#include <QFocusEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include "app/app_info.h"
#include "app/whole_number.h"
#include "gui/about_dialog.h"
#include "gui/chart_window.h"
#include "gui/recovery_prompt.h"
#include "monitor/form_layout.h"
#include "monitor/record_file.h"
#include "monitor/text_encoding.h"
#include "ui/compact_combo_box.h"
#include "ui/form_controls.h"
#include "ui/line.h"
#include "ui/message_box.h"
#include "ui/window_place.h"

namespace monitor {
namespace {

const QString kCaption = QStringLiteral("Tessvane资源");
constexpr int kNameBytesRole = Qt::UserRole;

QString qs(std::string_view text) {
    return QString::fromUtf8(text.data(), qsizetype(text.size()));
}

int selectedIndex(const QListWidget* list) {
    const QList<QListWidgetItem*> selected = list->selectedItems();
    return selected.isEmpty() ? -1 : list->row(selected.constFirst());
}

// Moves the selected name of `from` to the end of `to`; the entry that takes its place is
// selected, so repeated presses move consecutive entries.
void moveSelected(QListWidget* from, QListWidget* to) {
    int i = selectedIndex(from);
    if (i < 0) return;
    to->addItem(from->takeItem(i));
    from->clearSelection();
    if (i < from->count()) {
        from->setCurrentRow(i, QItemSelectionModel::ClearAndSelect);
    } else {
        from->setCurrentItem(nullptr, QItemSelectionModel::Clear);
    }
}

enum class SaveOrNot { Save, Discard, Cancel };

// A question with "保存", the default button so that Enter saves, "不保存" and "取消".
SaveOrNot askSaveOrNot(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Question, ui::applicationTitle(), text, QMessageBox::NoButton,
                    parent);
    QPushButton* save = box.addButton(QStringLiteral("保存"), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(QStringLiteral("不保存"), QMessageBox::DestructiveRole);
    box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(save);
    ui::fitCaption(box);
    box.exec();
    if (box.clickedButton() == save) return SaveOrNot::Save;
    if (box.clickedButton() == discard) return SaveOrNot::Discard;
    return SaveOrNot::Cancel;
}

// The question's answer in the terms of the one who asked.
template <typename Choice>
Choice choiceOf(SaveOrNot answer, Choice save, Choice discard, Choice cancel) {
    switch (answer) {
        case SaveOrNot::Save:
            return save;
        case SaveOrNot::Discard:
            return discard;
        case SaveOrNot::Cancel:
            break;
    }
    return cancel;
}

}  // namespace

Form2::Form2(std::unique_ptr<procinfo::ProcessQuery> query, std::string journalFolder,
             QWidget* parent)
    : QWidget(parent),
      codeset(app::systemCodeset()),
      query_(std::move(query)),
      session_(std::move(journalFolder), query_.get()) {
    createControls();

    showMessage = [this](const QString& text, const QString& caption) {
        ui::messageBox(this, text, caption);
    };
    showSaveDialog = [this] { return cdl.showSave(this); };
    askUnsaved = [this] {
        return choiceOf(askSaveOrNot(this, QStringLiteral("记录尚未保存。是否先保存记录？")),
                        UnsavedChoice::Save, UnsavedChoice::Discard, UnsavedChoice::Cancel);
    };
    askRecovery = [this](const RecoveryOffer& offer) {
        return choiceOf(askSaveOrNot(nullptr, qs(recoveryQuestion(offer, decoder()))),
                        RecoveryChoice::Save, RecoveryChoice::Discard, RecoveryChoice::Keep);
    };
    showAbout = [this] {
        frmAbout dialog(this);
        dialog.exec();
    };
    showChart = [this](const QByteArray& name) { openChart(name); };

    connect(btnAdd, &QPushButton::clicked, this, &Form2::btnAdd_Click);
    connect(btnRemove, &QPushButton::clicked, this, &Form2::btnRemove_Click);
    connect(btnSave, &QPushButton::clicked, this, &Form2::btnSave_Click);
    connect(btnStart, &QPushButton::clicked, this, &Form2::btnStart_Click);
    connect(btnStop, &QPushButton::clicked, this, &Form2::btnStop_Click);
    connect(btnAbout, &QPushButton::clicked, this, &Form2::btnAbout_Click);
    connect(btnChart, &QPushButton::clicked, this, &Form2::btnChart_Click);
    connect(lstProcessResult, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
        lstProcessResult->setCurrentItem(item);
        lstProcessResult_DblClick();
    });
    connect(&Timer1, &ui::Timer::timeout, this, &Form2::Timer1_Timer);
    txtInt->installEventFilter(this);
    // Only a dialog's buttons take Enter by themselves; this window's take it in eventFilter.
    for (QPushButton* b : {btnAdd, btnRemove, btnSave, btnStart, btnStop, btnAbout, btnChart})
        b->installEventFilter(this);
}

Form2::~Form2() = default;

void Form2::createControls() {
    ui::buildForm(this, layout::kForm2);
    Frame1 = ui::formControl<QGroupBox>(this, "Frame1");
    lstProcess = ui::formControl<QListWidget>(this, "lstProcess");
    btnAdd = ui::formControl<QPushButton>(this, "btnAdd");
    btnRemove = ui::formControl<QPushButton>(this, "btnRemove");
    btnChart = ui::formControl<QPushButton>(this, "btnChart");
    lstProcessResult = ui::formControl<QListWidget>(this, "lstProcessResult");
    Frame2 = ui::formControl<QGroupBox>(this, "Frame2");
    Label2 = ui::formControl<QLabel>(this, "Label2");
    txtInt = ui::formControl<QLineEdit>(this, "txtInt");
    cmbInt = ui::formControl<QComboBox>(this, "cmbInt");
    Label3 = ui::formControl<QLabel>(this, "Label3");
    lstName = ui::formControl<QListWidget>(this, "lstName");
    txtFileName = ui::formControl<QLineEdit>(this, "txtFileName");
    btnSave = ui::formControl<QPushButton>(this, "btnSave");
    Line1[1] = ui::formControl<ui::Line>(this, "Line1_1");
    Line1[0] = ui::formControl<ui::Line>(this, "Line1_0");
    btnStart = ui::formControl<QPushButton>(this, "btnStart");
    btnStop = ui::formControl<QPushButton>(this, "btnStop");
    btnAbout = ui::formControl<QPushButton>(this, "btnAbout");

    ui::makeCompactComboBox(cmbInt);
    cmbInt->setInsertPolicy(QComboBox::NoInsert);  // typing changes the text, not the items

    Timer1.setEnabled(false);
    Timer1.setInterval(kDefaultPeriodMs);
}

void Form2::load() {
    procinfo::ConnectResult connected = query_->connect();
    if (connected.connection) {
        for (const std::string& name : connected.connection->listProcesses()) {
            // A name need not be UTF-8; its bytes are what the queries match.
            auto* item = new QListWidgetItem(qs(processNameLabel(name, codeset)), lstProcess);
            item->setData(kNameBytesRole, QByteArray::fromStdString(name));
        }
    } else {
        showMessage(QStringLiteral("无法读取正在运行的进程：%1").arg(qs(connected.error)),
                    QString());
    }

    btnStop->setEnabled(false);

    // Every metric of the table, in its order; memory in use is checked.
    for (const MetricInfo& metric : kMetrics) {
        auto* item = new QListWidgetItem(qs(metric.label), lstName);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(metric.metric == Metric::Memory ? Qt::Checked : Qt::Unchecked);
    }

    cmbInt->addItem(qs(kUnitSeconds));
    cmbInt->addItem(qs(kUnitMinutes));
    if (cmbInt->count() > 0) cmbInt->setCurrentIndex(0);
    cmbInt->lineEdit()->setCursorPosition(0);  // the box is narrow: show the start of the unit
}

void Form2::btnAdd_Click() {
    moveSelected(lstProcess, lstProcessResult);
}

void Form2::btnRemove_Click() {
    moveSelected(lstProcessResult, lstProcess);
}

bool Form2::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        auto* b = qobject_cast<QPushButton*>(watched);
        // While a press is being dropped the filter also sees other windows' buttons.
        if (b && isAncestorOf(b) && b->isEnabled() &&
            (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)) {
            // A held key presses once.
            if (!key->isAutoRepeat()) b->click();
            return true;
        }
    }
    if (watched == txtInt && event->type() == QEvent::FocusOut) {
        // Only a move to another control is a leave; the window losing the activation to a
        // message box, a dialog or another program is not.
        Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            txtInt_LostFocus();
            // A click moved the focus and its message box took the release: the press that
            // follows would leave the clicked button held down, so it is dropped, as the
            // message cancels the click.
            if (reason == Qt::MouseFocusReason && intervalRejected_) dropPendingPress();
        }
    } else if (dropPress_ && event->type() == QEvent::MouseButtonPress) {
        dropPress_ = false;
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void Form2::dropPendingPress() {
    dropPress_ = true;
    qApp->installEventFilter(this);
    // The press is delivered right after the focus change, before any queued call.
    QTimer::singleShot(0, this, [this] {
        dropPress_ = false;
        qApp->removeEventFilter(this);
    });
}

void Form2::txtInt_LostFocus() {
    intervalRejected_ = false;
    if (cmbInt->currentText() != qs(kUnitSeconds)) return;
    const QString text = txtInt->text();
    app::WholeNumber n = app::toWholeNumber(text.toStdString());
    if (n.ok() && n.value <= kMaxSeconds) return;
    intervalRejected_ = true;
    // A number beyond 32 bits is too large as well; a text that is no number is told so.
    QString message = QStringLiteral("请输入小于65的时间间隔");
    if (text.trimmed().isEmpty())
        message = QStringLiteral("没有输入时间间隔，请输入小于65的时间间隔");
    else if (n.error == app::NumberError::NotANumber)
        message = QStringLiteral("“%1”不是数字，请输入小于65的时间间隔").arg(text);
    showMessage(message, QString());
    txtInt->setText(QStringLiteral("60"));
}

void Form2::btnSave_Click() {
    cdl.setFilter(QStringLiteral("*.csv (*.csv)"));
    showSaveDialog();
    txtFileName->setText(cdl.fileName());
    if (!txtFileName->text().isEmpty()) btnStart->setEnabled(true);
}

void Form2::btnStart_Click() {
    StartRequest request;
    for (int i = 0; i < lstProcessResult->count(); ++i) {
        const QListWidgetItem* item = lstProcessResult->item(i);
        request.chosenNames.push_back(item->data(kNameBytesRole).toByteArray().toStdString());
        request.chosenLabels.push_back(item->text().toStdString());
    }
    for (int i = 0; i < lstName->count(); ++i) {
        if (lstName->item(i)->checkState() != Qt::Checked) continue;
        // The list holds the metrics' own labels only.
        if (std::optional<Metric> metric = metricFromLabel(lstName->item(i)->text().toStdString()))
            request.checkedMetrics.push_back(*metric);
    }
    if (app::WholeNumber n = app::toWholeNumber(txtInt->text().toStdString()); n.ok())
        request.interval = n.value;
    request.unit = unitOfBox();

    if (StartRefusal refusal = Recording::check(request); refusal != StartRefusal::None) {
        showMessage(qs(startRefusalMessage(refusal)), kCaption);
        return;
    }
    // A stopped record whose save failed is not replaced without asking; a running one is, as
    // starting over while recording means.
    if (!recording().isRunning() && !settleUnsavedRecord()) return;

    // The session journals a name typed without its folder with the folder it is started in.
    const std::string path =
        recordFilePath(txtFileName->text().toStdString(), app::executableFolder());
    StartOutcome outcome =
        session_.start(request, codeset, QFile::encodeName(qs(path)).toStdString());
    Timer1.setEnabled(true);
    Timer1.setInterval(outcome.timerPeriodMs);
    btnStart->setEnabled(false);
    btnStop->setEnabled(true);
    emit recordingStarted();
    showJournalProblem();
}

void Form2::Timer1_Timer() {
    if (!recording().isRunning()) return;
    // The unit box is read afresh at every tick.
    if (session_.tick(unitOfBox(), *query_)) emit rowRecorded();
    showJournalProblem();
}

void Form2::btnStop_Click() {
    stopRecording();
    if (!saveRecord()) return;
    btnStart->setEnabled(true);
    btnStop->setEnabled(false);
}

RecordSave Form2::writeRecord(QString& path) {
    path = qs(recordFilePath(txtFileName->text().toStdString(), app::executableFolder()));
    return session_.save(QFile::encodeName(path).toStdString());
}

bool Form2::saveRecord() {
    QString path;
    RecordSave saved = writeRecord(path);
    if (!saved.ok) {
        QString text = QStringLiteral(
                           "无法保存记录文件“%1”：%2\n记录仍保留在内存中，请选择其他文件后"
                           "再点击“保存并停止”。")
                           .arg(path, qs(saved.error));
        // A crash from here on brings back only what the journal holds.
        if (session_.journalBroken())
            text += QStringLiteral("\n恢复文件只保留了前 %1 行（共 %2 行）。")
                        .arg(session_.journaledRows())
                        .arg(recording().record().rowCount());
        showMessage(text, QString());
        return false;
    }
    // The record is saved; a table that could not be written beside it is told.
    if (std::string problem = tableSaveProblem(saved.table, decoder()); !problem.empty())
        showMessage(qs(problem), QString());
    return true;
}

void Form2::showJournalProblem() {
    if (std::optional<std::string> problem = session_.takeJournalProblem())
        showMessage(qs(*problem), QString());
}

IntervalUnit intervalUnitOfText(std::string_view text) {
    if (text == kUnitSeconds) return IntervalUnit::Seconds;
    if (text == kUnitMinutes) return IntervalUnit::Minutes;
    return IntervalUnit::Neither;
}

void Form2::stopRecording() {
    Timer1.setEnabled(false);
    session_.stop();
}

IntervalUnit Form2::unitOfBox() const {
    return intervalUnitOfText(cmbInt->currentText().toStdString());
}

DecodeText Form2::decoder() const {
    return [codeset = codeset](std::string_view bytes) { return decodeText(bytes, codeset); };
}

void Form2::recoverJournals() {
    if (session_.journalFolder().empty()) return;
    offerRecoveries(session_.journalFolder(),
                    {askRecovery, [this](const QString& text) { showMessage(text, QString()); },
                     decoder(), [this] { return endRequested_; }});
}

int Form2::endOnRequest() {
    endRequested_ = true;
    stopRecording();
    if (!recording().hasUnsavedRecord()) return 0;
    QString path;
    // A save without its table is not whole, and the status says so.
    return writeRecord(path).whole() ? 0 : 1;
}

void Form2::saveForLogout() {
    if (!recording().hasUnsavedRecord()) return;
    QString path;
    if (writeRecord(path).ok) {
        // Saved, it stops as "保存并停止" stops it, the query's held files given back.
        stopRecording();
        btnStart->setEnabled(true);
        btnStop->setEnabled(false);
    }
}

void Form2::btnAbout_Click() {
    showAbout();
}

void Form2::btnChart_Click() {
    int i = selectedIndex(lstProcessResult);
    if (i < 0 && lstProcessResult->count() > 0) i = 0;
    showChart(i < 0 ? QByteArray() : lstProcessResult->item(i)->data(kNameBytesRole).toByteArray());
}

void Form2::lstProcessResult_DblClick() {
    const int i = selectedIndex(lstProcessResult);
    if (i >= 0) showChart(lstProcessResult->item(i)->data(kNameBytesRole).toByteArray());
}

void Form2::openChart(const QByteArray& name) {
    const bool first = !chart_;
    if (first) {
        chart_ = std::make_unique<Form1>();
        chart_->codeset = codeset;
        MonitorLink link;
        link.query = query_.get();
        link.recording = &session_.recording();
        link.names = [this] {
            std::vector<OfferedName> names;
            for (const QListWidget* list : {lstProcessResult, lstProcess}) {
                for (int i = 0; i < list->count(); ++i) {
                    const QListWidgetItem* item = list->item(i);
                    names.push_back({item->data(kNameBytesRole).toByteArray(), item->text()});
                }
            }
            return names;
        };
        // The chart's dialogs start beside the record the window saves.
        link.recordFile = [this] {
            return qs(recordFilePath(txtFileName->text().toStdString(), app::executableFolder()));
        };
        chart_->setMonitor(std::move(link));
        connect(this, &Form2::recordingStarted, chart_.get(), &Form1::recordingStarted);
        connect(this, &Form2::rowRecorded, chart_.get(), &Form1::rowRecorded);
    }
    // Beside this window, not over it, the first time it opens; where the user put it after.
    if (first) {
        const QScreen* screen = this->screen();
        if (screen)
            // At the size it will show at: never narrower than its controls need.
            chart_->move(ui::besideWindow(frameGeometry(),
                                          chart_->size().expandedTo(chart_->minimumSizeHint()),
                                          screen->availableGeometry())
                             .topLeft());
    }
    // Shown first: a chart draws only while it is shown.
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
    // Opened again without a name, it keeps what it shows.
    if (first || !name.isEmpty()) chart_->chooseName(name);
}

bool Form2::settleUnsavedRecord() {
    if (!recording().hasUnsavedRecord()) return true;
    switch (askUnsaved()) {
        case UnsavedChoice::Save:
            btnStop_Click();
            return !recording().hasUnsavedRecord();
        case UnsavedChoice::Discard:
            session_.discard();
            return true;
        case UnsavedChoice::Cancel:
            break;
    }
    return false;
}

void Form2::closeEvent(QCloseEvent* event) {
    if (!settleUnsavedRecord()) {
        event->ignore();
        return;
    }
    Timer1.setEnabled(false);
    // The program ends with this window: the chart goes with it.
    if (chart_) chart_->close();
    event->accept();
}

}  // namespace monitor
