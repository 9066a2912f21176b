// What the console's behaviour needs from its window: texts of controls by
// their ids, the two check boxes, the port list box and the baud list. The Qt
// dialog implements it; the tests implement it with plain members.
#pragma once

#include <string>

namespace ulxapp {

// The dialog's controls, by their numeric ids.
enum class ControlId : int {
    PortList = 1000,
    VersionLine = 1003,
    StatusLine = 1004,
    LogBox = 1006,
    AddrField = 1008,
    CmdField = 1009,
    DataField = 1010,
    TimeoutField = 1012,
    Vkt04Box = 1013,
    DataLenLabel = 1015,
    BaudList = 1016,
    UseSetReportBox = 1017,
};

class ConsoleView {
public:
    virtual ~ConsoleView() = default;

    // Window text of a control, UTF-8. Line breaks in the multi-line boxes are
    // CR LF both ways. For the baud list: the selected item's text.
    virtual std::string Text(ControlId id) const = 0;
    virtual void SetText(ControlId id, const std::string& utf8) = 0;

    // Only a ticked box counts as ticked.
    virtual bool IsChecked(ControlId id) const = 0;

    // Port list box: items in the order added, no sorting.
    virtual int PortItemCount() const = 0;
    virtual std::string PortItemText(int index) const = 0;
    virtual int SelectedPortItem() const = 0;  // -1 when none is selected
    virtual void SelectPortItem(int index) = 0;  // out of range: nothing selected
    virtual void AddPortItem(const std::string& utf8) = 0;
    virtual void ClearPortItems() = 0;

    virtual void SelectBaudItem(int index) = 0;
};

}  // namespace ulxapp
