#include "ulxreaderapp_app.h"

#include <QMessageBox>

#include <cstdio>
#include <cstdlib>

#include "auto_dismiss.h"
#include "operation_runner.h"
#include "ulxreaderapp_dlg.h"

ULXReaderAPPApp::ULXReaderAPPApp(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName("ULXReaderAPP");
    setApplicationVersion("1.0");
    InstallAutoDismissForTests(*this);
}

int ULXReaderAPPApp::Run() {
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api_);
    if (!bound.ok) {
        QMessageBox box(QMessageBox::Warning, "ULXReaderAPP",
                        QString::fromStdString(ulxapp::BindingFailureMessage(bound.missing)), QMessageBox::Ok);
        box.setObjectName("bindingFailureBox");
        box.exec();
        return -1;
    }
    {
        ULXReaderAPPDlg dialog(api_);
        dialog.exec();  // how it ended does not matter: the program ends with it
    }
    if (ulxapp::OperationRunner::Abandoned() > 0) {
        // An exchange outlasted the wait at closing (a timeout of -1 on a
        // silent reader, say) and is still inside the library: end without
        // running the library's static destructors under it.
        std::fflush(nullptr);
        std::_Exit(0);
    }
    return 0;
}
