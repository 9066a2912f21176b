/*
 * Installs, only when the environment asks for it, a 20 ms timer owned by the application. On each
 * tick it finds the active modal window, writes what it shows to stderr and closes it. A message
 * box is closed through its OK button; any other dialog is closed through reject.
 */
#include "auto_dismiss.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void Report(const char* kind, const QString& text) {
    std::fprintf(stderr, "ULXReaderAPP %s: %s\n", kind, text.toUtf8().constData());
    std::fflush(stderr);
}

void DismissActiveModal() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || !modal->isVisible()) return;
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        Report("message box", box->text());
        // A box without an OK button is reported but stays up, so each later tick reports it
        // again.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok)) ok->click();
        return;
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        QString version;
        if (auto* line = dialog->findChild<QLabel*>("versionLine")) version = line->text();
        Report("window", dialog->windowTitle() + " | " + version);
        dialog->reject();
    }
}

}  // namespace

void InstallAutoDismissForTests(QApplication& app) {
    const char* flag = std::getenv("ULXREADERAPP_AUTO_DISMISS");
    // Only the exact value 1 turns this on; an unset, empty or other value installs nothing.
    if (flag == nullptr || std::strcmp(flag, "1") != 0) return;
    auto* timer = new QTimer(&app);
    timer->setInterval(20);
    QObject::connect(timer, &QTimer::timeout, &DismissActiveModal);
    timer->start();
}
