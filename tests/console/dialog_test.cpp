// The real dialog, offscreen, against a scripted library loaded through the
// real binding: list, open, execute, read the log; keyboard, About, layout.
#include <dlfcn.h>

#include <memory>
#include <optional>

#include <QAction>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "find_control.h"
#include "about_dlg.h"
#include "library_binding.h"
#include "ulxreaderapp_dlg.h"

namespace {

// Function pointers to the scripted library's control functions, looked up by name in
// initTestCase. The tests use them to set what the library reports and to read back how it was
// called.
struct Script {
    void (*Reset)() = nullptr;
    void (*SetSerialCount)(int) = nullptr;
    void (*SetReply)(int, const unsigned char*, int) = nullptr;
    int (*Opens)(int*, int*) = nullptr;
    int (*Closes)() = nullptr;
    int (*LastCommand)(int*, int*, int*, unsigned char*, int*, int*) = nullptr;
};

// dlsym gives null for a name the library lacks; the combined QVERIFY in initTestCase catches
// that.
template <typename T>
void Resolve(void* handle, const char* name, T& out) {
    out = reinterpret_cast<T>(dlsym(handle, name));
}

}  // namespace

class DialogTest : public QObject {
    Q_OBJECT

    ulxapp::LibraryApi api_;
    Script script_;
    // This is optional so that init can make a new temporary folder for each test and cleanup can
    // delete it after the window is gone.
    std::optional<QTemporaryDir> state_;  // history and presets of one test
    std::unique_ptr<ULXReaderAPPDlg> dlg_;

    template <typename W>
    W* Find(const char* name) {
        return ulx::testing::FindControl<W>(*dlg_, name);
    }
    QString Status() { return Find<QLabel>("statusLine")->text(); }
    // Open, Close, Refresh and ExecuteCmd end on a worker thread; their
    // results are shown once the window thread hears of it.
    bool Settled() {
        // qWaitFor keeps processing events while it polls, so a worker's result can reach the
        // window. It returns false if the session is still busy after 10 s.
        return QTest::qWaitFor([this] { return !dlg_->Session().Busy(); }, 10000);
    }
    QString Log() { return Find<QPlainTextEdit>("logBox")->toPlainText(); }

    // A window over this test's history and presets (a second one sees what
    // the first left).
    void OpenWindow() {
        // The old window is destroyed before the new one opens the same data and config folders.
        dlg_.reset();
        dlg_ = std::make_unique<ULXReaderAPPDlg>(
            api_, nullptr, ulxapp::MonotonicTicks,
            ulxapp::ConsoleSession::Folders{(state_->path() + "/data").toStdString(),
                                            (state_->path() + "/config").toStdString()});
        dlg_->show();
        // QVERIFY in a helper returns only from the helper on failure; the calling test records
        // the failure and goes on.
        QVERIFY(QTest::qWaitForWindowActive(dlg_.get()));
    }

private slots:
    void initTestCase() {
        // The library is bound once for the whole run.
        const ulxapp::BindOutcome bound = ulxapp::LoadAndBindFrom(SCRIPTED_LIBRARY_PATH, api_);
        QVERIFY2(bound.ok, bound.missing.c_str());
        // RTLD_NOLOAD gives a handle only to the copy the binding already loaded, so the script
        // functions act on the same library state the dialog uses.
        void* handle = dlopen(SCRIPTED_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD);
        QVERIFY(handle != nullptr);
        Resolve(handle, "ScriptedUlx_Reset", script_.Reset);
        Resolve(handle, "ScriptedUlx_SetSerialCount", script_.SetSerialCount);
        Resolve(handle, "ScriptedUlx_SetReply", script_.SetReply);
        Resolve(handle, "ScriptedUlx_Opens", script_.Opens);
        Resolve(handle, "ScriptedUlx_Closes", script_.Closes);
        Resolve(handle, "ScriptedUlx_LastCommand", script_.LastCommand);
        QVERIFY(script_.Reset && script_.SetSerialCount && script_.SetReply && script_.Opens && script_.Closes &&
                script_.LastCommand);
        dlclose(handle);  // drops only the reference taken here
    }

    // Each test starts from a reset script, an empty history and preset folder, and a new window.
    void init() {
        script_.Reset();
        state_.emplace();
        OpenWindow();
    }

