// Lets the start-up tests run the real program with nobody at the screen.
#pragma once

class QApplication;

// When ULXREADERAPP_AUTO_DISMISS=1 is set, every modal window that comes up is
// reported on stderr (a message box with its text, a dialog with its title
// and the version line) and then dismissed as a user would: OK on a message
// box, Esc on a dialog. Without the variable nothing is installed.
void InstallAutoDismissForTests(QApplication& app);
