// Quillon's real serial port layer against kt52n-emu on a pseudo-terminal:
// what crossed the line and what the device stored, byte for byte.

#include "core/commands/commands.h"
#include "core/message/message_transfer.h"
#include "emulator_process.h"
#include "main_form_fixture.h"
#include "platform/message_file.h"
#include "platform/serial_com_port.h"
#include "pty_peer.h"
#include "ui/CDialogs_1_0.h"
#include "ui/add_settings.h"
#include "ui/channel_editor.h"
#include "ui/log_view.h"
#include "ui/radio_group.h"
#include "wav_builder.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QTabWidget>
#include <QScopeGuard>
#include <QtTest>

#include "core/conversion/message_conversion.h"
#include "core/message/message_transfer.h"
#include "sound_builder.h"
#include "ui/message_preview.h"

#include <csignal>

namespace {
constexpr int ReplyWait = 5000;

QByteArray Payload(const QByteArray& frame)
{
    return frame.mid(3, frame.size() - 5);
}

QList<QByteArray> ReceivedPayloads(const EmulatorProcess& emu)
{
    QList<QByteArray> payloads;
    for (const QByteArray& frame : emu.receivedFrames())
        payloads.append(Payload(frame));
    return payloads;
}

void PointComPorts(const QMap<int, QString>& paths)
{
    for (int n = 1; n <= 10; ++n) {
        const QByteArray name = "QUILLON_COM" + QByteArray::number(n);
        qputenv(name.constData(), paths.value(n).toLocal8Bit());   // unlisted ports do not exist
    }
}

// The real main window with the real serial port layer.
std::unique_ptr<TMainForm> RealForm(const QStringList& args = {})
{
    return std::make_unique<TMainForm>(args, nullptr, std::make_unique<TSerialComPort>());
}

// A message file of the given sound in dir, chosen with Browse as the
// operator does.
QString ChooseMessage(TMainForm& form, const QTemporaryDir& dir, const QByteArray& sound)
{
    const QString path = dir.filePath("message.wav");
    QFile file(path);
    // A data header in the last 8 bytes of a file is not looked at: an empty
    // message needs a chunk after it, as recorders write one.
    const QByteArray wav = MonoWav(sound, sound.isEmpty() ? Chunk("LIST", "INFO") : QByteArray());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(wav) < 0)
        return {};
    file.close();
    form.ChooseMessageFile = [path] { return path; };
    Inside(form).btnOpenFile()->click();
    return Inside(form).edtFileName()->text();
}

// The emulator's frame-log time of the nth received frame with this
// payload, in seconds since midnight.
double ReceivedAt(const EmulatorProcess& emu, const QByteArray& payload)
{
    for (const QString& line : emu.frameLog().split('\n')) {
        const QStringList fields = line.split(' ', Qt::SkipEmptyParts);
        if (fields.size() < 3 || fields.at(1) != "RX")
            continue;
        const QByteArray frame = QByteArray::fromHex(fields.mid(2).join(QString()).toLatin1());
        if (Payload(frame) != payload)
            continue;
        const QStringList clock = fields.at(0).split(':');
        return clock.at(0).toInt() * 3600 + clock.at(1).toInt() * 60 + clock.at(2).toDouble();
    }
    return -1;
}

QStringList Log(TMainForm& form)
{
    return Inside(form).MemoDebug()->toPlainText().split('\n');
}

// Start-up: the window shows and Refresh identifies the device and reads all
// channels; done when the program has handled the parameter record, the
// chain's last reply.
bool StartAndIdentify(TMainForm& form)
{
    const ReplyWatch replies(*form.Device);
    form.show();
    return QTest::qWaitFor([&] { return replies.Count(cmdGetAddSettings) > 0; }, ReplyWait);
}

// A device on COM1 that the window has identified and read at start-up.
struct IdentifiedDevice {
    EmulatorProcess emu;
    std::unique_ptr<TMainForm> form;
    // What the program has handled since start-up: each step waits for it.
    std::unique_ptr<ReplyWatch> replies;
    // The texts of the error boxes the window showed, in order.
    std::shared_ptr<QStringList> boxes = std::make_shared<QStringList>();

    bool Start(const QStringList& emulatorArgs = {})
    {
        if (!emu.start(emulatorArgs))
            return false;
        PointComPorts({{1, emu.linkPath()}});
        form = RealForm();
        form->ErrorBox = [shown = boxes](const QString& text) { shown->append(text); };
        replies = std::make_unique<ReplyWatch>(*form->Device);
        return StartAndIdentify(*form);
    }
};
}

class TestEndToEnd : public QObject {
    Q_OBJECT
private slots:
    void startUpPutsSerialRequestOnTheLine();
    void programPutsSerialRequestOnTheLineAtStart();
    void startUpIdentifiesAndReadsAllChannels();
    void autoSearchFindsDeviceOnCom3();
    void lateReplyInsideThreeTicksIsTaken();
    void garbageBeforeReplyDoesNotLoseIt();
    void errorReplyEndsTheChain();
    void hangUpIsSurvived();
    void applyOnPageZeroWritesAllChannels();
    void applyOnPage3WritesOnlyChannel3();
    void resetsReachTheDevice();
    void unsolicitedDefaultsAreReadBack();
    void longWaitIsWrittenBackUnchanged();
    void applyThenResetAtOnceReportsBoth();
    void parametersDialogReadsWritesAndRereads();
    void storedSettingsOutliveTheProgram();
    void uploadArrivesByteForByte_data();
    void uploadArrivesByteForByte();
    void recordingIsConvertedAfterConfirmation_data();
    void recordingIsConvertedAfterConfirmation();
    void damagedRecordingIsWrittenOnlyWhenAccepted_data();
    void damagedRecordingIsWrittenOnlyWhenAccepted();
    void errorMidUploadUnlocksAndNextUploadSucceeds();
    void stopReplyThenResetThenRefreshTwoSecondsLater();
    void hangUpMidUploadLeavesProgramResponsive();
    void stopButtonEndsTheUploadAndKeepsTheWindow();
    void closingMidUploadAsksFirst();
    void uploadThatCannotGoOnUnlocksAndTells_data();
    void uploadThatCannotGoOnUnlocksAndTells();
    void messageLongerThanTheFlashIsRefused();
    void strayByteDoesNotStallTheSearch();
    void unpluggedDeviceIsFoundAgainByItself();
    void reconnectOffLeavesTheLostPortToTheOperator();
};

