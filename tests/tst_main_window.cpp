// The main window: command line, service shortcuts, status bar, the debug
// box and the error box.

#include "main_form_fixture.h"
#include "wav_builder.h"
#include "platform/app_errors.h"
#include "ui/CDialogs_1_0.h"
#include "ui/add_settings.h"
#include "ui/close_request.h"
#include "ui/formAbout.h"
#include "ui/log_view.h"
#include "ui/paint_pacer.h"
#include "ui/radio_group.h"

#include <memory>

#include <QAbstractButton>
#include <QAction>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QProgressBar>
#include <QDialog>
#include <QtTest>

namespace {
// A message file in dir; empty when it could not be written.
QString WriteMessageFile(const QTemporaryDir& dir, const QByteArray& wav)
{
    const QString path = dir.filePath("message.wav");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(wav) != wav.size())
        return {};
    return path;
}

// Counts the paints a widget gets.
class PaintCount : public QObject {
public:
    explicit PaintCount(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

// Records what the fake port had written when a widget was first painted.
class WritesAtFirstPaint : public QObject {
public:
    WritesAtFirstPaint(QWidget* widget, const FakeComPort& port) : port_(port) { widget->installEventFilter(this); }
    int writes = -1;   // -1: not painted yet

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && writes < 0)
            writes = int(port_.writes.size());
        return false;
    }

private:
    const FakeComPort& port_;
};

// Runs what is posted now (a paint request among it) and what that posts.
void RunPostedEvents()
{
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Shows the window, pacing its paints by pace; true when its start-up
// Refresh has asked for the serial number and nothing else.
bool ShowWithPace(MainFormFixture& f, int paceMs)
{
    f.form->show();
    auto* pacer = f.form->findChild<TPaintPacer*>();
    if (!QTest::qWaitForWindowExposed(f.form.get()) || !pacer)
        return false;
    pacer->SetPaceMs(paceMs);
    // The start-up Refresh follows the first paint.
    if (!QTest::qWaitFor([&] { return !f.port->writes.isEmpty(); }))
        return false;
    RunPostedEvents();
    return f.TakeSentPayloads() == QList<QByteArray>{Hex("03")};
}
}

class TestMainWindow : public QObject {
    Q_OBJECT
private slots:
    void logSwitch_data();
    void logSwitch();
    void portLogThatCannotOpenIsReported();
    void firstShowSetsDefaultsShortensAndRefreshes();
    void startUpRefreshFollowsTheFirstPaint();
    void windowNeverPaintedRefreshesAllTheSame();
    void debugBoxShortcutTwiceRestoresHeight();
    void adminShortcutTogglesServiceItems();
    void showStatusEmpty();
    void clearButtonEmptiesTheLog();
    void escapedErrorShowsBoxAndProgramGoesOn();
    void designTexts();
    void everyCaptionFitsItsControl();
    void portMenuIsOneRadioGroup();
    void deviceInfoLabels();
    void unreadableSerialReachesErrorBoxAndLeavesLabels();
    void debugLogKeepsItsMostRecentLines();
    void closeRequestClosesOpenDialogsFirst_data();
    void closeRequestClosesOpenDialogsFirst();
    void transferLockTakesExactlyItsControls();
    void browse_data();
    void browse();
    void writeLocksUploadsAndCloseStopsIt();
    void endRequestMidUploadClosesWithoutAsking_data();
    void endRequestMidUploadClosesWithoutAsking();
    void linesOfAReplyAreShownBeforeItsErrorBox();
    void linesOfAReplyAreShownBeforeTheGaugeMoves();
    void channelRecordShownAtItsPlaceInTheLog();
    void paintsWaitForTheEndOfAChain();
    void paintsComeWithinThePaceWhenAReplyIsLate();
    void gaugeIsPaintedAtOnceDuringAnUpload();
};

