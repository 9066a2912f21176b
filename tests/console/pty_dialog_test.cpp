// The real dialog with the real library, offscreen, against a reader played
// on a pseudo-terminal: list the mapped port, open it, run a command in both
// frame forms and read the log, as a user at the window would.
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include "find_control.h"
#include "hex.h"
#include "library_binding.h"
#include "pty_pair.h"
#include "ulxreaderapp_dlg.h"

using ulx::testing::Hex;
using ulx::testing::PtyPair;
using ulx::testing::ScopedEnv;
using ulx::testing::ToHex;
using ulx::testing::WithCheck;

class PtyDialogTest : public QObject {
    Q_OBJECT

    template <typename W>
    static W* Find(QWidget& dlg, const char* name) {
        return ulx::testing::FindControl<W>(dlg, name);
    }

private slots:
    void workedExampleEndToEnd() {
        PtyPair pty;
        // An empty system description: only the mapped pty is listed. The
        // number lies outside the bands, so nothing but the map names a device.
        QTemporaryDir noSysfs;
        QVERIFY(noSysfs.isValid());
        ScopedEnv sysfs("ULXREADER_SYSFS_ROOT", noSysfs.path().toStdString());
        ScopedEnv map("ULXREADER_COM_MAP", "98=" + pty.SlavePath());

        ulxapp::LibraryApi api;
        const ulxapp::BindOutcome bound = ulxapp::LoadAndBindFrom(ULXREADER_LIBRARY_PATH, api);
        QVERIFY2(bound.ok, bound.missing.c_str());

        QTemporaryDir state;  // history and presets of this test
        ULXReaderAPPDlg dlg(api, nullptr, ulxapp::MonotonicTicks,
                            ulxapp::ConsoleSession::Folders{(state.path() + "/data").toStdString(),
                                                            (state.path() + "/config").toStdString()});
        // Buttons end on a worker thread; results show once the window hears of it.
        auto settled = [&dlg] { return QTest::qWaitFor([&dlg] { return !dlg.Session().Busy(); }, 10000); };
        dlg.show();
        QVERIFY(QTest::qWaitForWindowActive(&dlg));

        auto* ports = Find<QComboBox>(dlg, "portList");
        QCOMPARE(ports->count(), 1);
        QVERIFY2(ports->itemText(0).startsWith("98 ") &&
                     ports->itemText(0).contains(QString::fromStdString(pty.SlavePath())),
                 qPrintable(ports->itemText(0)));
        QCOMPARE(Find<QLabel>(dlg, "versionLine")->text(), QString("UlxReaderDLL(01.40)"));

        QTest::mouseClick(Find<QPushButton>(dlg, "openButton"), Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(Find<QLabel>(dlg, "statusLine")->text(), QString("OpenReader:ERR_SUCCEED"));

        Find<QLineEdit>(dlg, "addrField")->setText("00");
        Find<QLineEdit>(dlg, "cmdField")->setText("16");
        Find<QPlainTextEdit>(dlg, "dataField")->setPlainText("01 02 03");
        Find<QLineEdit>(dlg, "timeoutField")->setText("2000");
        auto* execute = Find<QPushButton>(dlg, "executeButton");
        auto* log = Find<QPlainTextEdit>(dlg, "logBox");
        auto* status = Find<QLabel>(dlg, "statusLine");

        // Addressed frame, address 00.
        pty.Answer({{5, WithCheck(Hex("00 07 00 16 AA BB CC"))}});
        QTest::mouseClick(execute, Qt::LeftButton);
        QVERIFY(settled());
        pty.Join();
        QCOMPARE(ToHex(pty.Request()), ToHex(WithCheck(Hex("00 07 00 16 01 02 03"))));
        QCOMPARE(status->text(), QString("ExecuteCmd:ERR_SUCCEED"));
        const QString first = log->toPlainText();
        QVERIFY2(QRegularExpression("^DataLen:3    times:\\d+ms\n-{51}\nAABBCC$").match(first).hasMatch(),
                 qPrintable(first));
        QVERIFY(dlg.Text(ulxapp::ControlId::LogBox).find("ms\r\n" + std::string(51, '-') + "\r\nAABBCC") !=
                std::string::npos);

        // A silent reader: the read times out and the log keeps the reply.
        Find<QLineEdit>(dlg, "timeoutField")->setText("200");
        QTest::mouseClick(execute, Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(status->text(), QString("ExecuteCmd:ERR_RTIMEOUT"));
        QCOMPARE(log->toPlainText(), first);
        pty.Receive(64, 200);  // the unanswered request

        // VKT04: a short frame, answered with a short reply of no data.
        QTest::mouseClick(Find<QCheckBox>(dlg, "vkt04Box"), Qt::LeftButton);
        pty.Answer({{5, WithCheck(Hex("02 16"))}});
        QTest::mouseClick(execute, Qt::LeftButton);
        QVERIFY(settled());
        pty.Join();
        QCOMPARE(ToHex(pty.Request()), ToHex(WithCheck(Hex("05 16 01 02 03"))));
        QCOMPARE(status->text(), QString("ExecuteCmd:ERR_SUCCEED"));
        QVERIFY2(QRegularExpression("^DataLen:0    times:\\d+ms\n-{51}\n$").match(log->toPlainText()).hasMatch(),
                 qPrintable(log->toPlainText()));

        QTest::mouseClick(Find<QPushButton>(dlg, "closeButton"), Qt::LeftButton);
        QVERIFY(settled());
        QCOMPARE(status->text(), QString("CloseReader:ERR_SUCCEED"));
    }
};

QTEST_MAIN(PtyDialogTest)
#include "pty_dialog_test.moc"
