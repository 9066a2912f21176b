/*
 * Builds the reader console's main window and lets a ConsoleSession drive it; the dialog is passed
 * to the session in two of its arguments. The constructor creates, lays out and connects every
 * control before InitDialog runs. Clicks and panel events become session calls. The session in
 * turn reads and writes controls by ControlId through Control, Text and SetText, and queues work
 * onto the window through PostToWindow. Closing passes through done, which first waits for a
 * running exchange to finish.
 */
#include "ulxreaderapp_dlg.h"

#include <algorithm>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "about_dlg.h"
#include "app_icon.h"
#include "console_panel.h"
#include "data_edit.h"
#include "history_model.h"

using ulxapp::ControlId;

namespace {

// Uses the explicit length, so bytes after an embedded NUL are kept.
QString FromUtf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// The multi-line boxes hold LF line breaks; the console's texts use CR LF.
QString ToEditorText(const std::string& text) { return FromUtf8(text).replace("\r\n", "\n"); }
// Reverses ToEditorText: each LF becomes CR LF, so "a\nb" goes back out as "a\r\nb".
std::string FromEditorText(const QString& text) { return QString(text).replace('\n', "\r\n").toStdString(); }

QLabel* NewLabel(const char* text, const char* name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    // Plain text format, so text set from the session is never read as rich text markup.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QPushButton* NewButton(const char* text, const char* name, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    // Strong focus lets each button take focus both by Tab and by click.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

ULXReaderAPPDlg::ULXReaderAPPDlg(const ulxapp::LibraryApi& api, QWidget* parent, ulxapp::TickClock clock,
                                 ulxapp::ConsoleSession::Folders folders)
    : QDialog(parent), session_(api, *this, *this, std::move(folders), std::move(clock)) {
    setObjectName("ULXReaderAPPDlg");
    setWindowTitle("ULXReaderAPP");
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setWindowIcon(AppIcon());

    // Controls must exist before they are laid out and connected.
    CreateControls();
    LayOutControls();
    ConnectControls();

    // The window managers here own the system menu, so About sits in the
    // dialog's context menu and on F1.
    auto* about = new QAction("&About ULXReaderAPP...", this);
    about->setObjectName("aboutAction");
    about->setShortcut(QKeySequence(Qt::Key_F1));
    connect(about, &QAction::triggered, this, &ULXReaderAPPDlg::ShowAbout);
    addAction(about);
    // Shows the widget's actions, here About, in its right-click menu.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    // Runs only after every control exists and is connected.
    session_.InitDialog();
    endButton_->setFocus();  // the first control in tab order
}

void ULXReaderAPPDlg::CreateControls() {
    endButton_ = NewButton("Close", "endButton", this);
    // As the default button it takes Enter from fields that don't consume it, which closes the
    // window; ConnectPanel's filter keeps the panel's fields from reaching it.
    endButton_->setDefault(true);

    portList_ = new QComboBox(this);
    portList_->setObjectName("portList");
    portList_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    portList_->setMinimumContentsLength(16);
    portList_->setMaxVisibleItems(16);

    openButton_ = NewButton("Open", "openButton", this);
    closeButton_ = NewButton("Close", "closeButton", this);

    versionLine_ = NewLabel("ULXReader.DLL Version", "versionLine", this);
    versionLine_->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusLine_ = NewLabel("StaticERROR", "statusLine", this);
    statusLine_->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    statusLine_->setWordWrap(false);

    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    dataField_ = new DataEdit(this);
    dataField_->setObjectName("dataField");
    dataField_->setFont(fixed);
    dataField_->setTabChangesFocus(true);
    logBox_ = new QPlainTextEdit(this);
    logBox_->setObjectName("logBox");
    logBox_->setFont(fixed);
    logBox_->setTabChangesFocus(true);
    logBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    executeButton_ = NewButton("ExecuteCmd", "executeButton", this);

    addrField_ = new QLineEdit(this);
    addrField_->setObjectName("addrField");
    cmdField_ = new QLineEdit(this);
    cmdField_->setObjectName("cmdField");
    timeoutField_ = new QLineEdit(this);
    timeoutField_->setObjectName("timeoutField");
    // Only digits, or nothing, can be typed into the timeout.
    timeoutField_->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), timeoutField_));

    addrLabel_ = NewLabel("Addr", "addrLabel", this);
    cmdLabel_ = NewLabel("Cmd", "cmdLabel", this);
    dataLabel_ = NewLabel("Data", "dataLabel", this);
    timeoutLabel_ = NewLabel("Timeout", "timeoutLabel", this);

    vkt04Box_ = new QCheckBox("VKT04", this);
    vkt04Box_->setObjectName("vkt04Box");
    refreshButton_ = NewButton("Refresh", "refreshButton", this);
    dataLenLabel_ = NewLabel("DataLen: 1012", "dataLenLabel", this);

    baudList_ = new QComboBox(this);
    baudList_->setObjectName("baudList");
    baudList_->addItems({"9600", "19200", "38400", "57600", "115200"});

    useSetReportBox_ = new QCheckBox("UseSetReport/GetReport API", this);
    useSetReportBox_->setObjectName("useSetReportBox");

    QWidget* order[] = {endButton_,    portList_,  openButton_,   closeButton_,  dataField_,
                        logBox_,       executeButton_, addrField_, cmdField_,   timeoutField_,
                        vkt04Box_,     refreshButton_, baudList_,  useSetReportBox_};
    // Chains each control to the next, starting from endButton_.
    for (std::size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

    // The added panel's controls come after all of the window's original ones.
    panel_ = new ConsolePanel(this);
    // Continues the chain from the last original control through the panel's own order.
    QWidget* previous = useSetReportBox_;
    for (QWidget* w : panel_->TabOrder()) {
        setTabOrder(previous, w);
        previous = w;
    }
}