void TestMainWindow::logSwitch_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("verbose");
    QTest::newRow("none") << QStringList{} << false;
    QTest::newRow("alone") << QStringList{"/log"} << true;
    QTest::newRow("last") << QStringList{"x", "-y", "/log"} << true;
    QTest::newRow("twice") << QStringList{"/log", "/log"} << true;
    QTest::newRow("capitals") << QStringList{"/LOG"} << false;
    QTest::newRow("other sign") << QStringList{"-log"} << false;
    QTest::newRow("appended") << QStringList{"/logx"} << false;
    QTest::newRow("blank appended") << QStringList{"/log "} << false;
    QTest::newRow("no sign") << QStringList{"log"} << false;
}

void TestMainWindow::logSwitch()
{
    QFETCH(QStringList, args);
    QFETCH(bool, verbose);
    MainFormFixture f(args);
    QCOMPARE(f.form->Device->VerboseLog(), verbose);
    // The port's own log goes to APRO.LOG in the working folder.
    QCOMPARE(f.port->logPath, verbose ? QDir::currentPath() + "/APRO.LOG" : QString());
    QCOMPARE(f.Log(), QStringList());   // a log that opens is not reported
}

void TestMainWindow::portLogThatCannotOpenIsReported()
{
    auto fake = std::make_unique<FakeComPort>();
    FakeComPort* port = fake.get();
    port->logError = QStringLiteral("Too many levels of symbolic links");
    TMainForm form({"/log"}, nullptr, std::move(fake));
    QVERIFY(form.Device->VerboseLog());
    const QString path = QDir::currentPath() + "/APRO.LOG";
    QCOMPARE(port->logPath, path);
    QCOMPARE(Inside(form).MemoDebug()->toPlainText(),
             QStringLiteral("Журнал порта не открыт: ") + path + ": Too many levels of symbolic links");
    // The program runs on with the port.
    TDeviceTestAccess::OpenPort(*form.Device, 1);
    QVERIFY(port->IsOpen());
}

void TestMainWindow::firstShowSetsDefaultsShortensAndRefreshes()
{
    MainFormFixture f;
    const int designHeight = f.form->height();
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QCOMPARE(f.form->height(), designHeight - 154);
    const QRect desktop = f.form->screen()->availableGeometry();
    QVERIFY(qAbs(f.form->x() + f.form->width() / 2 - desktop.center().x()) <= 1);
    QVERIFY(qAbs(f.form->y() + f.form->height() / 2 - desktop.center().y()) <= 1);
    QCOMPARE(f.ui().Page(0).BoxActionsAfterMsg->ItemIndex(), 0);
    QCOMPARE(f.ui().Page(0).edtSecondsCount->text(), QString("15"));
    QVERIFY(!f.ui().Page(0).edtSecondsCount->isEnabled());
    QTRY_COMPARE(f.port->writes, QList<QByteArray>{Hex("7E 01 02 03 00 7E")});
    f.form->hide();
    PaintCount painted(f.form.get());
    f.form->show();   // only the first showing refreshes
    QTRY_VERIFY(painted.paints > 0);
    RunPostedEvents();
    QCOMPARE(f.port->writes.size(), 1);
}

// The start-up Refresh goes out once the window has painted its first
// frame: painted while the first reply was on its way, that frame held back
// the reply's handling and the whole chain after it.
void TestMainWindow::startUpRefreshFollowsTheFirstPaint()
{
    MainFormFixture f;
    const WritesAtFirstPaint firstPaint(f.form.get(), *f.port);
    f.form->show();
    QTRY_COMPARE(f.port->writes, QList<QByteArray>{Hex("7E 01 02 03 00 7E")});
    QCOMPARE(firstPaint.writes, 0);
    RunPostedEvents();
    QCOMPARE(f.port->writes.size(), 1);
}

// A window that gets no paint (here one that takes no updates) does not
// wait for one for ever.
void TestMainWindow::windowNeverPaintedRefreshesAllTheSame()
{
    MainFormFixture f;
    f.form->setUpdatesEnabled(false);
    PaintCount painted(f.form.get());
    f.form->show();
    QTRY_COMPARE(f.port->writes, QList<QByteArray>{Hex("7E 01 02 03 00 7E")});
    QCOMPARE(painted.paints, 0);
}

