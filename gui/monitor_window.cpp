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
#include <QTimer>

#include "app/app_info.h"
#include "app/freed_memory.h"
#include "app/whole_number.h"
#include "gui/about_dialog.h"
#include "gui/chart_window.h"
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
void moveSelected(const MonitorFlow& flow, QListWidget* from, QListWidget* to) {
    const std::optional<ListMove> move =
        flow.move(selectedIndex(from), static_cast<std::size_t>(from->count()));
    if (!move) return;
    to->addItem(from->takeItem(static_cast<int>(move->moved)));
    from->clearSelection();
    if (move->selectAfter) {
        from->setCurrentRow(static_cast<int>(*move->selectAfter),
                            QItemSelectionModel::ClearAndSelect);
    } else {
        from->setCurrentItem(nullptr, QItemSelectionModel::Clear);
    }
}

enum class SaveOrNot { Save, Discard, Cancel };

// The flow's question with its three buttons, the first the default so that Enter saves.
SaveOrNot askSaveOrNot(QWidget* parent, const Question& question) {
    QMessageBox box(QMessageBox::Question,
                    question.caption.empty() ? ui::applicationTitle() : qs(question.caption),
                    qs(question.text), QMessageBox::NoButton, parent);
    QPushButton* save = box.addButton(qs(Question::kButtons[0]), QMessageBox::AcceptRole);
    QPushButton* discard = box.addButton(qs(Question::kButtons[1]), QMessageBox::DestructiveRole);
    box.addButton(qs(Question::kButtons[2]), QMessageBox::RejectRole);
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

// Fills the window's list of running processes, from a listing taken now or started before.
void fillProcessList(Form2& form, procinfo::ProcessQuery& query) {
    procinfo::ConnectResult connected = query.connect();
    if (!connected.connection) {
        const Message failure = MonitorFlow::processListFailure(connected.error);
        form.showMessage(qs(failure.text), qs(failure.caption));
        return;
    }
    for (const std::string& name : connected.connection->listProcesses()) {
        // A name need not be UTF-8; its bytes are what the queries match.
        auto* item = new QListWidgetItem(qs(processNameLabel(name, form.codeset)), form.lstProcess);
        item->setData(kNameBytesRole, QByteArray::fromStdString(name));
    }
}

// The query with its listing under way, on a thread of its own while the widgets are built and
// the window shows: the list is filled once it is ready, from the event loop, so that neither
// the building nor the first show waits for it.
std::unique_ptr<procinfo::ProcessQuery> listingStarted(
    std::unique_ptr<procinfo::ProcessQuery> query, Form2* form) {
    if (!query) return query;
    procinfo::ProcessQuery* listing = query.get();
    query->startListing([form, listing] {
        // Dropped with the window if it goes first.
        QMetaObject::invokeMethod(
            form, [form, listing] { fillProcessList(*form, *listing); }, Qt::QueuedConnection);
    });
    return query;
}

}  // namespace

