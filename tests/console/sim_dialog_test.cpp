// The real window and library, offscreen, against the simulated reader: the
// window stays usable while an exchange waits out its timeout, clicks during
// an exchange are not replayed afterwards, closing waits for the exchange,
// and a repeat run counts a fault every tenth exchange.
#include <QAbstractItemModel>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "find_control.h"
#include "about_dlg.h"
#include "latency_histogram.h"
#include "library_binding.h"
#include "scoped_env.h"
#include "sim_process.h"
#include "ulxreaderapp_dlg.h"

using ulx::testing::ScopedEnv;
using ulx::testing::SimProcess;
using ulx::testing::StartSim;

// Every test builds its own Window through Open, while the library binding in api_ and the empty
// system folder are set up once in initTestCase and shared by all tests. cleanup closes port 98
// through the library directly after each test, so the next test's simulator can be opened as port
// 98.
class SimDialogTest : public QObject {
    Q_OBJECT

    ulxapp::LibraryApi api_;
    // Lives as long as the whole test object because ULXREADER_SYSFS_ROOT keeps pointing at its
    // path for the entire run.
    QTemporaryDir noSysfs_;

    // A window listing only the simulator, as port 98, with history and
    // presets in a folder of the test's own.
    struct Window {
        // Members are destroyed in reverse order, so the dialog goes first, then the port map,
        // then the state folder, and the simulator last; the dialog never outlives the folder or
        // reader it uses.
        SimProcess sim;
        QTemporaryDir state;
        // Held by pointer so the variable can be set only once the simulator's path is known; it
        // is restored when the Window is destroyed.
        std::unique_ptr<ScopedEnv> map;
        std::unique_ptr<ULXReaderAPPDlg> dlg;

        template <typename W>
        W* Find(const char* name) {
            return ulx::testing::FindControl<W>(*dlg, name);
        }
        QString Status() { return Find<QLabel>("statusLine")->text(); }
        // Polls the session until it is no longer busy and returns false if ms runs out; the 20000
        // ms default leaves wide margin over the longest timeout used here (3000 ms).
        bool Settled(int ms = 20000) {
            return QTest::qWaitFor([this] { return !dlg->Session().Busy(); }, ms);
        }
    };

    // Returns nullptr if the simulator is not up, the window never becomes active, or the open
    // does not end with exactly OpenReader:ERR_SUCCEED; callers only QVERIFY the result. The port
    // map is set before the dialog is created.
    std::unique_ptr<Window> Open(const std::vector<std::string>& simArgs) {
        auto w = std::make_unique<Window>();
        w->sim = StartSim(simArgs);
        if (!w->sim.up()) return nullptr;
        w->map = std::make_unique<ScopedEnv>("ULXREADER_COM_MAP", "98=" + w->sim.path);
        w->dlg = std::make_unique<ULXReaderAPPDlg>(
            api_, nullptr, ulxapp::MonotonicTicks,
            ulxapp::ConsoleSession::Folders{(w->state.path() + "/data").toStdString(),
                                            (w->state.path() + "/config").toStdString()});
        w->dlg->show();
        if (!QTest::qWaitForWindowActive(w->dlg.get())) return nullptr;
        QTest::mouseClick(w->Find<QPushButton>("openButton"), Qt::LeftButton);
        if (!w->Settled() || w->Status() != "OpenReader:ERR_SUCCEED") return nullptr;
        return w;
    }

private slots:
    void initTestCase() {
        QVERIFY(noSysfs_.isValid());
        ::setenv("ULXREADER_SYSFS_ROOT", noSysfs_.path().toUtf8().constData(), 1);  // only the mapped port
        const ulxapp::BindOutcome bound = ulxapp::LoadAndBindFrom(ULXREADER_LIBRARY_PATH, api_);
        QVERIFY2(bound.ok, bound.missing.c_str());
    }

    // The library keeps a port open across windows; each test's simulator
    // is a new one.
    void cleanup() { api_.ClosePort(98); }