    // The window is destroyed first, while its folders still exist.
    void cleanup() {
        dlg_.reset();
        state_.reset();
    }

    // The port list shows the two items the library reports; the first one is selected, and the
    // other fields show their starting text.
    void startShowsPortsVersionAndDefaults() {
        auto* ports = Find<QComboBox>("portList");
        QCOMPARE(ports->count(), 2);
        QCOMPARE(ports->itemText(0), QString::fromUtf8("3 通信端口 (COM3)"));
        QCOMPARE(ports->itemText(1), QString("100 ULXUsbHidReader0"));
        QCOMPARE(ports->currentIndex(), 0);
        QCOMPARE(Find<QComboBox>("baudList")->currentText(), QString("19200"));
        QCOMPARE(Find<QLabel>("versionLine")->text(), QString("UlxReaderDLL(01.40)"));
        QCOMPARE(Status(), QString("StaticERROR"));
        QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 486"));
        QCOMPARE(Find<QLineEdit>("addrField")->text(), QString("00"));
        QCOMPARE(Find<QLineEdit>("cmdField")->text(), QString("16"));
        QCOMPARE(Find<QLineEdit>("timeoutField")->text(), QString("2000"));
        QCOMPARE(Find<QPlainTextEdit>("dataField")->toPlainText().count('\n'), 8);
        QCOMPARE(dlg_->windowTitle(), QString("ULXReaderAPP"));
        QVERIFY(!dlg_->windowIcon().isNull());
    }

