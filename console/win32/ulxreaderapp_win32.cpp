// ULXReaderAPP on Windows: binds the library, then runs the console's dialog
// from its resource template. The behaviour behind the controls is the same
// console session as in the Qt console.
#include <windows.h>
#include <commctrl.h>

#include "auto_dismiss_win32.h"
#include "library_binding.h"
#include "main_window_win32.h"
#include "operation_runner.h"
#include "wide_text_win32.h"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
    InstallAutoDismissForTests();

    // Bound once and never released: the entry holders stay valid for the
    // life of the process, and no port is closed on the way out.
    static ulxapp::LibraryApi api;
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
    if (!bound.ok) {
        const std::wstring text = ulxapp::WideFromUtf8(ulxapp::BindingFailureMessage(bound.missing));
        MessageBoxW(nullptr, text.c_str(), L"ULXReaderAPP", MB_OK | MB_ICONWARNING);
        return -1;
    }

    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);

    RunConsoleWindow(instance, api);
    // A library call that outlasted the wait on closing still runs on its
    // thread: end here, before static destructors run under it.
    if (ulxapp::OperationRunner::Abandoned() > 0) ExitProcess(0);
    return 0;  // how the dialog ended does not matter
}
