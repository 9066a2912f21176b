// The console's main window. It only lays out and wires the widgets; what
// every button and field does lives in ConsoleLogic, which reads and writes
// the widgets through the ConsoleView functions below.
#pragma once

#include <QDialog>

#include "console_logic.h"
#include "console_view.h"
#include "library_binding.h"

class DataEdit;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;

class ULXReaderAPPDlg : public QDialog, public ulxapp::ConsoleView {
    Q_OBJECT
public:
    // api must be bound and outlive the dialog.
    explicit ULXReaderAPPDlg(const ulxapp::LibraryApi& api, QWidget* parent = nullptr,
                             ulxapp::TickClock clock = ulxapp::MonotonicTicks);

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

public slots:
    void ShowAbout();

private:
    void CreateControls();
    void LayOutControls();
    void ConnectControls();
    QWidget* Control(ulxapp::ControlId id) const;

    ulxapp::ConsoleLogic logic_;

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
};
