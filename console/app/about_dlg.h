// The About box: icon, program name and version, one line on what it is for.
#pragma once

#include <QDialog>

class AboutDlg : public QDialog {
    Q_OBJECT
public:
    explicit AboutDlg(QWidget* parent = nullptr);
};