void TestEndToEnd::startUpPutsSerialRequestOnTheLine()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--no-reply", "3"}));
    PointComPorts({{1, emu.linkPath()}});
    auto form = RealForm();
    form->show();
    QTRY_COMPARE_WITH_TIMEOUT(emu.receivedFrames().size(), 1, ReplyWait);
    QCOMPARE(emu.receivedFrames().first(), QByteArray::fromHex("7E010203007E"));
}

void TestEndToEnd::programPutsSerialRequestOnTheLineAtStart()
{
    // The real program, started as an operator starts it.
    EmulatorProcess emu;
    QVERIFY(emu.start({"--no-reply", "3"}));
    QTemporaryDir runtime;
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", runtime.path());   // a single-instance lock of its own
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? emu.linkPath() : QString());
    program.setProcessEnvironment(env);
    program.start(QUILLON_BIN_DIR "/quillon", {});
    QVERIFY(program.waitForStarted());
    QTRY_COMPARE_WITH_TIMEOUT(emu.receivedFrames().size(), 1, ReplyWait);
    QCOMPARE(emu.receivedFrames().first(), QByteArray::fromHex("7E010203007E"));
    program.terminate();   // closes the window as at logout, releasing the port's lock file
    QVERIFY(program.waitForFinished(ReplyWait));
}

void TestEndToEnd::startUpIdentifiesAndReadsAllChannels()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--serial", "0815", "--firmware", "7", "--memory", "0x24"}), qPrintable(device.emu.frameLog()));
    EmulatorProcess& emu = device.emu;
    auto& form = device.form;
    QCOMPARE(ReceivedPayloads(emu), (QList<QByteArray>{Hex("03"), Hex("04"), Hex("05"), Hex("13 00 0F"),
                                                        Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"), Hex("0A")}));
    QCOMPARE(Inside(*form).SerialValueLabel()->text(), QString("0815"));
    QCOMPARE(Inside(*form).FirmwareValueLabel()->text(), QString("7"));
    QCOMPARE(Inside(*form).MemoryValueLabel()->text(), QString("1Мб"));
    QCOMPARE(Inside(*form).PageChannels()->count(), 5);
    // The device's factory records: one ring, only "after the message", busy.
    for (int page = 1; page <= 4; ++page) {
        QCOMPARE(Inside(*form).Page(page).edtSignalCount->text(), QString("1"));
        QVERIFY(Inside(*form).Page(page).ChRingAfterMsg->isChecked());
        QVERIFY(!Inside(*form).Page(page).ChRingBeforeAutoHU->isChecked());
        QCOMPARE(Inside(*form).Page(page).BoxActionsAfterMsg->ItemIndex(), 0);
    }
    QCOMPARE(Inside(*form).PageChannels()->currentIndex(), 4);
    // The chain ends with the parameter record and the message information.
    QCOMPARE(Inside(*form).StatusPanel1()->text(), QString("Получены дополнительные параметры"));
    QVERIFY(Log(*form).contains("Получены настройки канала 4"));
    QVERIFY(!Inside(*form).LabelFlashPages()->isHidden());
    QCOMPARE(Inside(*form).LabelMsgLength()->text(), QString("0 Мб"));
}

void TestEndToEnd::autoSearchFindsDeviceOnCom3()
{
    EmulatorProcess silent;
    QVERIFY(silent.start({"--no-reply", "3"}));
    EmulatorProcess device;
    QVERIFY(device.start({"--serial", "4321"}));
    PointComPorts({{2, silent.linkPath()}, {3, device.linkPath()}});   // COM1 missing
    auto form = RealForm();
    form->show();
    // Two time-outs of three one-second ticks each.
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).SerialValueLabel()->text(), QString("4321"), 12000);
    const QStringList log = Log(*form);
    QVERIFY(log.contains("Невозможно подключиться у кстройству на порт COM1"));
    QVERIFY(log.contains("Подключаемся на порт COM2"));
    QVERIFY(log.contains("Подключаемся на порт COM3"));
    QCOMPARE(silent.receivedFrames(), QList<QByteArray>{QByteArray::fromHex("7E010203007E")});
    QCOMPARE(device.receivedFrames().first(), QByteArray::fromHex("7E010203007E"));
    QCOMPARE(form->Device->Port().ComNumber(), quint8(3));
}

void TestEndToEnd::lateReplyInsideThreeTicksIsTaken()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--delay", "3:1500"}));
    PointComPorts({{1, emu.linkPath()}});
    auto form = RealForm();
    form->SelectPort(1);
    form->show();
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).SerialValueLabel()->text(), QString("1234"), ReplyWait);
    QVERIFY(!Log(*form).contains("Превышен интервал ожидания для устройства"));
}

void TestEndToEnd::garbageBeforeReplyDoesNotLoseIt()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--garbage", "4142:4", "--garbage", "55:0x13"}), qPrintable(device.emu.frameLog()));
    QCOMPARE(Inside(*device.form).FirmwareValueLabel()->text(), QString("2"));
    QCOMPARE(Inside(*device.form).PageChannels()->count(), 5);
}

void TestEndToEnd::errorReplyEndsTheChain()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--error", "0x13:2:2"}));   // the device is busy for the second channel
    PointComPorts({{1, emu.linkPath()}});
    auto form = RealForm({"/log"});
    const ReplyWatch replies(*form->Device);
    form->show();
    QTRY_COMPARE_WITH_TIMEOUT(replies.Errors(), 1, ReplyWait);
    QVERIFY(Log(*form).contains("Устройств занято другим процессом"));
    QCOMPARE(ReceivedPayloads(emu).last(), Hex("13 01 0F"));   // nothing after the refused request
    QVERIFY(form->Device->State().ChainMode);
    // The operator's single read afterwards reads that channel only.
    Inside(*form).PageChannels()->setCurrentIndex(2);
    Inside(*form).BtnReadChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdGetAddSettings), 1, ReplyWait);
    QCOMPARE(ReceivedPayloads(emu).mid(ReceivedPayloads(emu).size() - 2),
             (QList<QByteArray>{Hex("13 01 0F"), Hex("0A")}));
}

