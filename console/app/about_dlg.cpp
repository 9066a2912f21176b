/*
 * Builds the About box: the application icon spans the first two rows at the left, with the
 * name-and-version label and the purpose label beside it. An OK button in the third row accepts
 * the dialog. Object names let each widget be found by name.
 */
#include "about_dlg.h"

#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include "app_icon.h"

AboutDlg::AboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName("aboutDlg");
    setWindowTitle("About ULXReaderAPP");
    setWindowIcon(AppIcon());

    auto* icon = new QLabel(this);
    icon->setObjectName("aboutIcon");
    icon->setPixmap(AppIcon().pixmap(32, 32));
    auto* name = new QLabel("ULXReaderAPP, Version 1.0", this);
    name->setObjectName("aboutName");
    auto* purpose = new QLabel("Test console for the ULXReader library", this);
    purpose->setObjectName("aboutPurpose");
    auto* ok = new QPushButton("OK", this);
    ok->setObjectName("aboutOk");
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* grid = new QGridLayout(this);
    grid->addWidget(icon, 0, 0, 2, 1, Qt::AlignTop);
    grid->addWidget(name, 0, 1);
    grid->addWidget(purpose, 1, 1);
    grid->addWidget(ok, 2, 1, Qt::AlignRight);
    grid->setColumnStretch(1, 1);
    // SetFixedSize pins the dialog to its layout's size hint, so the box cannot be resized.
    grid->setSizeConstraint(QLayout::SetFixedSize);
    ok->setFocus();
}