    void openExecuteAndReadTheLog() {
        QTest::mouseClick(Find<QPushButton>("openButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("OpenReader:ERR_SUCCEED"));
        int port = 0, setting = 0;
        // Opens returns how many opens happened so far and reports the last port and setting. The
        // setting comes from the first port item and the baud list.
        QCOMPARE(script_.Opens(&port, &setting), 1);
        QCOMPARE(port, 3);
        QCOMPARE(setting, 19200);

        Find<QPlainTextEdit>("dataField")->setPlainText("01 02 03");
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("ExecuteCmd:ERR_SUCCEED"));
        int address = 0, command = 0, length = 0, timeout = 0;
        unsigned char data[512] = {};
        // The address field "00", the command field "16" (hex 0x16) and the three data bytes are
        // expected to reach the library unchanged, together with the timeout from the timeout
        // field.
        QCOMPARE(script_.LastCommand(&port, &address, &command, data, &length, &timeout), 1);
        QCOMPARE(port, 3);
        QCOMPARE(address, 0);
        QCOMPARE(command, 0x16);
        QCOMPARE(length, 3);
        QCOMPARE(QByteArray(reinterpret_cast<char*>(data), 3), QByteArray("\x01\x02\x03", 3));
        QCOMPARE(timeout, 2000);

        // Three lines; the text the console builds has CR LF between them.
        const QString log = Log();
        // The widget shows plain \n line breaks, while Text() returns the CR LF form the console
        // built.
        QVERIFY2(QRegularExpression("^DataLen:3    times:\\d+ms\n-{51}\nAABBCC$").match(log).hasMatch(),
                 qPrintable(log));
        QVERIFY(dlg_->Text(ulxapp::ControlId::LogBox).find("ms\r\n---") != std::string::npos);

        // A failure keeps the last reply in the log.
        const unsigned char none[1] = {};
        // SetReply makes the next exchange return the given code and reply bytes; here that is
        // code -3 with no bytes.
        script_.SetReply(-3, none, 0);
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("ExecuteCmd:ERR_RTIMEOUT"));
        QCOMPARE(Log(), log);

        // VKT04 asks for a short frame.
        script_.SetReply(0, none, 0);
        // With VKT04 ticked, the command is sent with address 256 and the log shows a zero-length
        // reply.
        QTest::mouseClick(Find<QCheckBox>("vkt04Box"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        script_.LastCommand(&port, &address, &command, data, &length, &timeout);
        QCOMPARE(address, 256);
        QVERIFY2(QRegularExpression("^DataLen:0    times:\\d+ms\n-{51}\n$").match(Log()).hasMatch(), qPrintable(Log()));

        QTest::mouseClick(Find<QPushButton>("closeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("CloseReader:ERR_SUCCEED"));
        // Closing again when already closed reports ERR_PARAM.
        QTest::mouseClick(Find<QPushButton>("closeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("CloseReader:ERR_PARAM"));
    }

    // A no-break space and the line and paragraph separators are characters
    // of the field, however they got in, not separators: each is a byte with
    // no hex value, so "01 02 03 04" with them between the pairs sends
    // 01 ?0 2? 03 ?0, the final 4 unpaired.
    void dataFieldKeepsNoBreakSpaceAndSeparatorCharacters() {
        QTest::mouseClick(Find<QPushButton>("openButton"), Qt::LeftButton);
        QVERIFY(Settled());
        auto* data = Find<QPlainTextEdit>("dataField");
        const QString text = QString::fromUtf8("01\u00A002\u202803\u202904");
        // All three ways of entering the text must lead to the same field text, DataLen and sent
        // bytes.
        const char* ways[] = {"set by the console", "pasted", "typed"};
        int commands = 0;
        for (const char* way : ways) {
            data->clear();
            data->setFocus();
            if (way == ways[0]) {
                dlg_->SetText(ulxapp::ControlId::DataField, text.toStdString());
            } else if (way == ways[1]) {
                QApplication::clipboard()->setText(text);
                data->paste();
            } else {
                for (const QChar c : text) {
                    // Key_unknown events carrying only text make the field take each character as
                    // if it had been typed.
                    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(c));
                    QApplication::sendEvent(data, &press);
                }
            }
            QCOMPARE(QString::fromStdString(dlg_->Text(ulxapp::ControlId::DataField)), text);
            QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 11"));

            QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
            QVERIFY(Settled());
            int port = 0, address = 0, command = 0, length = 0, timeout = 0;
            unsigned char sent[512] = {};
            // LastCommand returns the number of commands so far, so each way must send exactly one
            // more.
            QCOMPARE(script_.LastCommand(&port, &address, &command, sent, &length, &timeout), ++commands);
            QCOMPARE(length, 5);
            QCOMPARE(QByteArray(reinterpret_cast<char*>(sent), 5), QByteArray("\x01\x00\x00\x03\x00", 5));
        }

        // Copied out of the field, they are the same characters again; a line
        // break is still a line break.
        data->selectAll();
        data->copy();
        QCOMPARE(QApplication::clipboard()->text(), text);
        data->moveCursor(QTextCursor::End);
        // Return in this field inserts a line break, which Text() reports as CR LF.
        QTest::keyClick(data, Qt::Key_Return);
        QTest::keyClicks(data, "05");
        QCOMPARE(QString::fromStdString(dlg_->Text(ulxapp::ControlId::DataField)), text + "\r\n05");
    }

    void reportModeBoxOpensAHidReaderInReportMode() {
        // Item 1 is the HID reader, listed as port 100; with report mode ticked, a different
        // setting value reaches the open call.
        Find<QComboBox>("portList")->setCurrentIndex(1);
        QTest::mouseClick(Find<QCheckBox>("useSetReportBox"), Qt::LeftButton);
        QVERIFY(Find<QCheckBox>("useSetReportBox")->isChecked());
        QTest::mouseClick(Find<QPushButton>("openButton"), Qt::LeftButton);
        QVERIFY(Settled());
        int port = 0, setting = 0;
        script_.Opens(&port, &setting);
        QCOMPARE(port, 100);
        QCOMPARE(setting, 539100457);
    }

    void refreshClosesListedPortsAndListsAfresh() {
        // The library will now report two serial ports.
        script_.SetSerialCount(2);
        Find<QComboBox>("portList")->setCurrentIndex(1);
        QTest::mouseClick(Find<QPushButton>("refreshButton"), Qt::LeftButton);
        QVERIFY(Settled());
        // Refresh first closes each of the two items listed before, then lists again: two serial
        // ports plus the HID reader make three items. The selection goes back to the first item
        // and the status is reset.
        QCOMPARE(script_.Closes(), 2);  // the two items listed before
        auto* ports = Find<QComboBox>("portList");
        QCOMPARE(ports->count(), 3);
        QCOMPARE(ports->itemText(1), QString::fromUtf8("4 通信端口 (COM4)"));
        QCOMPARE(ports->currentIndex(), 0);
        QCOMPARE(Status(), QString("StaticERROR"));
    }

    void typingUpdatesTheDataLength() {
        auto* data = Find<QPlainTextEdit>("dataField");
        data->clear();
        QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 0"));
        data->setFocus();
        QTest::keyClicks(data, "01 02");
        QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 4"));
        // Here Return must not press the default button, unlike in a single-line field.
        QTest::keyClick(data, Qt::Key_Return);  // a line break in the Data field, not the default button
        QVERIFY(dlg_->isVisible());
        data->insertPlainText("\t3");
        QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 6"));
    }

    void timeoutTakesDigitsOnly() {
        auto* timeout = Find<QLineEdit>("timeoutField");
        timeout->clear();
        // Only the digits are kept; the letter, minus sign and space are dropped.
        QTest::keyClicks(timeout, "12a-3 ");
        QCOMPARE(timeout->text(), QString("123"));
    }

    void tabWalksTheControlsInTemplateOrder() {
        // The window's own controls, then the added panel's (Stop is disabled
        // until a repeat run starts, so Tab passes it), then round again.
        const char* order[] = {"endButton",      "portList",         "openButton",         "closeButton",
                               "dataField",      "logBox",           "executeButton",      "addrField",
                               "cmdField",       "timeoutField",     "vkt04Box",           "refreshButton",
                               "baudList",       "useSetReportBox",  "historyTable",       "presetName",
                               "savePresetButton", "presetList",     "recallPresetButton", "deletePresetButton",
                               "repeatCount",    "repeatInterval",   "repeatStart",        "saveLogButton",
                               "exportHistoryButton", "endButton"};
        // The first control in the order must have focus when the window opens. The list ends on
        // it again to check that Tab wraps around.
        QCOMPARE(QApplication::focusWidget()->objectName(), QString(order[0]));
        for (std::size_t i = 1; i < std::size(order); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString(order[i]));
        }
    }

    void spacePressesTheFocusedButton() {
        auto* open = Find<QPushButton>("openButton");
        open->setFocus();
        // Space on a focused button acts like a click, so the open runs and settles.
        QTest::keyClick(open, Qt::Key_Space);
        QVERIFY(Settled());
        QCOMPARE(Status(), QString("OpenReader:ERR_SUCCEED"));
    }

    void enterInASingleLineFieldEndsTheDialog() {
        auto* addr = Find<QLineEdit>("addrField");
        addr->setFocus();
        // Return in a single-line field presses the default button and accepts the dialog; the
        // data field, preset name and panel fields are exceptions.
        QTest::keyClick(addr, Qt::Key_Return);
        QVERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Accepted));
    }

    void escapeEndsTheDialog() {
        // Escape rejects the dialog, so result() reads Rejected.
        QTest::keyClick(Find<QLineEdit>("cmdField"), Qt::Key_Escape);
        QVERIFY(!dlg_->isVisible());
        QCOMPARE(dlg_->result(), int(QDialog::Rejected));
    }

    void f1AndTheContextMenuOfferAbout() {
        QCOMPARE(dlg_->contextMenuPolicy(), Qt::ActionsContextMenu);
        QAction* about = dlg_->findChild<QAction*>("aboutAction");
        QVERIFY(about != nullptr);
        QVERIFY(dlg_->actions().contains(about));
        QCOMPARE(about->text(), QString("&About ULXReaderAPP..."));

        QString seen;
        bool closed = false;
        // F1 opens the About box as a modal dialog, which blocks keyClick. This zero-delay timer
        // fires inside that modal loop, reads the box and clicks OK. A QVERIFY in the lambda
        // returns only from the lambda.
        QTimer::singleShot(0, this, [&] {
            auto* box = qobject_cast<AboutDlg*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            seen = box->windowTitle() + "|" + box->findChild<QLabel*>("aboutName")->text();
            QVERIFY(!box->findChild<QLabel*>("aboutPurpose")->text().isEmpty());
            QVERIFY(!box->findChild<QLabel*>("aboutIcon")->pixmap().isNull());
            QTest::mouseClick(box->findChild<QPushButton*>("aboutOk"), Qt::LeftButton);
            closed = true;
        });
        // If the timer found no box and returned early, this closes it after 10 s so keyClick can
        // return.
        QTimer watchdog;  // never hang on a box nobody closes
        connect(&watchdog, &QTimer::timeout, [] {
            if (QWidget* w = QApplication::activeModalWidget(); w && qobject_cast<AboutDlg*>(w)) w->close();
        });
        watchdog.start(10000);
        QTest::keyClick(Find<QLineEdit>("addrField"), Qt::Key_F1);
        QVERIFY(closed);
        QCOMPARE(seen, QString("About ULXReaderAPP|ULXReaderAPP, Version 1.0"));
        QVERIFY(dlg_->isVisible());
    }

    void historyRowsPutTheirRequestBack() {
        QTest::mouseClick(Find<QPushButton>("openButton"), Qt::LeftButton);
        QVERIFY(Settled());
        auto* data = Find<QPlainTextEdit>("dataField");
        data->setPlainText("0A 0B");
        Find<QLineEdit>("cmdField")->setText("31");
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QTest::mouseClick(Find<QCheckBox>("vkt04Box"), Qt::LeftButton);
        data->setPlainText("");
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());

        // Row 0 is the newest exchange. Column 2 shows "short" for a VKT04 send and the address
        // otherwise; the request is shown as hex without spaces.
        auto* table = Find<QTableView>("historyTable");
        QCOMPARE(table->model()->rowCount(), 2);
        const auto cell = [&](int row, int column) { return table->model()->index(row, column).data().toString(); };
        QCOMPARE(cell(0, 2), QString("short"));
        QCOMPARE(cell(1, 1), QString("3"));
        QCOMPARE(cell(1, 2), QString("00"));
        QCOMPARE(cell(1, 3), QString("31"));
        QCOMPARE(cell(1, 4), QString("0A0B"));
        QCOMPARE(cell(1, 5), QString("ERR_SUCCEED"));
        QCOMPARE(cell(1, 6), QString("AABBCC"));

        // Enter on the older row: its request comes back, and the window stays.
        Find<QLineEdit>("cmdField")->setText("00");
        table->setFocus();
        // Enter on a row puts back its command and data, and sets VKT04 to match that row, so here
        // it is cleared.
        table->setCurrentIndex(table->model()->index(1, 0));
        QTest::keyClick(table, Qt::Key_Return);
        QVERIFY(dlg_->isVisible());
        QCOMPARE(Find<QLineEdit>("cmdField")->text(), QString("31"));
        QCOMPARE(data->toPlainText(), QString("0A0B"));
        QVERIFY(!Find<QCheckBox>("vkt04Box")->isChecked());
        QCOMPARE(Find<QLabel>("dataLenLabel")->text(), QString("DataLen: 4"));
        // A double click on the newer (short) one ticks VKT04 again.
        const QModelIndex newest = table->model()->index(0, 0);
        const QPoint at = table->visualRect(newest).center();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, at);  // a double click's first press and release
        QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, at);
        QVERIFY(Find<QCheckBox>("vkt04Box")->isChecked());
        QCOMPARE(data->toPlainText(), QString(""));