void TestEndToEnd::hangUpIsSurvived()
{
    auto emu = std::make_unique<EmulatorProcess>();
    QVERIFY(emu->start());
    PointComPorts({{1, emu->linkPath()}});
    auto form = RealForm();
    form->SelectPort(1);
    QVERIFY(StartAndIdentify(*form));
    emu->stop();   // the device's side of the line goes away
    QTRY_VERIFY_WITH_TIMEOUT(!form->Device->Port().IsOpen(), ReplyWait);
    QVERIFY(Log(*form).contains("Error in Line"));
    QVERIFY(!TDeviceTestAccess::RxBuffer(*form->Device));
    // The next Refresh finds the device back on the line.
    EmulatorProcess again;
    QVERIFY(again.start({"--serial", "2222"}));
    PointComPorts({{1, again.linkPath()}});
    Inside(*form).btnRefresh()->click();
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).SerialValueLabel()->text(), QString("2222"), ReplyWait);
}

void TestEndToEnd::applyOnPageZeroWritesAllChannels()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    EmulatorProcess& emu = device.emu;
    auto& form = device.form;
    const int before = int(emu.receivedFrames().size());
    Inside(*form).PageChannels()->setCurrentIndex(0);
    Inside(*form).Page(0).edtSignalCount->setText("3");
    Inside(*form).Page(0).chSpeekMSG->setChecked(true);
    Inside(*form).Page(0).ChRingBeforeAutoHU->setChecked(true);
    Inside(*form).Page(0).ChRingAfterMsg->setChecked(false);
    Inside(*form).Page(0).BoxActionsAfterMsg->SetItemIndex(2);
    Inside(*form).Page(0).edtSecondsCount->setText("300");
    const int parameterReads = device.replies->Count(cmdGetAddSettings);
    Inside(*form).BtnWriteChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), parameterReads + 1, ReplyWait);
    QCOMPARE(emu.receivedFrames().size(), before + 9);
    const QList<QByteArray> sent = ReceivedPayloads(emu).mid(before);
    for (int index = 0; index < 4; ++index)
        QCOMPARE(sent.at(index), Hex("14") + QByteArray(1, char(index)) + Hex("0F 01 03 2C 01 01"));
    QCOMPARE(sent.mid(4), (QList<QByteArray>{Hex("13 00 0F"), Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"),
                                             Hex("0A")}));
    for (int channel = 1; channel <= 4; ++channel)
        QCOMPARE(emu.state().value(QString("channel%1").arg(channel)), QString("1,3,300,1"));
    // Read back onto every page, and back on page 0 at the end.
    QCOMPARE(Inside(*form).PageChannels()->currentIndex(), 0);
    QCOMPARE(Inside(*form).Page(4).edtSecondsCount->text(), QString("300"));
    QCOMPARE(Inside(*form).Page(2).edtSignalCount->text(), QString("3"));
}

void TestEndToEnd::applyOnPage3WritesOnlyChannel3()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    EmulatorProcess& emu = device.emu;
    auto& form = device.form;
    Inside(*form).PageChannels()->setCurrentIndex(3);
    Inside(*form).Page(3).edtSignalCount->setText("6");
    Inside(*form).Page(3).BoxActionsAfterMsg->SetItemIndex(1);
    Inside(*form).BtnWriteChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetChannel), 1, ReplyWait);
    QCOMPARE(Inside(*form).StatusPanel1()->text(), QString("Записаны настройки канала 3"));
    QCOMPARE(ReceivedPayloads(emu).last(), Hex("14 02 0F 04 06 02 00 00"));
    const auto state = emu.state();
    QCOMPARE(state.value("channel3"), QString("4,6,2,0"));
    for (const char* untouched : {"channel1", "channel2", "channel4"})
        QCOMPARE(state.value(untouched), QString("4,1,0,0"));
}

void TestEndToEnd::resetsReachTheDevice()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    EmulatorProcess& emu = device.emu;
    auto& form = device.form;
    // Change channel 2 so the factory reset has something to undo.
    ReplyWatch& replies = *device.replies;
    // Change channel 2 so the factory reset has something to undo. Each step
    // waits until the program has handled the reply to the step before.
    Inside(*form).PageChannels()->setCurrentIndex(2);
    Inside(*form).Page(2).edtSignalCount->setText("9");
    Inside(*form).BtnWriteChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdSetChannel), 1, ReplyWait);
    QCOMPARE(Inside(*form).StatusPanel1()->text(), QString("Записаны настройки канала 2"));
    QCOMPARE(emu.state().value("channel2"), QString("4,9,0,0"));

    form->nResetClick();   // page 2: no question
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdResetChannel), 1, ReplyWait);
    QCOMPARE(Inside(*form).StatusPanel1()->text(), QString("Сброшен канал 2"));

    Inside(*form).PageChannels()->setCurrentIndex(0);
    AnswerNextModal([](QWidget* modal) { modal->findChild<QPushButton*>("Yes")->click(); });
    form->nResetClick();
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdResetAllChannels), 1, ReplyWait);
    QCOMPARE(emu.state().value("resets"), QString("11:2,01"));

    const int parameterReads = replies.Count(cmdGetAddSettings);
    QStringList statusTexts;
    connect(form->Device.get(), &TDevice::StatusText, form.get(),
            [&statusTexts](const QString& text) { statusTexts.append(text); });
    AnswerNextModal([](QWidget* modal) { modal->findChild<QPushButton*>("Yes")->click(); });
    form->nHardResetClick();
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdGetAddSettings), parameterReads + 1, ReplyWait);
    // The reset's own words, then the parameter record it asks for.
    QCOMPARE(statusTexts, (QStringList{"Осуществлен возврат к установкам по умолчанию",
                                       "Получены дополнительные параметры"}));
    QCOMPARE(emu.state().value("channel2"), QString("4,1,0,0"));
}

void TestEndToEnd::unsolicitedDefaultsAreReadBack()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    EmulatorProcess& emu = device.emu;
    auto& form = device.form;
    const int before = int(emu.receivedFrames().size());
    const int parameterReads = device.replies->Count(cmdGetAddSettings);
    emu.sendSignal(SIGUSR1);   // the device returns channel 1 to its defaults on its own
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), parameterReads + 1, ReplyWait);
    QCOMPARE(ReceivedPayloads(emu).mid(before), (QList<QByteArray>{Hex("13 00 0F"), Hex("0A")}));
    QVERIFY(Log(*form).contains("Установлены значения по умолчанию для канала 1"));
}

