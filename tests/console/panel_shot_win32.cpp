// Not a test: fills the Win32 console window the way a user would (open the
// port, save two presets, a repeat run, one command, a history row chosen)
// and holds it while scripts/screenshot-windows --panel takes its picture:
//   console_panel_shot PORT READY_FILE DONE_FILE
// READY_FILE is written once the window is filled; the window ends when
// DONE_FILE appears (or after a minute). History and presets go to a scratch
// folder, not the user's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "resource.h"
#include "window_driver_win32.h"

namespace fs = std::filesystem;

namespace {

int Fail(const char* what) {
    std::fprintf(stderr, "console_panel_shot: %s\n", what);
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: console_panel_shot PORT READY_FILE DONE_FILE\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const fs::path ready = argv[2];
    const fs::path done = argv[3];
    const ulxapp::LibraryApi* api = ulxtest::Library();
    if (api == nullptr) return Fail("no ULXReader.dll beside the program");

    wchar_t temp[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH + 1, temp) == 0) return Fail("no temporary folder");
    const fs::path state = fs::path(temp) / ("ulxapp-panel-shot-" + std::to_string(GetCurrentProcessId()));
    int status = 0;
    {
        ulxtest::ConsoleWindow w(*api, state);
        if (!w.Up()) return Fail("the window never came up");
        if (!w.Open(port)) return Fail("the port did not open");

        w.SetText(IDC_CMD, "31");
        w.SetText(IDC_DATA, "0A0B0C");
        w.SetText(IDC_PRESET_NAME, "read block");
        w.Click(IDC_PRESET_SAVE);
        w.SetChecked(IDC_VKT04, true);
        w.SetText(IDC_CMD, "16");
        w.SetText(IDC_DATA, "");
        w.SetText(IDC_PRESET_NAME, "status (short frame)");
        w.Click(IDC_PRESET_SAVE);
        w.SetChecked(IDC_VKT04, false);
        w.SetText(IDC_DATA, "01 02 03 04 05 06 07 08");

        w.SetText(IDC_REPEAT_COUNT, "500");
        if (!w.Click(IDC_REPEAT_START) || !w.Settled()) return Fail("the repeat run did not end");
        if (!w.Click(IDC_EXECUTE_CMD) || !w.Settled()) return Fail("the command did not end");
        LVITEMW row{};
        row.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
        row.state = LVIS_SELECTED | LVIS_FOCUSED;
        SendMessageW(w.Item(IDC_HISTORY_LIST), LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&row));
        w.Focus(IDC_HISTORY_LIST);
        Sleep(300);  // let the last paint land

        std::ofstream(ready) << "ready\n";
        if (!ulxtest::WaitFor([&] { return fs::exists(done); }, std::chrono::seconds(60))) status = 1;
        if (!w.End()) status = Fail("the window did not end");
    }
    std::error_code ignored;
    fs::remove_all(state, ignored);
    return status;
}