void ULXReaderAPPDlg::LayOutControls() {
    // Sizes in dialog units, so the window keeps its proportions with any font.
    const QFontMetricsF metrics(font());
    // The horizontal unit is a quarter of the average letter width over the 52 letters, and the
    // vertical unit is an eighth of the line height. If the alphabet spans 364 pixels, unitX is
    // 1.75 and dx(43) rounds 75.25 to 75.
    const double unitX = metrics.horizontalAdvance("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") / 52.0 / 4.0;
    const double unitY = metrics.height() / 8.0;
    // Adding 0.5 before truncating rounds to the nearest pixel for the positive sizes used here.
    auto dx = [unitX](int n) { return static_cast<int>(n * unitX + 0.5); };
    auto dy = [unitY](int n) { return static_cast<int>(n * unitY + 0.5); };

    // Top band: port list, Refresh and baud list; the version line over Open
    // and Close with the report-mode box below; the dialog's Close at the right.
    auto* openRow = new QHBoxLayout;
    openRow->addWidget(openButton_);
    openRow->addWidget(closeButton_);
    openRow->addStretch(1);
    openRow->setSpacing(dx(3));
    auto* top = new QGridLayout;
    top->addWidget(versionLine_, 0, 3);
    top->addWidget(portList_, 1, 0);
    top->addWidget(refreshButton_, 1, 1);
    top->addWidget(baudList_, 1, 2);
    top->addLayout(openRow, 1, 3);
    top->addWidget(useSetReportBox_, 2, 3);
    // Spans rows 0 and 1 in column 4, centred vertically beside the version line and the port row.
    top->addWidget(endButton_, 0, 4, 2, 1, Qt::AlignVCenter);
    // The port list's column takes the extra width.
    top->setColumnStretch(0, 1);
    top->setColumnMinimumWidth(4, dx(68));
    top->setColumnMinimumWidth(2, dx(64));
    top->setColumnMinimumWidth(3, dx(174));
    openButton_->setMinimumWidth(dx(43));
    closeButton_->setMinimumWidth(dx(43));
    top->setHorizontalSpacing(dx(6));

    // Command entry: Addr, Cmd and Data side by side; timeout, VKT04 and
    // ExecuteCmd in a column at the right.
    auto* dataHeader = new QHBoxLayout;
    dataHeader->addWidget(dataLabel_);
    dataHeader->addSpacing(dx(12));
    dataHeader->addWidget(dataLenLabel_, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(timeoutField_);
    right->addWidget(vkt04Box_);
    right->addStretch(1);
    right->addWidget(executeButton_);
    auto* entry = new QGridLayout;
    entry->addWidget(addrLabel_, 0, 0);
    entry->addWidget(cmdLabel_, 0, 1);
    entry->addLayout(dataHeader, 0, 2);
    entry->addWidget(timeoutLabel_, 0, 3);
    entry->addWidget(addrField_, 1, 0, Qt::AlignTop);
    entry->addWidget(cmdField_, 1, 1, Qt::AlignTop);
    entry->addWidget(dataField_, 1, 2);
    entry->addLayout(right, 1, 3);
    // The data field's column and row take the extra space in the entry area.
    entry->setColumnStretch(2, 1);
    entry->setRowStretch(1, 1);
    addrField_->setFixedWidth(dx(26));
    cmdField_->setFixedWidth(dx(26));
    timeoutField_->setFixedWidth(dx(59));
    executeButton_->setMinimumSize(dx(59), dy(22));
    dataField_->setMinimumHeight(dy(50));
    logBox_->setMinimumHeight(dy(50));
    statusLine_->setMinimumHeight(dy(16));

    auto* page = new QVBoxLayout(this);
    page->addLayout(top);
    // Extra height is shared 99 : 117 : 120 among the entry area, the log and the panel; the top
    // band and the status line keep their natural height.
    page->addLayout(entry, 99);
    page->addWidget(logBox_, 117);
    page->addWidget(statusLine_);
    // The window grows by the panel's height; the original part keeps its
    // proportions above it.
    const int panelHeight = dy(170);
    panel_->setMinimumHeight(dy(120));
    page->addWidget(panel_, 120);

    resize(dx(625), dy(313) + panelHeight);
}

void ULXReaderAPPDlg::ConnectControls() {
    // accept ends the dialog through done below, and the program ends with it.
    connect(endButton_, &QPushButton::clicked, this, &QDialog::accept);
    connect(openButton_, &QPushButton::clicked, this, [this] { session_.Open(); });
    connect(closeButton_, &QPushButton::clicked, this, [this] { session_.Close(); });
    connect(refreshButton_, &QPushButton::clicked, this, [this] { session_.Refresh(); });
    connect(executeButton_, &QPushButton::clicked, this, [this] { session_.ExecuteCmd(); });
    // Every change to the data field, whether typed or set by SetText, calls the session's
    // UpdateDataLength.
    connect(dataField_, &QPlainTextEdit::textChanged, this, [this] { session_.UpdateDataLength(); });
    ConnectPanel();
}

void ULXReaderAPPDlg::ConnectPanel() {
    ConsolePanel& p = *panel_;
    connect(p.historyTable, &QAbstractItemView::activated, this,
            [this](const QModelIndex& index) { RecallHistoryRow(index.row()); });
    // Shared by the Save button; Enter in the name field reaches it through the filter's click on
    // that button.
    auto savePreset = [this] { session_.SavePreset(panel_->presetName->text().toStdString()); };
    connect(p.savePresetButton, &QPushButton::clicked, this, savePreset);
    connect(p.recallPresetButton, &QPushButton::clicked, this,
            [this] { session_.RecallPreset(panel_->presetList->currentText().toStdString()); });
    connect(p.deletePresetButton, &QPushButton::clicked, this,
            [this] { session_.DeletePreset(panel_->presetList->currentText().toStdString()); });
    // Picking a preset copies its name into the name field.
    connect(p.presetList, &QComboBox::textActivated, this, [this](const QString& name) {
        panel_->presetName->setText(name);  // saving again keeps the name
    });
    // Count and interval are read from the spin boxes at the moment Start is clicked.
    connect(p.repeatStart, &QPushButton::clicked, this,
            [this] { session_.StartRepeat(panel_->repeatCount->value(), panel_->repeatInterval->value()); });
    connect(p.repeatStop, &QPushButton::clicked, this, [this] { session_.StopRepeat(); });
    connect(p.saveLogButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Save log", "ulxreader-log.txt",
                                                          "Text files (*.txt);;All files (*)");
        // An empty path means the file dialog was cancelled.
        if (!path.isEmpty()) SaveLogTo(path);
    });
    connect(p.exportHistoryButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getSaveFileName(this, "Export history", "ulxreader-history.csv",
                                                          "CSV files (*.csv);;All files (*)");
        if (!path.isEmpty()) ExportHistoryTo(path);
    });

    // Enter in these fields acts on them, instead of reaching the dialog's
    // default button, which would end the program.
    for (QWidget* w : std::initializer_list<QWidget*>{p.historyTable, p.presetName, p.presetList, p.repeatCount,
                                                      p.repeatInterval}) {
        w->installEventFilter(this);
    }
}