void TestMainWindow::debugBoxShortcutTwiceRestoresHeight()
{
    MainFormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    const int shortHeight = f.form->height();
    f.ui().DebugLog("line kept");
    QVERIFY(f.ui().DebugBox()->isHidden());
    QTest::keyClick(f.form.get(), Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!f.ui().DebugBox()->isHidden());
    QCOMPARE(f.form->height(), shortHeight + 154);
    QTest::keyClick(f.form.get(), Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.ui().DebugBox()->isHidden());
    QCOMPARE(f.form->height(), shortHeight);
    QTest::keyClick(f.form.get(), Qt::Key_F9, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(f.Log().contains("line kept"));
    QVERIFY(!f.ui().nDeubg()->isVisible());   // the item itself never shows
}

void TestMainWindow::adminShortcutTogglesServiceItems()
{
    MainFormFixture f;
    f.form->show();
    QVERIFY(QTest::qWaitForWindowActive(f.form.get()));
    auto visible = [&] {
        return QList<bool>{f.ui().nAddCommand()->menuAction()->isVisible(), f.ui().NSaveSettings()->isVisible(),
                           f.ui().NAddSave()->isVisible()};
    };
    QCOMPARE(visible(), (QList<bool>{false, false, false}));
    QTest::keyClick(f.form.get(), Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(visible(), (QList<bool>{true, true, true}));
    QTest::keyClick(f.form.get(), Qt::Key_F12, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(visible(), (QList<bool>{false, false, false}));
    QVERIFY(!f.ui().nAdmin()->isVisible());
    QVERIFY(f.ui().NLoadSettings()->isVisible());
    QVERIFY(f.ui().NAddRead()->isVisible());
}

void TestMainWindow::showStatusEmpty()
{
    MainFormFixture f;
    f.ui().ShowStatus("Нет ответа от устройства");
    f.ui().ShowStatus(QString());
    QCOMPARE(f.ui().StatusPanel1()->text(), QString());
    QCOMPARE(f.ui().StatusPanel0()->text(), QString("Текущее состояние:"));
}

void TestMainWindow::clearButtonEmptiesTheLog()
{
    MainFormFixture f;
    f.ui().DebugLog("a");
    f.ui().DebugLog("b");
    QCOMPARE(f.Log(), (QStringList{"a", "b"}));
    f.ui().Button1()->click();
    QVERIFY(f.Log().isEmpty());
}

void TestMainWindow::escapedErrorShowsBoxAndProgramGoesOn()
{
    MainFormFixture f;
    auto shown = std::make_shared<QString>();
    AnswerNextModal([shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        *shown = box->windowTitle() + "|" + box->text() + "|" + QString::number(box->icon());
        box->accept();
    });
    bool after = false;
    f.ui().Guarded([&] {
        StrToInt("12z");
        after = true;
    });
    QVERIFY(!after);   // the handler ended at the error
    QCOMPARE(*shown, QString("Quillon|'12z' is not a valid integer value|%1").arg(int(QMessageBox::Critical)));
    // And the next event is handled as usual.
    f.ui().Button1()->click();
    f.ui().DebugLog("still running");
    QCOMPARE(f.Log(), QStringList{"still running"});
}

void TestMainWindow::designTexts()
{
    MainFormFixture f;
    QCOMPARE(f.form->windowTitle(), QString("Quillon v2"));
    QCOMPARE(f.form->width(), 700);
    QCOMPARE(f.ui().BoxChannels()->title(), QString("Управление каналами"));
    QCOMPARE(f.ui().InfoBox()->title(), QString("Информация об устройстве"));
    QCOMPARE(f.ui().btnWriteFile()->text(), QString("Записать звуковое сообщение в память устройства"));
    QCOMPARE(f.ui().nHelp()->title(), QString("&Сервис"));
    // Auto, separator, 1..10, the network port item, separator, the
    // reconnect item (the other ports found and the network ports chosen
    // lately come before the network port item when the menu opens).
    QCOMPARE(f.ui().cport()->actions().size(), 15);
    QCOMPARE(f.ui().cport()->actions().at(11), f.ui().com(10));
    QCOMPARE(f.ui().cport()->actions().at(12), f.ui().nNetPort());
    QCOMPARE(f.ui().nNetPort()->text(), QString("&Сетевой порт…"));
    QCOMPARE(f.ui().cport()->actions().last(), f.ui().nReconnect());
    QCOMPARE(f.ui().com(10)->text(), QString("10"));   // until the menu opens and looks at the ports
    QVERIFY(f.ui().DebugBox()->isHidden());
    QVERIFY(f.ui().SerialValueLabel()->isHidden());
    const QLabel* widestCaption = f.ui().iLabelChCount();
    QCOMPARE(f.ui().SerialValueLabel()->x(), widestCaption->x() + widestCaption->width() + 20);
    QCOMPARE(f.ui().MemoryValueLabel()->y(), f.ui().iLabelMemorySize()->y());
}

void TestMainWindow::everyCaptionFitsItsControl()
{
    MainFormFixture f;
    for (int channel = 1; channel <= 4; ++channel)
        f.ui().CreateChannelPage(channel);
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QStringList clipped;
    for (int page = 0; page < f.ui().PageChannels()->count(); ++page) {
        f.ui().PageChannels()->setCurrentIndex(page);
        QCoreApplication::processEvents();
        for (QAbstractButton* button : f.form->findChildren<QAbstractButton*>()) {
            if (button->text().isEmpty() || !button->isVisibleTo(f.form.get()))
                continue;
            // Push buttons centre their caption; a check box or radio item
            // needs its indicator beside the text.
            const int needed = qobject_cast<QPushButton*>(button)
                                   ? button->fontMetrics().horizontalAdvance(button->text()) + 8
                                   : button->sizeHint().width();
            if (needed > button->width())
                clipped << QString("page %1: %2").arg(page).arg(button->text());
        }
    }
    // Auto-sized labels must end before the control to their right.
    if (f.ui().Page(0).lblAutoHU->geometry().right() >= f.ui().Page(0).edtSignalCount->x())
        clipped << "lblAutoHU";
    for (QGroupBox* box : f.form->findChildren<QGroupBox*>()) {
        if (box->fontMetrics().horizontalAdvance(box->title()) + 16 > box->width())
            clipped << box->title();
    }
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(", ")));
}

void TestMainWindow::portMenuIsOneRadioGroup()
{
    MainFormFixture f;
    QVERIFY(f.ui().cauto()->isChecked());
    QCOMPARE(f.form->Device->State().SelectedPort, quint8(0));
    f.ui().com(3)->trigger();
    QCOMPARE(f.form->Device->State().SelectedPort, quint8(3));
    QVERIFY(f.ui().com(3)->isChecked());
    QVERIFY(!f.ui().cauto()->isChecked());
    QVERIFY(f.port->opened.isEmpty());   // takes effect at the next Refresh
    f.ui().cauto()->trigger();
    QCOMPARE(f.form->Device->State().SelectedPort, quint8(0));
    QVERIFY(!f.ui().com(3)->isChecked());
}

void TestMainWindow::deviceInfoLabels()
{
    MainFormFixture f;
    QVERIFY(f.ui().SerialValueLabel()->isHidden());
    for (int refresh = 0; refresh < 2; ++refresh) {
        f.form->btnRefreshClick();
        f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
        if (refresh == 0) {   // what is known after the serial reply alone
            QCOMPARE(f.ui().SerialValueLabel()->text(), QString("0042"));
            QCOMPARE(f.ui().FirmwareValueLabel()->text(), QString("0"));
            QCOMPARE(f.ui().MemoryValueLabel()->text(), QString("-----"));
            for (QLabel* value : {f.ui().SerialValueLabel(), f.ui().FirmwareValueLabel(), f.ui().MemoryValueLabel()})
                QVERIFY(!value->isHidden());
        }
        f.ReceivePayload(Hex("FF 04 FF"));
        f.ReceivePayload(Hex("FF 05 24"));
    }
    QCOMPARE(f.ui().FirmwareValueLabel()->text(), QString("255"));
    QCOMPARE(f.ui().MemoryValueLabel()->text(), QString("1Мб"));
    QCOMPARE(f.ui().PageChannels()->count(), 5);   // created once
    QCOMPARE(f.ui().PageChannels()->tabText(1), QString("Канал 1"));
    QCOMPARE(f.ui().PageChannels()->tabText(4), QString("Канал 4"));
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 0);   // not made active
}

