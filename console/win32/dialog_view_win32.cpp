// ConsoleView over GetDlgItem, Get/SetWindowTextW, CB_* and BM_GETCHECK.
#include "dialog_view_win32.h"

#include <string>

#include "wide_text_win32.h"

using ulxapp::ControlId;
using ulxapp::Utf8FromWide;
using ulxapp::WideFromUtf8;

// Allocates one wide char beyond the reported length for the null that GetWindowTextW writes, then
// resizes to the count actually copied. A text that shrank between the two calls therefore leaves
// no trailing nulls, and a failed read gives empty. A length of 0 or an error returns empty at
// once.
std::wstring WindowTextW(HWND window) {
    const int length = GetWindowTextLengthW(window);
    if (length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const int n = GetWindowTextW(window, text.data(), length + 1);
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// A drop-down list's window text is its selected item's, which is what the
// baud list is read as.
std::string DialogView::Text(ControlId id) const { return Utf8FromWide(WindowTextW(Control(id))); }

void DialogView::SetText(ControlId id, const std::string& utf8) {
    SetWindowTextW(Control(id), WideFromUtf8(utf8).c_str());
}

bool DialogView::IsChecked(ControlId id) const {
    return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

int DialogView::PortItemCount() const {
    const LRESULT n = SendToPortList(CB_GETCOUNT, 0, 0);
    // CB_ERR, for example from a missing control, reads as an empty list.
    return n == CB_ERR ? 0 : static_cast<int>(n);
}

std::string DialogView::PortItemText(int index) const {
    const LRESULT length = SendToPortList(CB_GETLBTEXTLEN, static_cast<WPARAM>(index), 0);
    // An invalid index or an empty item returns empty. The buffer has room for the null that
    // CB_GETLBTEXT appends and is cut back to the copied count.
    if (length == CB_ERR || length <= 0) return {};
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    const LRESULT n = SendToPortList(CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text.data()));
    text.resize(n == CB_ERR ? 0 : static_cast<std::size_t>(n));
    return Utf8FromWide(text);
}

int DialogView::SelectedPortItem() const {
    const LRESULT i = SendToPortList(CB_GETCURSEL, 0, 0);
    // -1 when no item is selected.
    return i == CB_ERR ? -1 : static_cast<int>(i);
}

void DialogView::SelectPortItem(int index) { SendToPortList(CB_SETCURSEL, static_cast<WPARAM>(index), 0); }

void DialogView::AddPortItem(const std::string& utf8) {
    const std::wstring text = WideFromUtf8(utf8);
    SendToPortList(CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void DialogView::ClearPortItems() { SendToPortList(CB_RESETCONTENT, 0, 0); }

void DialogView::SelectBaudItem(int index) {
    // Sends to the baud list directly, since SendToPortList always targets the port list.
    SendMessageW(Control(ControlId::BaudList), CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}