void TestEndToEnd::longWaitIsWrittenBackUnchanged()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // A technician gave channel 2 a wait of 1000 seconds from the shell.
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? emu.linkPath() : QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"set-channel", "2", "seconds=1000"});
    QVERIFY(cli.waitForFinished(ReplyWait));
    QCOMPARE(cli.exitCode(), 0);
    QCOMPARE(emu.state().value("channel2"), QString("4,1,1000,0"));

    PointComPorts({{1, emu.linkPath()}});
    auto form = RealForm();
    const ReplyWatch replies(*form->Device);
    QVERIFY(StartAndIdentify(*form));
    QCOMPARE(Inside(*form).Page(2).edtSecondsCount->text(), QString("1000"));
    Inside(*form).PageChannels()->setCurrentIndex(2);
    Inside(*form).BtnWriteChannelCFG()->click();   // nothing changed on the page
    QTRY_COMPARE_WITH_TIMEOUT(replies.Count(cmdSetChannel), 1, ReplyWait);
    QCOMPARE(ReceivedPayloads(emu).last(), Hex("14 01 0F 04 01 E8 03 00"));
    QCOMPARE(emu.state().value("channel2"), QString("4,1,1000,0"));
}

void TestEndToEnd::parametersDialogReadsWritesAndRereads()
{
    IdentifiedDevice device;
    QVERIFY(device.Start());
    TMainForm& form = *device.form;
    const QByteArray before = QByteArray::fromHex(device.emu.state().value("addsettings").toLatin1());
    QCOMPARE(before.size(), 25);
    const TAnsSettings deviceRecord = AnsSettingsFromBytes(reinterpret_cast<const quint8*>(before.constData()));
    // Start-up read the record: the dialog opens with it.
    Inside(form).nAddParams()->trigger();
    TForm3& dialog = *Inside(form).Form3();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.DialogSettings == deviceRecord);
    QCOMPARE(dialog.edtSilentPauseMin->text(), QString::number(deviceRecord.SilentPauseMin));
    QVERIFY(!Inside(form).LabelFlashPages()->isHidden());

    dialog.edtBusyCount->setText("9");
    dialog.edtSilentPauseMin->setText("$1234");
    dialog.chkMsgChannel[0]->setChecked(!dialog.chkMsgChannel[0]->isChecked());
    dialog.btnApply->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetAddSettings), 1, ReplyWait);
    QCOMPARE(Inside(form).StatusPanel1()->text(), QString("Дополнительные параметры успешно сохранены!"));
    QByteArray expected = before;
    expected[1] = char(9);
    expected[4] = char(0x34);
    expected[5] = char(0x12);
    expected[18] = char(quint8(before[18]) ^ 0x10);
    QCOMPARE(QByteArray::fromHex(device.emu.state().value("addsettings").toLatin1()).toHex(' '),
             expected.toHex(' '));

    // Refresh in the dialog reads the device's record back into it.
    dialog.edtBusyCount->setText("1");
    const int reads = device.replies->Count(cmdGetAddSettings);
    dialog.btnRefreshAddParam->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), reads + 1, ReplyWait);
    QCOMPARE(dialog.edtBusyCount->text(), QString("9"));
    QCOMPARE(dialog.edtSilentPauseMin->text(), QString::number(0x1234));
    QVERIFY(form.Device->State().AddSettings
            == AnsSettingsFromBytes(reinterpret_cast<const quint8*>(expected.constData())));
}

void TestEndToEnd::storedSettingsOutliveTheProgram()
{
    QTemporaryDir storeDir;
    qputenv("QUILLON_STORE", storeDir.filePath("store.sqlite").toLocal8Bit());
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_STORE"); });
    QByteArray savedRecord;
    {
        // First run: the device's parameters and channel 2's page saved.
        IdentifiedDevice device;
        QVERIFY(device.Start());
        TMainForm& form = *device.form;
        Inside(form).PageChannels()->setCurrentIndex(2);
        Inside(form).Page(2).edtSignalCount->setText("7");
        Inside(form).Page(2).chSpeekMSG->setChecked(true);
        Inside(form).NSaveSettings()->trigger();
        QCOMPARE(Inside(form).StatusPanel1()->text(), QString("Настройки сохранены!"));
        Inside(form).NAddSave()->trigger();
        savedRecord = QByteArray::fromHex(device.emu.state().value("addsettings").toLatin1());
        form.close();
    }
    // Second run, against a device whose parameters have since changed.
    IdentifiedDevice device;
    QVERIFY(device.Start());
    TMainForm& form = *device.form;
    const QString changed = QString::fromLatin1(savedRecord.left(1).toHex()) + "09"
                            + QString::fromLatin1(savedRecord.mid(2).toHex());
    {
        // The device takes other values: the dialog's write of busy count 9.
        TAnsSettings other = form.Device->State().AddSettings;
        other.BusyCount = 9;
        form.Device->WriteAddSettings(other);
        QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetAddSettings), 1, ReplyWait);
        QCOMPARE(device.emu.state().value("addsettings").toUpper(), changed.toUpper());
    }
    QCOMPARE(Inside(form).Page(2).edtSignalCount->text(), QString("1"));
    Inside(form).PageChannels()->setCurrentIndex(2);
    Inside(form).NLoadSettings()->trigger();
    QCOMPARE(Inside(form).Page(2).edtSignalCount->text(), QString("7"));
    QVERIFY(Inside(form).Page(2).chSpeekMSG->isChecked());
    // The stored parameters go to the device at once.
    Inside(form).NAddRead()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetAddSettings), 2, ReplyWait);
    QCOMPARE(QByteArray::fromHex(device.emu.state().value("addsettings").toLatin1()).toHex(' '),
             savedRecord.toHex(' '));
}

void TestEndToEnd::applyThenResetAtOnceReportsBoth()
{
    // The reply to the write comes late, so that it and the reply to the
    // reset the operator sends meanwhile may arrive in one read.
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--delay", "0x14:1500"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    Inside(*form).PageChannels()->setCurrentIndex(3);
    Inside(*form).BtnWriteChannelCFG()->click();
    form->nResetClick();   // page 3: no question
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetChannel), 1, ReplyWait);
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdResetChannel), 1, ReplyWait);
    const QStringList log = Log(*form);
    QVERIFY(log.contains("Записаны настройки канала 3"));
    QVERIFY(log.contains("Сброшен канал 3"));
    QCOMPARE(device.emu.state().value("resets"), QString("11:3"));
}

void TestEndToEnd::uploadArrivesByteForByte_data()
{
    QTest::addColumn<int>("size");
    for (int size : {0, 1, 92, 93, 94, 192, 243, 100000})
        QTest::addRow("%d bytes", size) << size;
}