void TestMainWindow::unreadableSerialReachesErrorBoxAndLeavesLabels()
{
    MainFormFixture f;
    f.OpenQuietly();
    auto shown = std::make_shared<QString>();
    AnswerNextModal([shown](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        *shown = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    f.ReceivePayload(Hex("FF 03 1A 00"));
    QCOMPARE(*shown, QString("Quillon|'1A00' is not a valid integer value"));
    QVERIFY(f.ui().SerialValueLabel()->isHidden());
    QVERIFY(f.Log().isEmpty());
}

void TestMainWindow::debugLogKeepsItsMostRecentLines()
{
    MainFormFixture f;
    for (int line = 0; line < TMainForm::DebugLogLines + 10; ++line)
        f.ui().DebugLog(QString::number(line));
    const QStringList log = f.Log();
    QCOMPARE(log.size(), TMainForm::DebugLogLines);
    QCOMPARE(log.first(), QString::number(10));
    QCOMPARE(log.last(), QString::number(TMainForm::DebugLogLines + 9));
}

void TestMainWindow::closeRequestClosesOpenDialogsFirst_data()
{
    QTest::addColumn<QString>("open");   // the menu command whose modal window is open
    QTest::newRow("nothing") << "";
    QTest::newRow("reset confirmation") << "nReset";
    QTest::newRow("factory reset confirmation") << "nHardReset";
    QTest::newRow("About window") << "nAbout";
}

// A close request from outside (a termination signal) while a modal window
// is open closes that window as its close box would: a confirmation gives
// "cancel", nothing is sent, and the main window closes.
void TestMainWindow::closeRequestClosesOpenDialogsFirst()
{
    QFETCH(QString, open);

    // The About window as the program has it: made when first asked for,
    // and outliving the main window.
    std::unique_ptr<TForm2> about;
    int aboutWindowsMade = 0;
    MainFormFixture f;
    f.form->MakeForm2 = [&] {
        ++aboutWindowsMade;
        about = std::make_unique<TForm2>();
        return about.get();
    };
    f.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
    QTRY_VERIFY(!f.port->writes.isEmpty());   // the start-up Refresh, after the first paint
    f.port->writes.clear();
    QCOMPARE(aboutWindowsMade, 0);

    if (open.isEmpty()) {
        RequestClose(*f.form);
    } else {
        QPointer<QWidget> modal;   // a message dialog is deleted once answered
        bool answered = false;
        bool openAfterRequest = false;
        AnswerNextModal([&](QWidget* widget) {
            modal = widget;
            answered = true;
            RequestClose(*f.form);
            openAfterRequest = widget->isVisible();
            // Left open, it would be answered with neither "cancel" nor the
            // close box: the command it guards would go ahead.
            if (openAfterRequest)
                static_cast<QDialog*>(widget)->done(mrYes);
        });
        QAction* command = f.form->findChild<QAction*>(open);
        QVERIFY(command);
        QTimer::singleShot(0, command, &QAction::trigger);
        QTRY_VERIFY(answered);
        QTRY_VERIFY(!modal || !modal->isVisible());
        QVERIFY2(!openAfterRequest, "the modal window stayed open");
    }
    QCOMPARE(aboutWindowsMade, open == QLatin1String("nAbout") ? 1 : 0);
    QVERIFY(!f.form->isVisible());
    QCOMPARE(QApplication::activeModalWidget(), nullptr);
    QCOMPARE(f.port->writes, QList<QByteArray>{});
}

void TestMainWindow::transferLockTakesExactlyItsControls()
{
    MainFormFixture f;
    QDialog& parameters = *f.ui().Form3();
    parameters.show();
    f.form->nAdminClick();   // the device menu shown, as with Ctrl+Shift+F12
    // Browse too: a file chosen mid-upload would stand for the one being sent.
    const QList<QWidget*> locked = {f.ui().btnWriteFile(), f.ui().PageChannels(), f.ui().btnRefresh(),
                                    f.ui().BtnWriteChannelCFG(), f.ui().BtnReadChannelCFG(), f.ui().btnOpenFile()};
    QPushButton* stop = f.form->findChild<QPushButton*>("btnStopUpload");
    QVERIFY(stop);
    QVERIFY(!stop->isEnabled());
    f.ui().SetTransferLock(true);
    for (QWidget* control : locked)
        QVERIFY2(!control->isEnabled(), qPrintable(control->objectName()));
    QVERIFY(!f.ui().nAddCommand()->menuAction()->isEnabled());
    QVERIFY(!f.ui().nHelp()->menuAction()->isEnabled());
    QVERIFY(!parameters.isVisible());
    // Usable during a transfer: its stop, the port menu, the window.
    QVERIFY(stop->isEnabled());
    QVERIFY(f.ui().cport()->menuAction()->isEnabled());
    QVERIFY(f.ui().nFile()->menuAction()->isEnabled());
    f.ui().SetTransferLock(false);
    QVERIFY(!stop->isEnabled());
    for (QWidget* control : locked)
        QVERIFY(control->isEnabled());
    QVERIFY(f.ui().nAddCommand()->menuAction()->isEnabled());
    QVERIFY(f.ui().nHelp()->menuAction()->isEnabled());
}

void TestMainWindow::browse_data()
{
    QTest::addColumn<QString>("chosen");   // "file": a file that exists
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("log");
    QTest::newRow("cancelled") << "" << "old.wav" << "Необходимо указать файл для загрузки!"
                               << "Не указан файл для загрузки";
    QTest::newRow("missing") << "/nonexistent/x.wav" << "old.wav" << "Выбранный файл не существует!"
                             << "Выбранный файл не существует!!!";
    QTest::newRow("chosen") << "file" << "file" << "" << "";
}

void TestMainWindow::browse()
{
    QFETCH(QString, chosen);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    const QString file = dir.filePath("message.wav");
    QFile(file).open(QIODevice::WriteOnly);
    MainFormFixture f;
    f.ui().edtFileName()->setText("old.wav");
    f.form->ChooseMessageFile = [&] { return chosen == "file" ? file : chosen; };
    f.ui().btnOpenFile()->click();
    QCOMPARE(f.ui().edtFileName()->text(), shown == "file" ? file : shown);
    QTEST(f.Status(), "status");
    QTEST(f.Log().join('|'), "log");
}

void TestMainWindow::writeLocksUploadsAndCloseStopsIt()
{
    QTemporaryDir dir;
    const QString path = WriteMessageFile(dir, MonoWav(Sound(500)));
    QVERIFY(!path.isEmpty());
    MainFormFixture f;
    QList<int> waits;
    f.form->Device->BlockingWait = [&](int ms) { waits.append(ms); };
    f.OpenQuietly();
    f.ui().edtFileName()->setText(path);
    f.ui().btnWriteFile()->click();
    QCOMPARE(f.Status(), QString("Начата загрузка сообщения"));
    QCOMPARE(f.TakeSentPayloads().value(0).left(7), Hex("22 01 01 F4 01 00 00"));
    QVERIFY(!f.ui().btnWriteFile()->isEnabled());
    f.ReceivePayload(Hex("FF 22"));
    QCOMPARE(f.ui().Progress()->value(), 19);   // 93 of 500: 18.6
    f.TakeSentPayloads();
    // Closing is asked first; kept, the upload goes on untouched.
    QStringList questions;
    bool answer = false;
    f.form->ConfirmCloseDuringUpload = [&](const QString& question) {
        questions.append(question);
        return answer;
    };
    f.form->show();
    f.form->close();
    QCOMPARE(questions.size(), 1);
    QVERIFY(questions.first().contains("неполное сообщение"));
    QVERIFY(f.form->isVisible());
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(f.port->IsOpen());
    answer = true;
    f.form->close();   // closing during the transfer stops it first
    QCOMPARE(questions.size(), 2);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("24")});
    QCOMPARE(waits, QList<int>{1500});
    QVERIFY(!f.port->IsOpen());
}

