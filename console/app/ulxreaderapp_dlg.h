// The console's main window. It only lays out and wires the widgets; what
// every button and field does lives in ConsoleSession (and its
// ConsoleLogic), which reads and writes the widgets through the ConsoleView
// and PanelView functions below.
#pragma once

#include <QDialog>
#include <QPointer>

#include "console_session.h"
#include "console_view.h"
#include "library_binding.h"
#include "panel_view.h"

class ConsolePanel;
class DataEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ULXReaderAPPDlg : public QDialog, public ulxapp::ConsoleView, public ulxapp::PanelView {
    Q_OBJECT
public:
    // api must be bound and outlive the dialog. folders: where history and
    // presets live (empty: the user's data and configuration folders).
    explicit ULXReaderAPPDlg(const ulxapp::LibraryApi& api, QWidget* parent = nullptr,
                             ulxapp::TickClock clock = ulxapp::MonotonicTicks,
                             ulxapp::ConsoleSession::Folders folders = {});

    std::string Text(ulxapp::ControlId id) const override;
    void SetText(ulxapp::ControlId id, const std::string& utf8) override;
    bool IsChecked(ulxapp::ControlId id) const override;
    int PortItemCount() const override;
    std::string PortItemText(int index) const override;
    int SelectedPortItem() const override;
    void SelectPortItem(int index) override;
    void AddPortItem(const std::string& utf8) override;
    void ClearPortItems() override;
    void SelectBaudItem(int index) override;

    void PostToWindow(std::function<void()> task) override;
    void SetBusy(bool busy, bool repeating) override;
    void SetChecked(ulxapp::ControlId id, bool checked) override;
    void ShowHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) override;
    void AddHistory(const std::vector<ulxapp::HistoryRecord>& newestFirst) override;
    void ShowPresets(const std::vector<std::string>& names) override;
    void ShowRepeatProgress(int done, int count) override;
    void ShowRepeatStats(const ulxapp::RepeatStats& stats, bool finished) override;
    void ShowNotice(const std::string& text) override;

    ulxapp::ConsoleSession& Session() { return session_; }

    // Ends the dialog; during an operation it first waits for it, at most as
    // long as the operation's timeout allows, and shows nothing of it.
    void done(int result) override;

public slots:
    void ShowAbout();
    // What "Save log…" and "Export history…" do once a file is chosen.
    bool SaveLogTo(const QString& path);
    bool ExportHistoryTo(const QString& path);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void CreateControls();
    void LayOutControls();
    void ConnectControls();
    void ConnectPanel();
    QWidget* Control(ulxapp::ControlId id) const;
    void RecallHistoryRow(int row);

    ulxapp::ConsoleSession session_;

    // In the window's tab order.
    QPushButton* endButton_ = nullptr;  // "Close" (id 1): ends the dialog, the default button
    QComboBox* portList_ = nullptr;
    QPushButton* openButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QLabel* versionLine_ = nullptr;
    QLabel* statusLine_ = nullptr;
    DataEdit* dataField_ = nullptr;  // keeps every character as entered
    QPlainTextEdit* logBox_ = nullptr;
    QPushButton* executeButton_ = nullptr;
    QLineEdit* addrField_ = nullptr;
    QLineEdit* cmdField_ = nullptr;
    QLineEdit* timeoutField_ = nullptr;
    QLabel* addrLabel_ = nullptr;
    QLabel* cmdLabel_ = nullptr;
    QLabel* dataLabel_ = nullptr;
    QLabel* timeoutLabel_ = nullptr;
    QCheckBox* vkt04Box_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QLabel* dataLenLabel_ = nullptr;
    QComboBox* baudList_ = nullptr;
    QCheckBox* useSetReportBox_ = nullptr;
    // Below the status line: history, presets, repeat runs, saving.
    ConsolePanel* panel_ = nullptr;
    // The held button that had the keyboard focus when an operation began.
    QPointer<QWidget> focusBeforeBusy_;
};