        // The next window shows this one's history.
        OpenWindow();
        QCOMPARE(Find<QTableView>("historyTable")->model()->rowCount(), 2);
    }

    void presetsAreSavedRecalledAndDeleted() {
        auto* name = Find<QLineEdit>("presetName");
        auto* list = Find<QComboBox>("presetList");
        Find<QLineEdit>("addrField")->setText("12");
        Find<QLineEdit>("cmdField")->setText("34");
        Find<QPlainTextEdit>("dataField")->setPlainText("5678");
        Find<QLineEdit>("timeoutField")->setText("700");
        name->setText("mine");
        name->setFocus();
        // Return in the preset name saves the preset instead of ending the dialog.
        QTest::keyClick(name, Qt::Key_Return);  // saves; the window stays
        QVERIFY(dlg_->isVisible());
        QCOMPARE(list->count(), 1);
        QCOMPARE(list->itemText(0), QString("mine"));

        Find<QLineEdit>("addrField")->setText("00");
        Find<QLineEdit>("cmdField")->setText("00");
        Find<QPlainTextEdit>("dataField")->setPlainText("");
        Find<QLineEdit>("timeoutField")->setText("1");
        // Recall fills address, command, data and timeout from the selected preset.
        QTest::mouseClick(Find<QPushButton>("recallPresetButton"), Qt::LeftButton);
        QCOMPARE(Find<QLineEdit>("addrField")->text(), QString("12"));
        QCOMPARE(Find<QLineEdit>("cmdField")->text(), QString("34"));
        QCOMPARE(Find<QPlainTextEdit>("dataField")->toPlainText(), QString("5678"));
        QCOMPARE(Find<QLineEdit>("timeoutField")->text(), QString("700"));

        // Kept in the presets file, so a new window has it too.
        OpenWindow();
        list = Find<QComboBox>("presetList");
        QCOMPARE(list->count(), 1);
        // The only preset is selected, so Delete removes it and the notice reports the deletion.
        QTest::mouseClick(Find<QPushButton>("deletePresetButton"), Qt::LeftButton);
        QCOMPARE(list->count(), 0);
        QVERIFY(Find<QLabel>("panelNotice")->text().contains("deleted"));
    }

    void saveLogAndExportHistoryWriteFiles() {
        QTest::mouseClick(Find<QPushButton>("openButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QTest::mouseClick(Find<QPushButton>("executeButton"), Qt::LeftButton);
        QVERIFY(Settled());
        QTemporaryDir out;
        // The saved file matches the widget text byte for byte, with \n line breaks, not the CR LF
        // form of Text().
        QVERIFY(dlg_->SaveLogTo(out.filePath("log.txt")));
        QFile log(out.filePath("log.txt"));
        QVERIFY(log.open(QIODevice::ReadOnly));
        QCOMPARE(QString::fromUtf8(log.readAll()), Log());
        QVERIFY(Find<QLabel>("panelNotice")->text().contains("log.txt"));

        QVERIFY(dlg_->ExportHistoryTo(out.filePath("history.csv")));
        QFile csv(out.filePath("history.csv"));
        QVERIFY(csv.open(QIODevice::ReadOnly));
        // Splitting on \n leaves the \r of each CR LF at the end of every line, which is why the
        // header is compared with a trailing \r.
        const QList<QByteArray> lines = csv.readAll().split('\n');
        QVERIFY(lines.size() >= 2);
        QCOMPARE(lines[0], QByteArray("time,port,address,command,request,code,result,reply,ms\r"));
        QVERIFY2(lines[1].contains(",3,0,22,") && lines[1].contains(",0,ERR_SUCCEED,AABBCC,"), lines[1].constData());

        // A folder that does not exist makes the save fail, and the notice says the file was not
        // saved.
        QVERIFY(!dlg_->SaveLogTo(out.filePath("missing/folder/log.txt")));
        QVERIFY(Find<QLabel>("panelNotice")->text().contains("not saved"));
    }

    void enterInThePanelsFieldsLeavesTheWindowOpen() {
        for (const char* name : {"repeatCount", "repeatInterval", "presetList"}) {
            auto* w = Find<QWidget>(name);
            w->setFocus();
            // Return in these panel fields must not end the dialog. Settled waits for any work the
            // key may have started before the next field is tried.
            QTest::keyClick(w, Qt::Key_Return);
            QVERIFY2(dlg_->isVisible(), name);
            QVERIFY(Settled());
        }
    }

    void logAndDataUseAFixedWidthFont() {
        // QFontInfo checks the font actually used, not only the one that was asked for.
        QVERIFY(QFontInfo(Find<QPlainTextEdit>("logBox")->font()).fixedPitch());
        QVERIFY(QFontInfo(Find<QPlainTextEdit>("dataField")->font()).fixedPitch());
    }

    void theLogBoxGrowsWithTheWindow() {
        auto* log = Find<QPlainTextEdit>("logBox");
        const QRect before = log->geometry();
        const int endRight = dlg_->width() - Find<QPushButton>("endButton")->geometry().right();
        dlg_->resize(dlg_->width() + 200, dlg_->height() + 200);
        // QTRY_VERIFY keeps retrying while events are processed, so the layout has time to apply
        // the new size.
        QTRY_VERIFY(log->height() > before.height());
        QVERIFY(log->width() > before.width());
        // The dialog's Close stays at the right edge.
        QCOMPARE(dlg_->width() - Find<QPushButton>("endButton")->geometry().right(), endRight);
    }
};

// QTEST_MAIN creates the application and runs each private slot as a test, with init and cleanup
// around each one. Including the moc file is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_MAIN(DialogTest)
#include "dialog_test.moc"