void TestMainWindow::endRequestMidUploadClosesWithoutAsking_data()
{
    QTest::addColumn<bool>("whileAsked");   // the request comes while the close question stands
    QTest::newRow("during the upload") << false;
    QTest::newRow("while the operator is asked") << true;
}

// A termination signal at logout must end the program even mid-upload: its
// close asks nothing, and ends a question the operator left unanswered.
void TestMainWindow::endRequestMidUploadClosesWithoutAsking()
{
    QFETCH(bool, whileAsked);
    QTemporaryDir dir;
    const QString path = WriteMessageFile(dir, MonoWav(Sound(500)));
    MainFormFixture f;
    f.form->Device->BlockingWait = [](int) {};
    f.form->show();
    f.OpenQuietly();
    f.ui().edtFileName()->setText(path);
    f.ui().btnWriteFile()->click();
    f.ReceivePayload(Hex("FF 22"));
    f.TakeSentPayloads();
    QString question;
    if (whileAsked) {
        AnswerNextModal([&](QWidget* modal) {
            question = modal->findChild<QLabel*>("Message")->text();
            f.form->EndOnRequest();
        });
        f.form->close();   // the operator's close asks; the signal comes meanwhile
        QVERIFY(question.contains("неполное сообщение"));
    } else {
        f.form->ConfirmCloseDuringUpload = [&](const QString& asked) {
            question = asked;
            return false;
        };
        f.form->EndOnRequest();
        QVERIFY(question.isEmpty());
    }
    QVERIFY(!f.form->isVisible());
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("24")});
    QVERIFY(!f.port->IsOpen());
}