// Handles only Return and Enter key presses on the watched panel widgets; everything else goes to
// the base filter. Enter in the history table recalls the current row, in the name field it saves,
// in the preset list it recalls, and in either repeat spin box it starts a run when Start is
// enabled.
bool ULXReaderAPPDlg::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress) return QDialog::eventFilter(watched, event);
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key != Qt::Key_Return && key != Qt::Key_Enter) return QDialog::eventFilter(watched, event);
    if (watched == panel_->historyTable) {
        RecallHistoryRow(panel_->historyTable->currentIndex().row());
    } else if (watched == panel_->presetName) {
        panel_->savePresetButton->click();
    } else if (watched == panel_->presetList) {
        panel_->recallPresetButton->click();
    } else if (panel_->repeatStart->isEnabled()) {
        panel_->repeatStart->click();
    }
    // The key is consumed in every case, even when Start is disabled, so it never reaches the
    // default Close button.
    return true;
}

void ULXReaderAPPDlg::RecallHistoryRow(int row) {
    // A negative row comes from an invalid index and is ignored.
    if (row >= 0) session_.RecallHistory(static_cast<std::size_t>(row));
}

bool ULXReaderAPPDlg::SaveLogTo(const QString& path) {
    // The log box's text with this system's line breaks.
    QString text = logBox_->toPlainText();
    // A backslash path separator marks Windows, which gets CR LF line breaks.
    if (QDir::separator() == '\\') text.replace('\n', "\r\n");
    return session_.SaveLog(path.toStdString(), text.toStdString());
}

