// The application: binds the library, then runs the main window modally.
#pragma once

#include <QApplication>

#include "library_binding.h"

class ULXReaderAPPApp : public QApplication {
    Q_OBJECT
public:
    ULXReaderAPPApp(int& argc, char** argv);

    // Binds the seven library functions; on the first that cannot be bound,
    // shows the one failure message and returns -1 with no window opened.
    // Otherwise runs the main window until it ends and returns 0.
    int Run();

private:
    ulxapp::LibraryApi api_;
};