void TestMainWindow::linesOfAReplyAreShownBeforeItsErrorBox()
{
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    auto logAtBox = std::make_shared<QStringList>();
    AnswerNextModal([&f, logAtBox](QWidget* modal) {
        *logAtBox = f.Log();
        modal->close();
    });
    f.ReceivePayload(Hex("FF 03 1A 00"));   // an unreadable serial number
    QVERIFY(logAtBox->contains("----------- Input Command -----------"));
    QCOMPARE(logAtBox->last(), QString("Команда выполнена успешно!"));
    QCOMPARE(f.Log(), *logAtBox);
}

void TestMainWindow::linesOfAReplyAreShownBeforeTheGaugeMoves()
{
    // A new gauge value repaints the window at once: the log it shows holds
    // every line written before it.
    QTemporaryDir dir;
    const QString path = WriteMessageFile(dir, MonoWav(Sound(500)));
    QVERIFY(!path.isEmpty());
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.ui().edtFileName()->setText(path);
    f.ui().btnWriteFile()->click();
    QStringList logAtGauge;
    connect(f.ui().Progress(), &QProgressBar::valueChanged, this, [&] { logAtGauge = f.Log(); });
    f.ReceivePayload(Hex("FF 22"));
    QCOMPARE(f.ui().Progress()->value(), 19);
    QCOMPARE(logAtGauge.last(), QString("Команда выполнена успешно!"));
    // The next packet's lines follow, in their order.
    const QStringList log = f.Log();
    QCOMPARE(log.mid(0, logAtGauge.size()), logAtGauge);
    QVERIFY(log.indexOf("Начата запись на флешку!") > log.indexOf("Команда выполнена успешно!"));
    QCOMPARE(log.last(), QString(40, '-'));
}