Form2::Form2(std::unique_ptr<procinfo::ProcessQuery> query, std::string journalFolder,
             QWidget* parent, std::string programFolder)
    : QWidget(parent),
      codeset(app::systemCodeset()),
      query_(listingStarted(std::move(query), this)),
      flow_(
          {
              .showControls = [this](const ControlStates& states) { showControls(states); },
              .setTimer =
                  [this](bool enabled, int periodMs) {
                      Timer1.setEnabled(enabled);
                      Timer1.setInterval(periodMs);
                  },
              .showMessage = [this](const Message& m) { showMessage(qs(m.text), qs(m.caption)); },
              .askUnsaved = [this](const Question&) { return askUnsaved(); },
              .askRecovery = [this](const RecoveryOffer& offer,
                                    const Question&) { return askRecovery(offer); },
              .encodePath =
                  [](const std::string& path) { return QFile::encodeName(qs(path)).toStdString(); },
              .decodePath =
                  [](const std::string& path) {
                      return QFile::decodeName(QByteArray::fromStdString(path)).toStdString();
                  },
              .showFileName =
                  [this](const std::string& path) {
                      txtFileName->setText(qs(path));
                      cdl.setFileName(qs(path));
                  },
              .focusStop = [this] { btnStop->setFocus(Qt::OtherFocusReason); },
          },
          std::move(journalFolder), query_.get(), std::move(programFolder),
          MonitorFlow::userFolders()) {
    createControls();

    showMessage = [this](const QString& text, const QString& caption) {
        ui::messageBox(this, text, caption);
    };
    showSaveDialog = [this] { return cdl.showSave(this); };
    askUnsaved = [this] {
        return choiceOf(askSaveOrNot(this, MonitorFlow::unsavedQuestion()), UnsavedChoice::Save,
                        UnsavedChoice::Discard, UnsavedChoice::Cancel);
    };
    askRecovery = [this](const RecoveryOffer& offer) {
        return choiceOf(askSaveOrNot(nullptr, MonitorFlow::recoveryQuestionOf(offer, codeset)),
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
    // A listing started with the window fills the list when it is ready; a query that started
    // none lists here.
    if (!query_->listingPending()) fillProcessList(*this, *query_);

    flow_.load();

    for (const MetricItem& metric : MonitorFlow::metricItems()) {
        auto* item = new QListWidgetItem(qs(metric.label), lstName);
        item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setCheckState(metric.checked ? Qt::Checked : Qt::Unchecked);
    }

    for (std::string_view unit : MonitorFlow::unitItems()) cmbInt->addItem(qs(unit));
    if (cmbInt->count() > 0) cmbInt->setCurrentIndex(0);
    cmbInt->lineEdit()->setCursorPosition(0);  // the box is narrow: show the start of the unit
}

void Form2::btnAdd_Click() {
    moveSelected(flow_, lstProcess, lstProcessResult);
}

void Form2::btnRemove_Click() {
    moveSelected(flow_, lstProcessResult, lstProcess);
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
    std::optional<IntervalRejection> rejection = MonitorFlow::checkInterval(
        cmbInt->currentText().toStdString(), txtInt->text().toStdString());
    intervalRejected_ = rejection.has_value();
    if (!rejection) return;
    showMessage(qs(rejection->message.text), qs(rejection->message.caption));
    txtInt->setText(qs(rejection->replacement));
}

void Form2::btnSave_Click() {
    cdl.setFilter(qs(kSaveFilterDescription) + QStringLiteral(" (") + qs(kSaveFilterPattern) +
                  QStringLiteral(")"));
    showSaveDialog();
    txtFileName->setText(cdl.fileName());
    flow_.fileChosen(fileNameText());
}

StartInputs Form2::startInputs() const {
    StartInputs inputs;
    for (int i = 0; i < lstProcessResult->count(); ++i) {
        const QListWidgetItem* item = lstProcessResult->item(i);
        inputs.chosen.push_back(
            {item->data(kNameBytesRole).toByteArray().toStdString(), item->text().toStdString()});
    }
    for (int i = 0; i < lstName->count(); ++i)
        inputs.metrics.push_back({lstName->item(i)->text().toStdString(),
                                  lstName->item(i)->checkState() == Qt::Checked});
    inputs.intervalText = txtInt->text().toStdString();
    inputs.unitText = cmbInt->currentText().toStdString();
    inputs.fileNameText = fileNameText();
    inputs.codeset = codeset;
    return inputs;
}

std::string Form2::fileNameText() const {
    return txtFileName->text().toStdString();
}

void Form2::showControls(const ControlStates& states) {
    btnStart->setEnabled(states.startEnabled);
    btnStop->setEnabled(states.stopEnabled);
    btnAdd->setEnabled(states.watchListEnabled);
    btnRemove->setEnabled(states.watchListEnabled);
}

void Form2::btnStart_Click() {
    if (flow_.start(startInputs())) emit recordingStarted();
}

void Form2::Timer1_Timer() {
    // The unit box is read afresh at every tick.
    if (flow_.tick(cmbInt->currentText().toStdString())) emit rowRecorded();
}

void Form2::btnStop_Click() {
    flow_.stopAndSave(fileNameText());
    // The save's buffers and the dialogs' are freed by now: an idle window need not keep them.
    app::returnFreedMemory();
}

void Form2::recoverJournals() {
    flow_.recoverJournals(codeset);
}

int Form2::endOnRequest() {
    return flow_.endOnRequest(fileNameText());
}

void Form2::saveForLogout() {
    flow_.saveForLogout(fileNameText());
}

void Form2::btnAbout_Click() {
    showAbout();
}

void Form2::btnChart_Click() {
    std::optional<std::size_t> i = MonitorFlow::chartEntry(
        selectedIndex(lstProcessResult), static_cast<std::size_t>(lstProcessResult->count()));
    showChart(i ? lstProcessResult->item(int(*i))->data(kNameBytesRole).toByteArray()
                : QByteArray());
}

void Form2::lstProcessResult_DblClick() {
    if (std::optional<std::size_t> i =
            MonitorFlow::chartEntryOnDoubleClick(selectedIndex(lstProcessResult)))
        showChart(lstProcessResult->item(int(*i))->data(kNameBytesRole).toByteArray());
}

void Form2::openChart(const QByteArray& name) {
    const bool first = !chart_;
    if (first) {
        chart_ = std::make_unique<Form1>();
        chart_->codeset = codeset;
        MonitorLink link;
        link.query = query_.get();
        link.recording = &flow_.recording();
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
            return qs(flow_.recordPath(txtFileName->text().toStdString()));
        };
        chart_->setMonitor(std::move(link));
        connect(this, &Form2::recordingStarted, chart_.get(), &Form1::recordingStarted);
        connect(this, &Form2::rowRecorded, chart_.get(), &Form1::rowRecorded);
    }
    // Beside this window, not over it, the first time it opens; where the user put it after.
    if (first) ui::placeBeside(*chart_, *this);
    // Shown first: a chart draws only while it is shown.
    chart_->show();
    chart_->raise();
    chart_->activateWindow();
    // Opened again without a name, it keeps what it shows.
    if (first || !name.isEmpty()) chart_->chooseName(name);
}

void Form2::closeEvent(QCloseEvent* event) {
    if (!flow_.close(fileNameText())) {
        event->ignore();
        return;
    }
    // The program ends with this window: the chart goes with it.
    if (chart_) chart_->close();
    event->accept();
}

}  // namespace monitor