void TestEndToEnd::uploadArrivesByteForByte()
{
    QFETCH(int, size);
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    const QByteArray sound = Sound(size);
    QVERIFY(!ChooseMessage(*form, dir, sound).isEmpty());
    const int refreshes = device.replies->Count(cmdGetAddSettings);
    Inside(*form).btnWriteFile()->click();
    QVERIFY(!Inside(*form).btnWriteFile()->isEnabled());   // locked while it runs
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, 30000);
    // Two seconds after the stop reply the device is identified afresh.
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), refreshes + 1, ReplyWait);
    // The flash holds the sound; a message shorter than the start packet's
    // 93 bytes is followed there by the packet's silence.
    const QByteArray flash = device.emu.message();
    QCOMPARE(flash.left(size), sound);
    QCOMPARE(flash.mid(size), QByteArray(std::max(0, 93 - size), char(0x80)));
    QCOMPARE(device.emu.state().value("message_declared_size"), QString::number(size));
    QVERIFY(device.emu.state().value("resets").endsWith("01"));   // the channel reset after the stop
    QVERIFY(Inside(*form).btnWriteFile()->isEnabled());
    QCOMPARE(Inside(*form).Progress()->value(), 0);
    QVERIFY(Log(*form).contains("Выполнена остановка передачи данных"));
}

namespace {
// What the one dialog before a converted recording showed.
struct ConversionDialogSeen {
    int shown = 0;
    QString headline;
    QString readable;   // damaged: what could be read
    QString from;
    QString to;
    QString length;
    QString tooLong;
    bool writeAtOnce = false;   // the write button enabled as the dialog opened
    bool busyCursor = false;    // the conversion's busy cursor still over it
    QString other;              // another window instead (an error box)
};

// Answers the dialog as the operator would: "write" presses the write
// button, "keep first part" ticks the choice first, "cancel" cancels; a
// write the dialog refuses is given up with Cancel.
void AnswerConversionDialog(ConversionDialogSeen& seen, const QString& choice)
{
    AnswerNextModal([&seen, choice](QWidget* modal) {
        auto* dialog = qobject_cast<TMessagePreview*>(modal);
        if (!dialog) {
            const QList<QLabel*> labels = modal->findChildren<QLabel*>();
            for (const QLabel* label : labels)
                seen.other += label->text();
            modal->close();
            return;
        }
        ++seen.shown;
        seen.busyCursor = QApplication::overrideCursor() != nullptr;
        seen.headline = dialog->Headline->text();
        seen.readable = dialog->ReadableText ? dialog->ReadableText->text() : QString();
        seen.from = dialog->FromText->text();
        seen.to = dialog->ToText->text();
        seen.length = dialog->LengthLabel->text();
        seen.tooLong = dialog->TooLongText ? dialog->TooLongText->text() : QString();
        seen.writeAtOnce = dialog->WriteButton->isEnabled();
        QAbstractButton* cancel = nullptr;
        const auto* buttons = dialog->findChild<QDialogButtonBox*>();
        for (QAbstractButton* button : buttons->buttons())
            if (buttons->buttonRole(button) == QDialogButtonBox::RejectRole)
                cancel = button;
        if (choice == "keep first part" && dialog->KeepFirstPart)
            dialog->KeepFirstPart->click();
        if (choice != "cancel")
            dialog->WriteButton->click();
        if (dialog->isVisible())
            cancel->click();
    });
}

// No packet of a message went out.
bool NoMessageSent(const EmulatorProcess& emu)
{
    for (const QByteArray& payload : ReceivedPayloads(emu))
        if (payload.startsWith(char(cmdMsgBegin)))
            return false;
    return true;
}
}