void TestMainWindow::channelRecordShownAtItsPlaceInTheLog()
{
    // A record for a page that does not exist says so right after the line
    // that reports the record, before the next command's lines.
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 13 01 0F 03 02 0F 00 00"));
    const QStringList log = f.Log();
    const int got = int(log.indexOf("Получены настройки канала 2"));
    QVERIFY(got >= 0);
    QCOMPARE(log.value(got + 1), QString("Нет страницы для канала 2, настройки не показаны"));
    QCOMPARE(log.value(got + 2), QString("Включаем таймер если он выключен"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});
    // With the pages there, the record is on its page when the reply has been handled.
    f.form->Device->SetVerboseLog(false);
    f.ReceivePayload(Hex("FF 04 01"));
    QCOMPARE(f.ui().PageChannels()->count(), 5);
    f.ReceivePayload(Hex("FF 13 01 0F 03 02 0F 00 00"));
    QCOMPARE(f.ui().PageChannels()->currentIndex(), 2);
}

// What the replies of a Refresh change is painted once, when the last
// reply has been handled: no paint lands between a command and its reply.
void TestMainWindow::paintsWaitForTheEndOfAChain()
{
    MainFormFixture f;
    QVERIFY(ShowWithPace(f, 3600 * 1000));
    PaintCount serial(f.ui().SerialValueLabel());
    PaintCount tabs(f.ui().PageChannels());
    f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    f.ReceivePayload(Hex("FF 04 FF"));
    f.ReceivePayload(Hex("FF 05 24"));
    QList<QByteArray> sent = f.TakeSentPayloads();   // the firmware, the memory type, channel 1
    for (int reply = 0; reply < 8 && f.form->Device->ReplyAwaited(); ++reply) {
        RunPostedEvents();
        QCOMPARE(serial.paints, 0);
        QCOMPARE(tabs.paints, 0);
        QVERIFY(!sent.isEmpty());
        const QByteArray asked = sent.last();
        if (asked.startsWith(char(0x13)))   // a channel read: its record
            f.ReceivePayload(Hex("FF 13") + asked.mid(1, 1) + Hex("0F 03 02 0F 00 00"));
        else
            f.ReceivePayload(Hex("FF") + asked + QByteArray(AnsSettingsSize, '\0'));
        sent = f.TakeSentPayloads();
        QVERIFY(sent.size() <= 1);
    }
    QVERIFY(!f.form->Device->ReplyAwaited());
    QCOMPARE(f.ui().SerialValueLabel()->text(), QString("0042"));
    QTRY_VERIFY(serial.paints > 0);
    QVERIFY(tabs.paints > 0);
}

