// The part of the console window below its original controls: the exchange
// history, presets, repeat runs and saving. It only holds and lays out the
// widgets; the dialog wires them to ConsoleSession.
#pragma once

#include <QWidget>

#include "repeat_run.h"

class HistoryModel;
class LatencyHistogram;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QTableView;

class ConsolePanel : public QWidget {
    Q_OBJECT
public:
    explicit ConsolePanel(QWidget* parent = nullptr);

    // In tab order.
    QTableView* historyTable = nullptr;
    QLineEdit* presetName = nullptr;
    QPushButton* savePresetButton = nullptr;
    QComboBox* presetList = nullptr;
    QPushButton* recallPresetButton = nullptr;
    QPushButton* deletePresetButton = nullptr;
    QSpinBox* repeatCount = nullptr;     // 0: until stopped
    QSpinBox* repeatInterval = nullptr;  // ms
    QPushButton* repeatStart = nullptr;
    QPushButton* repeatStop = nullptr;
    QPushButton* saveLogButton = nullptr;
    QPushButton* exportHistoryButton = nullptr;

    QProgressBar* repeatProgress = nullptr;
    QLabel* repeatStats = nullptr;
    LatencyHistogram* histogram = nullptr;
    QLabel* notice = nullptr;
    HistoryModel* historyModel = nullptr;

    QList<QWidget*> TabOrder() const;

    void ShowProgress(int done, int count);
    void ShowStats(const ulxapp::RepeatStats& stats, bool finished);
};
