/*
 * Builds the widgets for the exchange history, presets, repeat runs and saving, gives each an
 * object name, and lays them out with the history at the left and presets above the repeat
 * controls at the right. Beyond display the panel does nothing itself. ShowProgress and ShowStats
 * only reflect values handed in. TabOrder returns the focus chain in the order of the header's
 * public pointers, and the constructor also walks it to set the policy of every button in it.
 */
#include "console_panel.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include "history_model.h"
#include "latency_histogram.h"

namespace {

// Creates a W from the given constructor arguments and sets its object name, so it can be looked
// up by name; the parent among the arguments takes ownership.
template <typename W, typename... Args>
W* Named(const char* name, Args&&... args) {
    auto* w = new W(std::forward<Args>(args)...);
    w->setObjectName(name);
    return w;
}

}  // namespace

ConsolePanel::ConsolePanel(QWidget* parent) : QWidget(parent) {
    setObjectName("consolePanel");

    historyModel = new HistoryModel(this);
    historyTable = Named<QTableView>("historyTable", this);
    historyTable->setModel(historyModel);
    historyTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    historyTable->setSelectionMode(QAbstractItemView::SingleSelection);
    historyTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    historyTable->setTabKeyNavigation(false);  // Tab leaves the table, as in every other control
    historyTable->verticalHeader()->setVisible(false);
    // Each row is the font's line height plus 4 pixels tall, so row height follows the font.
    historyTable->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    historyTable->horizontalHeader()->setStretchLastSection(false);
    historyTable->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    historyTable->setToolTip("Double-click or Enter: put the request back into Addr, Cmd, Data and VKT04");
    // Room for the cell padding of the style on top of each text.
    const QFontMetrics cells = historyTable->fontMetrics();
    const auto width = [&cells](const char* text) { return cells.horizontalAdvance(text) + cells.height(); };
    // A column gets its sample text's width plus one line height: the time column is sized by a
    // full timestamp of the pattern shown, and the port, address and command columns by the word
    // short.
    historyTable->setColumnWidth(HistoryModel::kTime, width("0000-00-00 00:00:00.000"));
    for (int c : {HistoryModel::kPort, HistoryModel::kAddress, HistoryModel::kCommand}) {
        historyTable->setColumnWidth(c, width("short"));
    }
    // The result column is sized to fit the text ERR_OPENREADER.
    historyTable->setColumnWidth(HistoryModel::kResult, width("ERR_OPENREADER"));

    presetName = Named<QLineEdit>("presetName", this);
    presetName->setPlaceholderText("preset name");
    savePresetButton = Named<QPushButton>("savePresetButton", "Save", this);
    presetList = Named<QComboBox>("presetList", this);
    presetList->setMinimumContentsLength(12);
    recallPresetButton = Named<QPushButton>("recallPresetButton", "Recall", this);
    deletePresetButton = Named<QPushButton>("deletePresetButton", "Delete", this);

    repeatCount = Named<QSpinBox>("repeatCount", this);
    // 0 is inside the range and is displayed as until stopped through the special value text; the
    // top is 100,000,000 exchanges.
    repeatCount->setRange(0, 100000000);
    repeatCount->setValue(100);
    repeatCount->setSpecialValueText("until stopped");
    repeatCount->setToolTip("Exchanges to send; 0 sends until Stop");
    repeatInterval = Named<QSpinBox>("repeatInterval", this);
    // The interval runs from 0 to 3,600,000 ms, which is one hour.
    repeatInterval->setRange(0, 3600000);
    repeatInterval->setSuffix(" ms");
    repeatInterval->setToolTip("Pause between exchanges");
    repeatStart = Named<QPushButton>("repeatStart", "Start", this);
    repeatStop = Named<QPushButton>("repeatStop", "Stop", this);
    repeatStop->setEnabled(false);
    repeatProgress = Named<QProgressBar>("repeatProgress", this);
    // Range 0 to 1 at value 0 shows 0 / 1 until ShowProgress sets the real bounds.
    repeatProgress->setRange(0, 1);
    repeatProgress->setValue(0);
    repeatProgress->setFormat("%v / %m");
    repeatStats = Named<QLabel>("repeatStats", this);
    // Plain text keeps any angle brackets in the stats from being read as rich text.
    repeatStats->setTextFormat(Qt::PlainText);
    repeatStats->setTextInteractionFlags(Qt::TextSelectableByMouse);
    repeatStats->setWordWrap(true);
    histogram = Named<LatencyHistogram>("latencyHistogram", this);

    saveLogButton = Named<QPushButton>("saveLogButton", "Save log\u2026", this);
    exportHistoryButton = Named<QPushButton>("exportHistoryButton", "Export history\u2026", this);
    notice = Named<QLabel>("panelNotice", this);
    notice->setTextFormat(Qt::PlainText);
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);

    // TabOrder dereferences these pointers, so it may only run once every widget it lists exists;
    // here exportHistoryButton, the last of them, is already made.
    for (QWidget* w : TabOrder()) {
        if (auto* button = qobject_cast<QPushButton*>(w)) {
            button->setAutoDefault(false);  // Enter stays with the dialog's own default button
            // StrongFocus lets each button take focus both by Tab and by click.
            button->setFocusPolicy(Qt::StrongFocus);
        }
    }

    // History at the left; presets and repeat runs in a column at the right.
    auto* historyBox = new QGroupBox("History", this);
    auto* historyLayout = new QVBoxLayout(historyBox);
    historyLayout->addWidget(historyTable);
    auto* saving = new QHBoxLayout;
    saving->addWidget(saveLogButton);
    saving->addWidget(exportHistoryButton);
    saving->addWidget(notice, 1);
    historyLayout->addLayout(saving);

    auto* presetBox = new QGroupBox("Presets", this);
    auto* presets = new QGridLayout(presetBox);
    presets->addWidget(presetName, 0, 0);
    presets->addWidget(savePresetButton, 0, 1);
    presets->addWidget(presetList, 1, 0);
    auto* presetButtons = new QHBoxLayout;
    presetButtons->addWidget(recallPresetButton);
    presetButtons->addWidget(deletePresetButton);
    presets->addLayout(presetButtons, 1, 1);
    presets->setColumnStretch(0, 1);

    auto* repeatBox = new QGroupBox("Repeat", this);
    auto* repeat = new QGridLayout(repeatBox);
    repeat->addWidget(new QLabel("Count", repeatBox), 0, 0);
    repeat->addWidget(repeatCount, 0, 1);
    repeat->addWidget(repeatStart, 0, 2);
    repeat->addWidget(new QLabel("Interval", repeatBox), 1, 0);
    repeat->addWidget(repeatInterval, 1, 1);
    repeat->addWidget(repeatStop, 1, 2);
    repeat->addWidget(repeatProgress, 2, 0, 1, 3);
    repeat->addWidget(repeatStats, 3, 0, 1, 3);
    repeat->addWidget(histogram, 4, 0, 1, 3);
    repeat->setColumnStretch(1, 1);
    repeat->setRowStretch(4, 1);

    auto* right = new QVBoxLayout;
    right->addWidget(presetBox);
    right->addWidget(repeatBox, 1);

    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // History and the right column share spare width 3 to 2; inside the right column the repeat
    // box, and within it the histogram row, take the spare height.
    layout->addWidget(historyBox, 3);
    layout->addLayout(right, 2);
}