    // A silent reader with a 3000 ms timeout keeps the exchange busy. F1 must bring up About
    // within 1000 ms while it is still busy, which shows the window is not blocked by the
    // exchange.
    void aboutOpensWhileAnExchangeWaitsOutItsTimeout() {
        auto w = Open({"--silent"});
        QVERIFY(w);
        w->Find<QLineEdit>("timeoutField")->setText("3000");
        auto* execute = w->Find<QPushButton>("executeButton");
        QTest::mouseClick(execute, Qt::LeftButton);

        // The four buttons are held while the reader stays silent.
        QVERIFY(w->dlg->Session().Busy());
        // Each named button must be disabled while busy; the name doubles as the failure message.
        for (const char* name : {"openButton", "closeButton", "refreshButton", "executeButton", "repeatStart"}) {
            QVERIFY2(!w->Find<QPushButton>(name)->isEnabled(), name);
        }

        QElapsedTimer sinceF1;
        qint64 aboutAfterMs = -1;
        bool wasBusyWithAboutUp = false;
        QTimer poll;
        // keyClick with F1 does not return until the modal box closes, so this 10 ms timer runs
        // inside the modal loop. It records when the box appeared and whether the exchange was
        // still busy, then accepts the box.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            aboutAfterMs = sinceF1.elapsed();
            wasBusyWithAboutUp = w->dlg->Session().Busy();
            box->accept();
        });
        poll.start(10);
        QTimer watchdog;  // never hang on a box nobody closes
        connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* m = QApplication::activeModalWidget(); m && qobject_cast<AboutDlg*>(m)) m->close();
        });
        watchdog.start(10000);
        sinceF1.start();
        // Returns only after the About box's modal loop ends, so polling stops right after it.
        QTest::keyClick(w->Find<QLineEdit>("addrField"), Qt::Key_F1);
        poll.stop();
        QVERIFY2(aboutAfterMs >= 0, "the About box never came up");
        qInfo("About came up %lld ms after F1, during the exchange", aboutAfterMs);
        QVERIFY2(aboutAfterMs < 1000, qPrintable(QString("About took %1 ms").arg(aboutAfterMs)));
        QVERIFY2(wasBusyWithAboutUp, "the exchange had ended before About came up: nothing was shown");

        QVERIFY(w->Settled());
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_RTIMEOUT"));
        QVERIFY(execute->isEnabled());
    }

    // Three rounds of Execute, Refresh and Close clicks land during one 800 ms silent exchange and
    // must be dropped rather than queued.
    void clicksDuringAnExchangeAreNotReplayedLater() {
        auto w = Open({"--silent"});
        QVERIFY(w);
        w->Find<QLineEdit>("timeoutField")->setText("800");
        auto* execute = w->Find<QPushButton>("executeButton");
        QTest::mouseClick(execute, Qt::LeftButton);
        for (int i = 0; i < 3; ++i) {
            QTest::mouseClick(execute, Qt::LeftButton);
            QTest::mouseClick(w->Find<QPushButton>("refreshButton"), Qt::LeftButton);
            QTest::mouseClick(w->Find<QPushButton>("closeButton"), Qt::LeftButton);
        }
        QVERIFY(w->Settled());
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_RTIMEOUT"));
        // Long enough for a replayed click to have started and ended.
        QTest::qWait(1500);
        QVERIFY(!w->dlg->Session().Busy());
        // One history entry means none of the extra Execute clicks ran; one port item and the
        // unchanged timeout status mean neither Refresh nor Close ran.
        QCOMPARE(w->dlg->Session().History().size(), std::size_t{1});
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_RTIMEOUT"));
        QCOMPARE(w->Find<QComboBox>("portList")->count(), 1);
    }

    // Space on a focused button: while it is held, the keys go nowhere they
    // could change the request, and afterwards the button has the focus again.
    void keyboardFocusWaitsOutTheExchangeAndComesBack() {
        // During the exchange the focus sits on historyTable. Space and "7" typed there must leave
        // the address unchanged, and the focus returns to Execute once the exchange settles.
        auto w = Open({"--silent"});
        QVERIFY(w);
        w->Find<QLineEdit>("timeoutField")->setText("500");
        auto* execute = w->Find<QPushButton>("executeButton");
        execute->setFocus();
        QTest::keyClick(execute, Qt::Key_Space);
        QVERIFY(w->dlg->Session().Busy());
        QWidget* parked = QApplication::focusWidget();
        QVERIFY(parked != nullptr);
        QCOMPARE(parked->objectName(), QString("historyTable"));
        const QString addr = w->Find<QLineEdit>("addrField")->text();
        QTest::keyClick(parked, Qt::Key_Space);
        QTest::keyClicks(parked, "7");
        QCOMPARE(w->Find<QLineEdit>("addrField")->text(), addr);
        QVERIFY(w->Settled());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(execute));
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_RTIMEOUT"));

        // Start of a repeat run parks the focus on Stop, so Space stops it.
        w->Find<QSpinBox>("repeatCount")->setValue(0);
        // A count of 0 runs until stopped, so only the Space on Stop can end this run; afterwards
        // the focus goes back to Start.
        auto* start = w->Find<QPushButton>("repeatStart");
        start->setFocus();
        QTest::keyClick(start, Qt::Key_Space);
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w->Find<QPushButton>("repeatStop")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        QVERIFY(w->Settled());
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(start));
    }

    // Escape during a 1000 ms silent exchange rejects the dialog. The status still shows the open,
    // yet the history file records the timed-out exchange.
    void closingDuringAnExchangeWaitsForItThenEnds() {
        auto w = Open({"--silent"});
        QVERIFY(w);
        w->Find<QLineEdit>("timeoutField")->setText("1000");
        QTest::mouseClick(w->Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(w->dlg->Session().Busy());
        QTest::keyClick(w->Find<QLineEdit>("cmdField"), Qt::Key_Escape);
        QVERIFY(!w->dlg->isVisible());
        QCOMPARE(w->dlg->result(), int(QDialog::Rejected));
        // The exchange ended inside the wait and is in the history, though
        // the window never showed it.
        QCOMPARE(w->Status(), QString("OpenReader:ERR_SUCCEED"));
        const QString history = w->state.path() + "/data/history.jsonl";
        // The history file is read only after the dialog is destroyed, so anything the dialog
        // writes up to its destruction is included.
        w->dlg.reset();
        QFile file(history);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The file holds one JSON object per line, so one newline means exactly one recorded
        // exchange.
        QCOMPARE(text.count('\n'), 1);
        QVERIFY2(text.contains("\"result\":\"ERR_RTIMEOUT\""), text.constData());
    }

    // With a fault on every tenth exchange, 100 runs give 90 successes and 10 ERR_CRCERR. The
    // hundredth is itself a fault (100 is a multiple of 10), which is why the final status is
    // ERR_CRCERR.
    void aRepeatRunOf100WithAFaultEveryTenth() {
        auto w = Open({"--bad-check", "--fault-every", "10"});
        QVERIFY(w);
        w->Find<QSpinBox>("repeatCount")->setValue(100);
        w->Find<QSpinBox>("repeatInterval")->setValue(0);
        auto* start = w->Find<QPushButton>("repeatStart");
        QTest::mouseClick(start, Qt::LeftButton);
        // Checked right after the click: while the run is going, Start and Execute are disabled
        // and only Stop is enabled.
        QVERIFY(!start->isEnabled());
        QVERIFY(!w->Find<QPushButton>("executeButton")->isEnabled());
        QVERIFY(w->Find<QPushButton>("repeatStop")->isEnabled());
        // Sixty seconds allows for 100 back-to-back exchanges.
        QVERIFY(w->Settled(60000));

        const QString stats = w->Find<QLabel>("repeatStats")->text();
        QVERIFY2(stats.startsWith("sent 100, succeeded 90, failed 10 (ERR_CRCERR 10)\nms: min "), qPrintable(stats));
        auto* progress = w->Find<QProgressBar>("repeatProgress");
        QCOMPARE(progress->value(), 100);
        QCOMPARE(progress->maximum(), 100);
        int binned = 0;
        // Bin counts must add up to 100, so every exchange is binned, failed ones included.
        for (const auto& bin : w->Find<LatencyHistogram>("latencyHistogram")->Bins()) binned += bin.count;
        QCOMPARE(binned, 100);
        QCOMPARE(w->Find<QTableView>("historyTable")->model()->rowCount(), 100);
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_CRCERR"));  // the hundredth
        QVERIFY(start->isEnabled());
        QVERIFY(!w->Find<QPushButton>("repeatStop")->isEnabled());
    }

    // The simulator runs without faults, with a 5 ms interval. Stop is clicked once at least five
    // exchanges are counted, and the stats must show no failures.
    void stopEndsARunThatGoesOnUntilStopped() {
        auto w = Open({});
        QVERIFY(w);
        w->Find<QSpinBox>("repeatCount")->setValue(0);  // until stopped
        w->Find<QSpinBox>("repeatInterval")->setValue(5);
        QTest::mouseClick(w->Find<QPushButton>("repeatStart"), Qt::LeftButton);
        QVERIFY(QTest::qWaitFor([&] { return w->Find<QProgressBar>("repeatProgress")->value() >= 5; }, 20000));
        QTest::mouseClick(w->Find<QPushButton>("repeatStop"), Qt::LeftButton);
        QVERIFY(w->Settled());
        const QString stats = w->Find<QLabel>("repeatStats")->text();
        QVERIFY2(stats.startsWith("sent ") && stats.contains(", failed 0\n"), qPrintable(stats));
        QCOMPARE(w->Status(), QString("ExecuteCmd:ERR_SUCCEED"));
    }
};

// The .moc include is needed because the Q_OBJECT class is defined in this .cpp rather than in a
// header.
QTEST_MAIN(SimDialogTest)
#include "sim_dialog_test.moc"
