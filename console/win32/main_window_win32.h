// The console's main window on Windows: the dialog from its resource
// template, with the design's controls driven by the console's session and
// the panel below them. Kept apart from WinMain so the tests run the same
// window inside their own process.
#pragma once

#include <windows.h>

#include "console_session.h"
#include "library_binding.h"

// Runs the main dialog on the calling thread until it ends, with the dialog
// template and icon from instance. folders: where history and presets live
// (empty: the user's own folders).
void RunConsoleWindow(HINSTANCE instance, const ulxapp::LibraryApi& api,
                      const ulxapp::ConsoleSession::Folders& folders = {});