// A recording not in the device's format: one dialog shows what it is
// converted from and to and the converted message, and what reaches the
// flash is exactly that message. Declined, the check's refusal stands.
void TestEndToEnd::recordingIsConvertedAfterConfirmation_data()
{
    QTest::addColumn<int>("format");      // of the recording (44.1 kHz, stereo)
    QTest::addColumn<double>("seconds");
    QTest::addColumn<QString>("choice");  // the operator's in the dialog
    QTest::addColumn<QString>("status");  // when nothing is sent
    const int wav = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    QTest::newRow("WAV converted and written") << wav << 1.0 << "write" << QString();
    QTest::newRow("FLAC converted and written") << int(SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 1.0 << "write" << QString();
    QTest::newRow("MP3 converted and written") << int(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 1.0 << "write"
                                               << QString();
    QTest::newRow("declined") << wav << 1.0 << "cancel" << "Файл имеет неподдерживаемый формат!";
    QTest::newRow("MP3 declined") << int(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 1.0 << "cancel"
                                  << "Файл поврежден или имеет неподдерживаемый формат!";
    // 128 KB of flash: 16.4 s. The first part is offered.
    QTest::newRow("longer than the flash, first part kept") << wav << 20.0 << "keep first part" << QString();
    QTest::newRow("longer than the flash, first part not kept") << wav << 20.0 << "write"
                                                                << "Файл имеет неподдерживаемый формат!";
    QTest::newRow("longer than the flash, declined") << wav << 20.0 << "cancel" << "Файл имеет неподдерживаемый формат!";
}

void TestEndToEnd::recordingIsConvertedAfterConfirmation()
{
    QFETCH(int, format);
    QFETCH(double, seconds);
    QFETCH(QString, choice);
    QFETCH(QString, status);
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--memory", "0x08"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    if (!sound::CanWrite(format, 44100, 2))
        QSKIP("libsndfile cannot write this format on this machine");
    const QString recording = dir.filePath("greeting.wav");   // named .wav whatever it holds, as people do
    QVERIFY(sound::Write(recording, format, 44100, 2, sound::Tone(440, 44100, 2, qint64(seconds * 44100))));
    form->ChooseMessageFile = [recording] { return recording; };
    Inside(*form).btnOpenFile()->click();

    ConversionDialogSeen seen;
    AnswerConversionDialog(seen, choice);
    Inside(*form).btnWriteFile()->click();
    QCOMPARE(seen.other, QString());
    QVERIFY(!seen.busyCursor && !QApplication::overrideCursor());
    QCOMPARE(seen.shown, 1);   // the one window, whatever the choice
    QCOMPARE(seen.headline, QString("Файл «greeting.wav» не в формате устройства: он будет преобразован."));
    // The format in the window's language, from its properties.
    if (format == (SF_FORMAT_WAV | SF_FORMAT_PCM_16))
        QCOMPARE(seen.from, QString("WAV, PCM 16 бит со знаком, 44100 Гц, стерео"));
    QCOMPARE(seen.to, QString("WAV 8000 Гц, 8 бит, моно"));
    const bool longer = seconds > 16.4;
    QCOMPARE(seen.tooLong, longer ? QString("Запись длиннее памяти устройства: её длина %1 с, доступно %2 с.")
                                        .arg(SoundSecondsText(20 * 8000), SoundSecondsText(128 * 1024))
                                  : QString());
    QCOMPARE(seen.writeAtOnce, !longer);
    // Converted once, as the dialog opened, whatever was chosen in it.
    QCOMPARE(Log(*form).filter("преобразован: ").size(), 1);
    if (!status.isEmpty()) {
        QCOMPARE(Inside(*form).StatusPanel1()->text(), status);
        QVERIFY(Inside(*form).btnWriteFile()->isEnabled());
        QVERIFY(NoMessageSent(device.emu));
        return;
    }
    // What the conversion makes of the recording, byte for byte.
    const QString expected = dir.filePath("expected.wav");
    TConversionOptions options;
    options.LimitBytes = 128 * 1024;
    options.TakeFirstPart = true;
    const TConversionResult result = ConvertMessageFile(recording, expected, options);
    QVERIFY(result.Succeeded());
    const qint64 bytes = result.SoundBytes;
    QVERIFY(longer ? bytes == 128 * 1024 : qAbs(bytes - 8000) < 200);   // a second (MP3: and its padding)
    QCOMPARE(seen.length, QString("Длина сообщения: %1 с%2").arg(SoundSecondsText(bytes), longer ? " (первая часть записи)" : ""));
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, 60000);
    QFile converted(expected);
    QVERIFY(converted.open(QIODevice::ReadOnly));
    QCOMPARE(device.emu.message(), converted.readAll().mid(44, bytes));
}

void TestEndToEnd::damagedRecordingIsWrittenOnlyWhenAccepted_data()
{
    QTest::addColumn<bool>("deviceFormat");
    QTest::addColumn<double>("seconds");   // in the header; half of it is left
    QTest::addColumn<QString>("choice");   // the operator's in the dialog
    QTest::newRow("FLAC cut to half, declined") << false << 2.0 << "cancel";
    QTest::newRow("FLAC cut to half, accepted") << false << 2.0 << "write";
    QTest::newRow("device WAV cut to half, declined") << true << 2.0 << "cancel";
    QTest::newRow("device WAV cut to half, accepted") << true << 2.0 << "write";
    // What is left is still longer than the flash (128 KB: 16.4 s).
    QTest::newRow("FLAC cut to half, longer than the flash, first part kept") << false << 40.0 << "keep first part";
    QTest::newRow("FLAC cut to half, longer than the flash, first part not kept") << false << 40.0 << "write";
}

// A recording cut to half: the one dialog says it is damaged and what can
// be read, and nothing is written unless the operator goes on.
void TestEndToEnd::damagedRecordingIsWrittenOnlyWhenAccepted()
{
    QFETCH(bool, deviceFormat);
    QFETCH(double, seconds);
    QFETCH(QString, choice);
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--memory", "0x08"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    const QString recording = dir.filePath("greeting.wav");
    QByteArray whole = MonoWav(Sound(int(seconds * 8000)));
    if (!deviceFormat) {
        QVERIFY(sound::Write(recording, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
                             sound::Tone(440, 44100, 2, qint64(seconds * 44100))));
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        whole = file.readAll();
    }
    {
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(whole.left(whole.size() / 2)), whole.size() / 2);
    }
    form->ChooseMessageFile = [recording] { return recording; };
    Inside(*form).btnOpenFile()->click();
    ConversionDialogSeen seen;
    AnswerConversionDialog(seen, choice);
    Inside(*form).btnWriteFile()->click();
    QCOMPARE(seen.other, QString());
    QVERIFY(!seen.busyCursor && !QApplication::overrideCursor());
    QCOMPARE(seen.shown, 1);
    QVERIFY2(seen.headline.startsWith(QString("Файл «greeting.wav» поврежден: в заголовке %1 с, а в файле только ")
                                          .arg(QString::number(seconds, 'f', 1).replace('.', ','))),
             qPrintable(seen.headline));
    QCOMPARE(seen.to, QString("WAV 8000 Гц, 8 бит, моно"));
    const TSoundInfo info = ProbeSoundFile(recording);
    QVERIFY(info.Damage && info.MessageBytes);
    QCOMPARE(seen.readable,
             QString("Удалось прочитать %1 с записи; записано будет только это.").arg(SoundSecondsText(*info.MessageBytes)));
    const bool longer = *info.MessageBytes > 128 * 1024;
    QCOMPARE(!seen.tooLong.isEmpty(), longer);
    QCOMPARE(seen.writeAtOnce, !longer);
    if (choice == "cancel" || (longer && choice != "keep first part")) {
        QCOMPARE(Inside(*form).StatusPanel1()->text(), QString("Сообщение не записано: файл поврежден"));
        QVERIFY(Inside(*form).btnWriteFile()->isEnabled());
        QVERIFY(NoMessageSent(device.emu));
        return;
    }
    const QString expected = dir.filePath("expected.wav");
    TConversionOptions options;
    options.LimitBytes = 128 * 1024;
    options.TakeFirstPart = true;
    options.AcceptDamaged = true;
    const TConversionResult result = ConvertMessageFile(recording, expected, options);
    QVERIFY(result.Succeeded());
    QCOMPARE(result.Cut, longer);
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, 60000);
    QFile converted(expected);
    QVERIFY(converted.open(QIODevice::ReadOnly));
    QCOMPARE(device.emu.message(), converted.readAll().mid(44, result.SoundBytes));
}

