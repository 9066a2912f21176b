// The real dialog with the real library, offscreen, against the simulated
// reader over RFC 2217 on loopback: the console lists the network port,
// opens it and runs a command, as a user at the window would.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "find_control.h"
#include "library_binding.h"
#include "scoped_env.h"
#include "sim_process.h"
#include "ulxreaderapp_dlg.h"

using ulx::testing::ScopedEnv;

class NetDialogTest : public QObject {
    Q_OBJECT

    template <typename W>
    static W* Find(QWidget& dlg, const char* name) {
        return ulx::testing::FindControl<W>(dlg, name);
    }

private slots:
    void networkPortListedOpenedAndUsed() {
        ulx::testing::SimProcess sim = ulx::testing::StartSim({"--rfc2217", "0"});
        QVERIFY2(sim.up(), "the simulator did not start");
        QTemporaryDir empty;
        QVERIFY(empty.isValid());
        ScopedEnv sysfs("ULXREADER_SYSFS_ROOT", empty.path().toStdString());
        // The map comes from the map file alone, as a console user would have it.
        ScopedEnv noVariable("ULXREADER_COM_MAP", std::nullopt);
        ScopedEnv config("XDG_CONFIG_HOME", empty.path().toStdString());
        QVERIFY(QDir(empty.path()).mkpath("ulxreader"));
        QFile file(empty.path() + "/ulxreader/ports");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(("# the simulator\n97 = " + sim.path + "\n").c_str());
        file.close();

        ulxapp::LibraryApi api;
        const ulxapp::BindOutcome bound = ulxapp::LoadAndBindFrom(ULXREADER_LIBRARY_PATH, api);
        QVERIFY2(bound.ok, bound.missing.c_str());
        // History and presets in the test's folder, not the user's.
        ULXReaderAPPDlg dlg(api, nullptr, ulxapp::MonotonicTicks,
                            ulxapp::ConsoleSession::Folders{(empty.path() + "/data").toStdString(),
                                                            (empty.path() + "/ulxreader").toStdString()});
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));
        // Buttons end on a worker thread; results show once the window hears of it.
        auto settled = [&dlg] { return QTest::qWaitFor([&dlg] { return !dlg.Session().Busy(); }, 10000); };

        auto* ports = Find<QComboBox>(dlg, "portList");
        QCOMPARE(ports->count(), 1);
        QCOMPARE(ports->itemText(0), QString::fromStdString("97 Network Serial Port (" + sim.path + ")"));

        QTest::mouseClick(Find<QPushButton>(dlg, "openButton"), Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(Find<QLabel>(dlg, "statusLine")->text(), QString("OpenReader:ERR_SUCCEED"));
        Find<QLineEdit>(dlg, "addrField")->setText("00");
        Find<QLineEdit>(dlg, "cmdField")->setText("16");
        Find<QPlainTextEdit>(dlg, "dataField")->setPlainText("01 FF 02");
        Find<QLineEdit>(dlg, "timeoutField")->setText("2000");
        QTest::mouseClick(Find<QPushButton>(dlg, "executeButton"), Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(Find<QLabel>(dlg, "statusLine")->text(), QString("ExecuteCmd:ERR_SUCCEED"));
        const QString log = Find<QPlainTextEdit>(dlg, "logBox")->toPlainText();
        QVERIFY2(QRegularExpression("^DataLen:3    times:\\d+ms\n-{51}\n01FF02$").match(log).hasMatch(),
                 qPrintable(log));
        QTest::mouseClick(Find<QPushButton>(dlg, "closeButton"), Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(Find<QLabel>(dlg, "statusLine")->text(), QString("CloseReader:ERR_SUCCEED"));
    }
};

QTEST_MAIN(NetDialogTest)
#include "net_dialog_test.moc"
