// Not a test: fills the console window the way a user would (open the first
// port, save two presets, a repeat run, one command, a history row chosen)
// and saves a picture of it, for scripts/screenshot --panel. Expects a
// reader, normally the simulator, as the first listed port.
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QtTest>

#include <cstdio>

#include "find_control.h"
#include "library_binding.h"
#include "ulxreaderapp_dlg.h"

namespace {

template <typename W>
W* Find(QWidget& dlg, const char* name) {
    return ulx::testing::FindControl<W>(dlg, name);
}

bool Settle(ULXReaderAPPDlg& dlg) {
    return QTest::qWaitFor([&dlg] { return !dlg.Session().Busy(); }, 60000);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: console_panel_shot OUT.png\n");
        return 2;
    }
    ulxapp::LibraryApi api;
    const ulxapp::BindOutcome bound = ulxapp::LoadAndBind(api);
    if (!bound.ok) {
        std::fprintf(stderr, "%s\n", ulxapp::BindingFailureMessage(bound.missing).c_str());
        return 1;
    }
    ULXReaderAPPDlg dlg(api);
    dlg.show();
    if (!QTest::qWaitForWindowExposed(&dlg)) return 1;

    QTest::mouseClick(Find<QPushButton>(dlg, "openButton"), Qt::LeftButton);
    if (!Settle(dlg)) return 1;

    auto* name = Find<QLineEdit>(dlg, "presetName");
    auto* save = Find<QPushButton>(dlg, "savePresetButton");
    Find<QLineEdit>(dlg, "cmdField")->setText("31");
    dlg.SetText(ulxapp::ControlId::DataField, "0A0B0C");
    name->setText("read block");
    save->click();
    Find<QCheckBox>(dlg, "vkt04Box")->setChecked(true);
    Find<QLineEdit>(dlg, "cmdField")->setText("16");
    dlg.SetText(ulxapp::ControlId::DataField, "");
    name->setText("status (short frame)");
    save->click();
    Find<QCheckBox>(dlg, "vkt04Box")->setChecked(false);
    dlg.SetText(ulxapp::ControlId::DataField, "01 02 03 04 05 06 07 08");

    Find<QSpinBox>(dlg, "repeatCount")->setValue(500);
    QTest::mouseClick(Find<QPushButton>(dlg, "repeatStart"), Qt::LeftButton);
    if (!Settle(dlg)) return 1;
    QTest::mouseClick(Find<QPushButton>(dlg, "executeButton"), Qt::LeftButton);
    if (!Settle(dlg)) return 1;
    auto* table = Find<QTableView>(dlg, "historyTable");
    table->selectRow(0);
    table->setFocus();
    QTest::qWait(300);  // let the last paint land

    if (!dlg.grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "can't write %s\n", argv[1]);
        return 1;
    }
    std::printf("%s\n", argv[1]);
    return 0;
}