void TestEndToEnd::errorMidUploadUnlocksAndNextUploadSucceeds()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--error", "0x23:2:1"}), qPrintable(device.emu.frameLog()));   // busy at the first 0x23
    auto& form = device.form;
    QTemporaryDir dir;
    const QByteArray sound = Sound(1000);
    QVERIFY(!ChooseMessage(*form, dir, sound).isEmpty());
    Inside(*form).btnWriteFile()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Errors(), 1, ReplyWait);
    QVERIFY(Inside(*form).btnWriteFile()->isEnabled());
    QVERIFY(Inside(*form).PageChannels()->isEnabled());
    QCOMPARE(Inside(*form).Progress()->value(), 0);
    // The operator is told, in the status bar and in a box, and the message
    // length is read again.
    const QString failure = "Устройство отказало в записи сообщения (Устройств занято другим процессом). "
                            "Передано 192 из 1000 байт; в устройстве теперь неполное сообщение";
    QCOMPARE(Inside(*form).StatusPanel1()->text(), failure);
    QTRY_COMPARE_WITH_TIMEOUT(*device.boxes, QStringList{failure}, ReplyWait);
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), 2, ReplyWait);
    QCOMPARE(Inside(*form).StatusPanel1()->text(), failure);
    Inside(*form).btnWriteFile()->click();   // the same file again, at once
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, ReplyWait);
    QCOMPARE(device.emu.message(), sound);
}

void TestEndToEnd::stopReplyThenResetThenRefreshTwoSecondsLater()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    QVERIFY(!ChooseMessage(*form, dir, Sound(300)).isEmpty());
    const int before = int(device.emu.receivedFrames().size());
    const int refreshes = device.replies->Count(cmdGetAddSettings);
    Inside(*form).btnWriteFile()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), refreshes + 1, ReplyWait + 2000);
    const QList<QByteArray> sent = ReceivedPayloads(device.emu).mid(before);
    const int stop = int(sent.indexOf(Hex("24")));
    QVERIFY(stop > 0);
    QCOMPARE(sent.mid(stop, 3), (QList<QByteArray>{Hex("24"), Hex("01"), Hex("03")}));
    const double reset = ReceivedAt(device.emu, Hex("01"));
    double refresh = -1;   // the second serial request: the first was at start-up
    for (const QString& line : device.emu.frameLog().split('\n')) {
        if (line.contains(" RX 7E 01 02 03 00 7E")) {
            const QStringList clock = line.split(' ').first().split(':');
            refresh = clock.at(0).toInt() * 3600 + clock.at(1).toInt() * 60 + clock.at(2).toDouble();
        }
    }
    QVERIFY2(refresh - reset >= 2.0, qPrintable(QString("%1 s between the reset and the Refresh").arg(refresh - reset)));
    // The operator is told plainly that the message is in, once the Refresh
    // has read the new message length.
    QCOMPARE(Inside(*form).StatusPanel1()->text(), "Сообщение записано в устройство: 300 байт, " + SoundSecondsText(300) + " с");
    QVERIFY(device.boxes->isEmpty());
}

void TestEndToEnd::uploadThatCannotGoOnUnlocksAndTells_data()
{
    QTest::addColumn<QStringList>("emulator");
    QTest::addColumn<QString>("told");
    const QString incomplete = "Передано 192 из 1000 байт; в устройстве теперь неполное сообщение";
    QTest::newRow("device falls silent") << QStringList{"--no-reply", "0x23"}
                                         << "Нет ответа от устройства во время загрузки сообщения. " + incomplete;
    QTest::newRow("stop never confirmed")
        << QStringList{"--no-reply", "0x24"}
        << "Устройство не подтвердило окончание записи: переданы все 1000 байт, но сообщение в устройстве может быть "
           "неполным";
    QTest::newRow("line hangs up") << QStringList{"--hangup-after", "3"}
                                   << "Связь с устройством потеряна во время загрузки сообщения. " + incomplete;
}

void TestEndToEnd::uploadThatCannotGoOnUnlocksAndTells()
{
    QFETCH(QStringList, emulator);
    QFETCH(QString, told);
    IdentifiedDevice device;
    QVERIFY2(device.Start(emulator), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    const QString path = ChooseMessage(*form, dir, Sound(1000));
    QVERIFY(!path.isEmpty());
    Inside(*form).btnWriteFile()->click();
    QVERIFY(!Inside(*form).btnRefresh()->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(*device.boxes, QStringList{told}, ReplyWait);
    QCOMPARE(Inside(*form).StatusPanel1()->text(), told);
    for (QWidget* control : std::initializer_list<QWidget*>{Inside(*form).btnWriteFile(), Inside(*form).btnRefresh(), Inside(*form).PageChannels()})
        QVERIFY(control->isEnabled());
    QCOMPARE(Inside(*form).Progress()->value(), 0);
    QVERIFY(OpenMessageFile(path).file);   // released
    QVERIFY(!Log(*form).contains("Подключаемся на порт COM2"));   // the search did not move on
}

void TestEndToEnd::messageLongerThanTheFlashIsRefused()
{
    IdentifiedDevice device;   // 512 KB: 65.5 s of sound
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    QVERIFY(!ChooseMessage(*form, dir, Sound(530000)).isEmpty());
    const int frames = int(device.emu.receivedFrames().size());
    Inside(*form).btnWriteFile()->click();
    const QString told = QString("Сообщение не помещается в память устройства: его длина %1 с, доступно %2 с")
                             .arg(SoundSecondsText(530000), SoundSecondsText(524288));
    QCOMPARE(Inside(*form).StatusPanel1()->text(), told);
    QTRY_COMPARE_WITH_TIMEOUT(*device.boxes, QStringList{told}, ReplyWait);
    QVERIFY(Inside(*form).btnWriteFile()->isEnabled());
    QCOMPARE(device.emu.receivedFrames().size(), frames);   // nothing sent
}

void TestEndToEnd::strayByteDoesNotStallTheSearch()
{
    // COM1 answers the serial request with one stray byte; the device is on
    // COM2. The time-out on COM1 still comes, and the search finds it.
    PtyPeer stray;
    EmulatorProcess emu;
    QVERIFY(emu.start());
    PointComPorts({{1, stray.Path()}, {2, emu.linkPath()}});
    auto form = RealForm();
    form->show();
    QCOMPARE(stray.Read(6), QByteArray::fromHex("7E010203007E"));
    stray.Write("A");
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).SerialValueLabel()->text(), QString("1234"), 12000);
    QVERIFY(Log(*form).contains("Подключаемся на порт COM2"));
}

void TestEndToEnd::hangUpMidUploadLeavesProgramResponsive()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--hangup-after", "3"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    QVERIFY(!ChooseMessage(*form, dir, Sound(1000)).isEmpty());
    Inside(*form).btnWriteFile()->click();
    QTRY_VERIFY_WITH_TIMEOUT(!form->Device->Port().IsOpen(), ReplyWait);
    QVERIFY(Log(*form).contains("Error in Line"));
    // Still answering the operator: the debug box opens, the window closes
    // without sending anything and without waiting.
    Inside(*form).nDeubg()->trigger();
    QVERIFY(Inside(*form).DebugBox()->isVisible());
    QList<int> waits;
    form->Device->BlockingWait = [&](int ms) { waits.append(ms); };
    const int frames = int(device.emu.receivedFrames().size());
    form->close();
    QVERIFY(waits.isEmpty());   // the port is closed: no stop to wait for
    QCOMPARE(device.emu.receivedFrames().size(), frames);
}

