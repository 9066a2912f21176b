// The console's view over the controls of the Win32 dialog: UTF-16 at the
// window, UTF-8 toward the console's behaviour code.
#pragma once

#include <windows.h>

#include "console_view.h"

class DialogView : public ulxapp::ConsoleView {
public:
    // The dialog's window; set once it exists (WM_INITDIALOG).
    void Attach(HWND dialog) { dialog_ = dialog; }
    HWND Window() const { return dialog_; }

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

private:
    HWND Control(ulxapp::ControlId id) const { return GetDlgItem(dialog_, static_cast<int>(id)); }
    LRESULT SendToPortList(UINT message, WPARAM w, LPARAM l) const {
        return SendMessageW(Control(ulxapp::ControlId::PortList), message, w, l);
    }

    HWND dialog_ = nullptr;
};

// Window text of any window, whatever its length.
std::wstring WindowTextW(HWND window);