// Lists the focusable controls in the header's declared order; the progress bar, stats label,
// histogram and notice are left out.
QList<QWidget*> ConsolePanel::TabOrder() const {
    return {historyTable, presetName,     savePresetButton, presetList, recallPresetButton, deletePresetButton,
            repeatCount,  repeatInterval, repeatStart,      repeatStop, saveLogButton,      exportHistoryButton};
}

// With a count, the bar runs from 0 to the count: for example done 37 of count 100 reads 37 / 100.
void ConsolePanel::ShowProgress(int done, int count) {
    if (count > 0) {
        repeatProgress->setRange(0, count);
        repeatProgress->setFormat("%v / %m");
    } else {
        // Until stopped: no end to measure against, so the bar shows the count.
        repeatProgress->setRange(0, std::max(done, 1));
        // The maximum follows done and is kept at least 1, so done 0 shows an empty bar on 0 to 1
        // and done 37 shows a full bar reading 37 sent.
        repeatProgress->setFormat("%v sent");
    }
    repeatProgress->setValue(done);
}

// Adds a second line reading (running) until the run is finished, and redraws the histogram from
// the stats' 12-bin histogram.
void ConsolePanel::ShowStats(const ulxapp::RepeatStats& stats, bool finished) {
    repeatStats->setText(QString::fromStdString(stats.Text()) + (finished ? "" : "\n(running)"));
    histogram->SetBins(stats.Histogram(12));
}