void TestEndToEnd::stopButtonEndsTheUploadAndKeepsTheWindow()
{
    IdentifiedDevice device;
    // Every byte takes its wire time: the upload lasts seconds.
    QVERIFY2(device.Start({"--throttle"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    const QByteArray sound = Sound(30000);
    QVERIFY(!ChooseMessage(*form, dir, sound).isEmpty());
    QPushButton* stop = form->findChild<QPushButton*>("btnStopUpload");
    QVERIFY(stop);
    QVERIFY(!stop->isEnabled());
    Inside(*form).btnWriteFile()->click();
    QVERIFY(stop->isEnabled());
    QVERIFY(!Inside(*form).btnOpenFile()->isEnabled());   // what is sent cannot change under it
    QTRY_VERIFY_WITH_TIMEOUT(Inside(*form).Progress()->value() >= 5, ReplyWait);
    const int refreshes = device.replies->Count(cmdGetAddSettings);
    stop->click();
    QVERIFY(!stop->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(Inside(*form).StatusPanel1()->text().startsWith("Загрузка сообщения прервана: передано "),
                             ReplyWait);
    const QRegularExpression told("^Загрузка сообщения прервана: передано (\\d+) из 30000 байт; в устройстве теперь "
                                  "неполное сообщение$");
    const QRegularExpressionMatch match = told.match(Inside(*form).StatusPanel1()->text());
    QVERIFY2(match.hasMatch(), qPrintable(Inside(*form).StatusPanel1()->text()));
    const int stored = match.captured(1).toInt();
    QVERIFY(stored > 0 && stored < sound.size());
    // The device's stop, then the channels' reset; the device holds what it
    // confirmed, and no Refresh follows.
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdResetAllChannels), 1, ReplyWait);
    const QList<QByteArray> sent = ReceivedPayloads(device.emu);
    QCOMPARE(sent.mid(sent.size() - 2), (QList<QByteArray>{Hex("24"), Hex("01")}));
    QCOMPARE(device.emu.message(), sound.left(stored));
    QVERIFY(form->isVisible());
    QVERIFY(!stop->isEnabled());
    for (QWidget* control : std::initializer_list<QWidget*>{Inside(*form).btnWriteFile(), Inside(*form).btnOpenFile(),
                                                            Inside(*form).btnRefresh()})
        QVERIFY(control->isEnabled());
    QVERIFY(device.boxes->isEmpty());
    QCOMPARE(device.replies->Count(cmdGetAddSettings), refreshes);
}

// Closing mid-upload is asked first; the answer that keeps the upload is the
// default, and the whole message arrives.
void TestEndToEnd::closingMidUploadAsksFirst()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--throttle"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    QTemporaryDir dir;
    const QByteArray sound = Sound(6000);
    QVERIFY(!ChooseMessage(*form, dir, sound).isEmpty());
    Inside(*form).btnWriteFile()->click();
    QTRY_VERIFY_WITH_TIMEOUT(Inside(*form).Progress()->value() >= 5, ReplyWait);
    QString question;
    AnswerNextModal([&](QWidget* modal) {
        question = modal->findChild<QLabel*>("Message")->text();
        QTest::keyClick(modal, Qt::Key_Return);   // the default answer
    });
    form->close();
    QVERIFY(question.contains("неполное сообщение"));
    QVERIFY(form->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, ReplyWait * 3);
    QCOMPARE(device.emu.message(), sound);
}

void TestEndToEnd::unpluggedDeviceIsFoundAgainByItself()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--serial", "1111"}), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    const QString link = device.emu.linkPath();
    QString statusWhenBack;
    QObject::connect(form->Device.get(), &TDevice::PortBack, form.get(),
                     [&] { statusWhenBack = Inside(*form).StatusPanel1()->text(); });
    device.emu.stop();   // unplugged: the pseudo-terminal and the link go
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).StatusPanel1()->text(),
                              QString("Связь с устройством потеряна: порт COM1 закрыт. Ждём его возвращения"),
                              ReplyWait);
    QLabel* serial = Inside(*form).SerialValueLabel();
    QCOMPARE(serial->text(), QString("1111"));
    QVERIFY(!serial->isEnabled());   // the lost device's, not a live one
    QVERIFY(!serial->toolTip().isEmpty());

    // Plugged back in: another device, at the same path.
    EmulatorProcess again;
    QVERIFY(again.start({"--serial", "2222"}, link));
    QTRY_COMPARE_WITH_TIMEOUT(serial->text(), QString("2222"), ReplyWait);
    QVERIFY(serial->isEnabled());
    QCOMPARE(statusWhenBack, QString("Порт COM1 снова доступен: переподключаемся"));
    QVERIFY(Log(*form).contains(QString("Порт COM1 (%1) снова доступен, переподключаемся").arg(link)));
    // The whole Refresh runs, through the parameter record.
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).StatusPanel1()->text(), QString("Получены дополнительные параметры"),
                              ReplyWait);
    QCOMPARE(ReceivedPayloads(again).first(), Hex("03"));
}

void TestEndToEnd::reconnectOffLeavesTheLostPortToTheOperator()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    const QString link = device.emu.linkPath();
    Inside(*form).nReconnect()->trigger();
    device.emu.stop();
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).StatusPanel1()->text(),
                              QString("Связь с устройством потеряна: порт COM1 закрыт"), ReplyWait);
    QVERIFY(!form->Device->AwaitingPort());
    EmulatorProcess again;
    QVERIFY(again.start({"--serial", "2222"}, link));
    QVERIFY(!form->Device->Port().IsOpen());
    // The operator's Refresh finds it, and reads it to the end.
    Inside(*form).btnRefresh()->click();
    QTRY_COMPARE_WITH_TIMEOUT(Inside(*form).SerialValueLabel()->text(), QString("2222"), ReplyWait);
    QTRY_VERIFY_WITH_TIMEOUT(!form->Device->RunningOperation(), ReplyWait);
}

QTEST_MAIN(TestEndToEnd)
#include "tst_end_to_end.moc"
