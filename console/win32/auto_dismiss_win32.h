// Lets the start-up tests run the real program under Wine with nobody at the
// screen.
#pragma once

// When ULXREADERAPP_AUTO_DISMISS=1 is set, every dialog of this thread that
// comes up is reported on the standard error handle and then dismissed as a
// user would: a message box with its text, then OK; the main window with its
// caption, version line, port list items and the end of its system menu, then
// its About box through the system menu's command (reported with its texts,
// then OK), then Esc. Without the variable nothing is installed.
void InstallAutoDismissForTests();