bool ULXReaderAPPDlg::ExportHistoryTo(const QString& path) { return session_.ExportHistory(path.toStdString()); }

// Accept, reject and closing the window all end here.
void ULXReaderAPPDlg::done(int result) {
    if (session_.Busy()) {
        // Say why nothing happens for a moment; the wait is bounded by the
        // running exchange's timeout.
        panel_->notice->setText("ending: waiting for the running exchange");
        // repaint draws the notice at once instead of on a later event loop pass, which the wait
        // below would delay.
        panel_->notice->repaint();
        session_.FinishForClose();
    }
    QDialog::done(result);
}

void ULXReaderAPPDlg::PostToWindow(std::function<void()> task) {
    // Queued to this dialog's thread; dropped if the dialog is gone by then.
    QMetaObject::invokeMethod(this, [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

// When busy, the five held buttons are disabled and Stop is enabled only for a repeat run; when
// idle, all five come back and Stop is disabled.
void ULXReaderAPPDlg::SetBusy(bool busy, bool repeating) {
    const std::initializer_list<QPushButton*> held = {openButton_, closeButton_, refreshButton_, executeButton_,
                                                     panel_->repeatStart};
    // A disabled button hands the keyboard focus on to the next control in
    // the tab chain, often an entry field, where the next Space or Enter
    // would type into the request. Park it on Stop (a repeat run) or on the
    // history table instead, and give it back when the operation ends.
    if (busy) {
        QWidget* focused = QApplication::focusWidget();
        // Focus is remembered only when it was on a held button. focusBeforeBusy_ is cleared at
        // each end, so a second busy call while already busy keeps the first focus.
        if (std::find(held.begin(), held.end(), focused) != held.end()) focusBeforeBusy_ = focused;
        panel_->repeatStop->setEnabled(repeating);
        if (focusBeforeBusy_ != nullptr) {
            (repeating ? static_cast<QWidget*>(panel_->repeatStop) : panel_->historyTable)->setFocus();
        }
        for (QPushButton* b : held) b->setEnabled(false);
        return;
    }
    for (QPushButton* b : held) b->setEnabled(true);
    QWidget* now = QApplication::focusWidget();
    // Focus goes back only if it is still where it was parked, or nowhere; if the user moved it
    // elsewhere in the meantime, it stays there.
    if (focusBeforeBusy_ != nullptr && (now == nullptr || now == panel_->historyTable || now == panel_->repeatStop)) {
        focusBeforeBusy_->setFocus();
    }
    focusBeforeBusy_ = nullptr;
    panel_->repeatStop->setEnabled(false);
}

void ULXReaderAPPDlg::SetChecked(ControlId id, bool checked) {
    // qobject_cast gives null for an id that isn't a check box, so nothing changes.
    if (auto* box = qobject_cast<QCheckBox*>(Control(id))) box->setChecked(checked);
}

void ULXReaderAPPDlg::ShowHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) {
    panel_->historyModel->Replace(newestFirst);
}

void ULXReaderAPPDlg::AddHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) {
    panel_->historyModel->Prepend(newestFirst);
}

void ULXReaderAPPDlg::ShowPresets(const std::vector<std::string>& names) {
    // The chosen name is remembered by its text, because clearing and refilling the list loses the
    // index.
    const QString current = panel_->presetList->currentText();
    panel_->presetList->clear();
    for (const std::string& name : names) panel_->presetList->addItem(FromUtf8(name));
    const int again = panel_->presetList->findText(current);
    // If the name is gone, the combo box's own choice stands: the first name after refilling, or
    // none.
    if (again >= 0) panel_->presetList->setCurrentIndex(again);
}

void ULXReaderAPPDlg::ShowRepeatProgress(int done, int count) { panel_->ShowProgress(done, count); }

void ULXReaderAPPDlg::ShowRepeatStats(const ulxapp::RepeatStats& stats, bool finished) {
    panel_->ShowStats(stats, finished);
}

void ULXReaderAPPDlg::ShowNotice(const std::string& text) { panel_->notice->setText(FromUtf8(text)); }

void ULXReaderAPPDlg::ShowAbout() {
    AboutDlg about(this);
    about.exec();
}

// An id not listed returns null; Text then gives an empty string, SetText and SetChecked do
// nothing, and IsChecked gives false.
QWidget* ULXReaderAPPDlg::Control(ControlId id) const {
    switch (id) {
        case ControlId::PortList: return portList_;
        case ControlId::VersionLine: return versionLine_;
        case ControlId::StatusLine: return statusLine_;
        case ControlId::LogBox: return logBox_;
        case ControlId::AddrField: return addrField_;
        case ControlId::CmdField: return cmdField_;
        case ControlId::DataField: return dataField_;
        case ControlId::TimeoutField: return timeoutField_;
        case ControlId::Vkt04Box: return vkt04Box_;
        case ControlId::DataLenLabel: return dataLenLabel_;
        case ControlId::BaudList: return baudList_;
        case ControlId::UseSetReportBox: return useSetReportBox_;
    }
    return nullptr;
}

// Reads a control as UTF-8 text by checking its widget type in turn.
std::string ULXReaderAPPDlg::Text(ControlId id) const {
    QWidget* w = Control(id);
    if (auto* edit = qobject_cast<QLineEdit*>(w)) return edit->text().toStdString();
    // DataEdit is tested before QPlainTextEdit, which it derives from; the other order would read
    // the data field through toPlainText and lose its separators.
    if (auto* data = qobject_cast<DataEdit*>(w)) return FromEditorText(data->RawText());
    if (auto* box = qobject_cast<QPlainTextEdit*>(w)) return FromEditorText(box->toPlainText());
    if (auto* label = qobject_cast<QLabel*>(w)) return label->text().toStdString();
    if (auto* list = qobject_cast<QComboBox*>(w)) return list->currentText().toStdString();
    // A check box yields its label, not its state; IsChecked reads the state.
    if (auto* check = qobject_cast<QCheckBox*>(w)) return check->text().toStdString();
    return {};
}

// Writes UTF-8 text into a control, turning CR LF into LF for the multi-line boxes.
void ULXReaderAPPDlg::SetText(ControlId id, const std::string& utf8) {
    QWidget* w = Control(id);
    // Same order as Text; a combo box id is ignored, so the port and baud lists change only
    // through their item methods.
    if (auto* edit = qobject_cast<QLineEdit*>(w)) edit->setText(FromUtf8(utf8));
    else if (auto* data = qobject_cast<DataEdit*>(w)) data->SetRawText(ToEditorText(utf8));
    else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) box->setPlainText(ToEditorText(utf8));
    else if (auto* label = qobject_cast<QLabel*>(w)) label->setText(FromUtf8(utf8));
    else if (auto* check = qobject_cast<QCheckBox*>(w)) check->setText(FromUtf8(utf8));
}

bool ULXReaderAPPDlg::IsChecked(ControlId id) const {
    auto* check = qobject_cast<QCheckBox*>(Control(id));
    // A partially checked box counts as unchecked.
    return check != nullptr && check->checkState() == Qt::Checked;
}

int ULXReaderAPPDlg::PortItemCount() const { return portList_->count(); }

std::string ULXReaderAPPDlg::PortItemText(int index) const { return portList_->itemText(index).toStdString(); }

int ULXReaderAPPDlg::SelectedPortItem() const { return portList_->currentIndex(); }

void ULXReaderAPPDlg::SelectPortItem(int index) {
    // An out-of-range index becomes -1, which leaves no item selected.
    portList_->setCurrentIndex(index >= 0 && index < portList_->count() ? index : -1);
}

void ULXReaderAPPDlg::AddPortItem(const std::string& utf8) { portList_->addItem(FromUtf8(utf8)); }

void ULXReaderAPPDlg::ClearPortItems() { portList_->clear(); }

void ULXReaderAPPDlg::SelectBaudItem(int index) {
    // Same range rule as SelectPortItem.
    baudList_->setCurrentIndex(index >= 0 && index < baudList_->count() ? index : -1);
}