// A reply that is slow to come holds nothing back for longer than the pace.
void TestMainWindow::paintsComeWithinThePaceWhenAReplyIsLate()
{
    MainFormFixture f;
    QVERIFY(ShowWithPace(f, 20));
    PaintCount serial(f.ui().SerialValueLabel());
    f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));   // the firmware is asked for, never answered
    QVERIFY(f.form->Device->ReplyAwaited());
    QTRY_VERIFY(serial.paints > 0);
}

// The gauge is not paced: each new value is painted at the event loop's
// next turn, though the next packet's reply is awaited.
void TestMainWindow::gaugeIsPaintedAtOnceDuringAnUpload()
{
    QTemporaryDir dir;
    const QString path = WriteMessageFile(dir, MonoWav(Sound(500)));
    QVERIFY(!path.isEmpty());
    MainFormFixture f;
    QVERIFY(ShowWithPace(f, 3600 * 1000));
    f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));   // the firmware is asked for, never answered
    f.TakeSentPayloads();
    TDeviceTestAccess::SetFlashCapacity(*f.form->Device, DefaultFlashBytes);   // as a record would give it
    f.ui().edtFileName()->setText(path);
    f.ui().btnWriteFile()->click();
    QCOMPARE(f.TakeSentPayloads().value(0).left(1), Hex("22"));
    PaintCount gauge(f.ui().Progress());
    f.ReceivePayload(Hex("FF 22"));
    QVERIFY(f.form->Device->ReplyAwaited());
    QVERIFY(f.ui().Progress()->value() > 0);
    RunPostedEvents();
    QVERIFY(gauge.paints > 0);
}

QTEST_MAIN(TestMainWindow)
#include "tst_main_window.moc"
