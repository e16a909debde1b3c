// The device profile from the window, against kt52n-emu on a pseudo-terminal:
// saved from the device, loaded back after the diff was shown, refused when
// the file is bad, and a write cut short told field by field.

#include "core/addparams/ans_fields.h"
#include "core/commands/commands.h"
#include "core/profile/profile_file.h"
#include "emulator_process.h"
#include "main_form_fixture.h"
#include "platform/serial_com_port.h"
#include "ui/channel_page.h"
#include "ui/profile_dialog.h"
#include "ui/radio_group.h"
#include "wav_builder.h"

#include <QAction>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QtTest>

namespace {
constexpr int ReplyWait = 5000;

QList<QByteArray> ReceivedPayloads(const EmulatorProcess& emu)
{
    QList<QByteArray> payloads;
    for (const QByteArray& frame : emu.receivedFrames())
        payloads.append(frame.mid(3, frame.size() - 5));
    return payloads;
}

// A device on COM1 that the window has identified and read at start-up; the
// boxes the window showed are kept, in order.
struct IdentifiedDevice {
    EmulatorProcess emu;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<ReplyWatch> replies;
    QStringList boxes;

    bool Start(const QStringList& emulatorArgs = {})
    {
        if (!emu.start(emulatorArgs))
            return false;
        for (int n = 1; n <= 10; ++n) {
            const QByteArray name = "QUILLON_COM" + QByteArray::number(n);
            qputenv(name.constData(), n == 1 ? emu.linkPath().toLocal8Bit() : QByteArray());
        }
        form = std::make_unique<TMainForm>(QStringList{}, nullptr, std::make_unique<TSerialComPort>());
        form->ErrorBox = [this](const QString& text) { boxes.append(text); };
        // No profile dialog may wait for an answer nobody gives.
        form->ShowProfileDialog = [](TProfileDialog&) { return false; };
        replies = std::make_unique<ReplyWatch>(*form->Device);
        form->show();
        return QTest::qWaitFor([&] { return replies->Count(cmdGetAddSettings) > 0; }, ReplyWait);
    }

    QString Status() const { return Inside(*form).StatusPanel1()->text(); }

    // Saves the device's profile at path from the File menu.
    bool SaveProfile(const QString& path)
    {
        form->ChooseProfileToSave = [path] { return path; };
        Inside(*form).nSaveProfile()->trigger();
        return QTest::qWaitFor([&] { return Status().startsWith("Профиль устройства сохранён"); }, ReplyWait);
    }

    // Channel 2's ring count set from its page, and a parameter changed as
    // the parameters dialog writes it.
    bool ChangeChannelAndParameter()
    {
        Inside(*form).PageChannels()->setCurrentIndex(2);
        Inside(*form).Page(2).edtSignalCount->setText("7");
        Inside(*form).BtnWriteChannelCFG()->click();
        if (!QTest::qWaitFor([&] { return replies->Count(cmdSetChannel) == 1; }, ReplyWait))
            return false;
        TAnsSettings changed = form->Device->State().AddSettings;
        changed.BusyCount = quint8(changed.BusyCount + 3);
        form->Device->SetAddSettings(changed);
        form->Device->WriteAddSettings(changed);
        return QTest::qWaitFor([&] { return replies->Count(cmdSetAddSettings) == 1; }, ReplyWait);
    }
};

// The rows the diff table shows: each field's name in the file, and
// whether all of its row is marked as changed.
QList<QPair<QString, bool>> TableRows(const QTableWidget& table)
{
    QList<QPair<QString, bool>> rows;
    for (int row = 0; row < table.rowCount(); ++row) {
        bool marked = true;
        for (int column = 0; column < table.columnCount(); ++column)
            marked = marked && table.item(row, column)->font().bold();
        rows.append({table.item(row, 0)->data(Qt::UserRole).toString(), marked});
    }
    return rows;
}

// With QUILLON_PROFILE_DIALOG_SHOTS naming a folder, the dialog as the
// operator sees it goes there as <test function>.png, for a look.
void SaveScreenshot(QWidget& dialog)
{
    const QString folder = qEnvironmentVariable("QUILLON_PROFILE_DIALOG_SHOTS");
    if (folder.isEmpty())
        return;
    dialog.show();
    dialog.grab().save(QDir(folder).filePath(QString::fromLatin1(QTest::currentTestFunction()) + ".png"));
    dialog.hide();
}

// A profile every field of which is within its range.
QByteArray ValidProfileText()
{
    TDeviceProfile profile;
    for (const TAnsFieldRule& rule : AnsFieldRules()) {
        if (rule.HasRange())
            StoreAnsField(profile.Params, rule.Field, rule.Min);
    }
    profile.SerialNumber = 1234;
    profile.Taken = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    return ProfileJson(profile);
}
}

class TestProfileWindow : public QObject {
    Q_OBJECT
private slots:
    void savedProfileHoldsTheDevice();
    void loadShowsTheDiffAndWritesOnlyIt();
    void badProfileIsRefusedBeforeAnythingIsSent_data();
    void badProfileIsRefusedBeforeAnythingIsSent();
    void greetingIsOfferedAndWrittenFirst();
    void writeCutShortSaysWhatWasWritten();
};

void TestProfileWindow::savedProfileHoldsTheDevice()
{
    IdentifiedDevice device;
    // Before the device is identified, there is nothing to save or load to.
    {
        MainFormFixture idle;
        QVERIFY(!idle.ui().nSaveProfile()->isEnabled());
        QVERIFY(!idle.ui().nLoadProfile()->isEnabled());
    }
    QVERIFY2(device.Start({"--serial", "0815", "--firmware", "7", "--memory", "0x24"}),
             qPrintable(device.emu.frameLog()));
    QVERIFY(Inside(*device.form).nSaveProfile()->isEnabled());
    QVERIFY(Inside(*device.form).nLoadProfile()->isEnabled());
    // Channel 3 waits 40 seconds; the profile takes the device as it is now,
    // not as start-up read it.
    Inside(*device.form).PageChannels()->setCurrentIndex(3);
    Inside(*device.form).Page(3).BoxActionsAfterMsg->SetItemIndex(2);
    Inside(*device.form).Page(3).edtSecondsCount->setText("40");
    Inside(*device.form).BtnWriteChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdSetChannel), 1, ReplyWait);

    QTemporaryDir dir;
    const QString path = dir.filePath("kt52n.json");
    const int before = int(device.emu.receivedFrames().size());
    QVERIFY2(device.SaveProfile(path), qPrintable(device.Status()));
    QCOMPARE(device.Status(), QString("Профиль устройства сохранён: %1").arg(path));
    QVERIFY(device.boxes.isEmpty());
    // Read afresh: the four channels and the parameter record.
    QCOMPARE(ReceivedPayloads(device.emu).mid(before),
             (QList<QByteArray>{Hex("13 00 0F"), Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"), Hex("0A")}));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    QVERIFY(text.startsWith("{\n  \"format\": \"quillon-device-profile\",\n  \"schemaVersion\": 1,"));
    QVERIFY2(text.contains("\"3\": {\"rings\": 1, \"message\": false, \"ring-before\": false, \"ring-during\": false, "
                           "\"ring-after\": true, \"after\": \"wait\", \"seconds\": 40}"),
             text.constData());
    QVERIFY(!text.contains("greeting"));
    const TProfileRead read = ReadProfileJson(text);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    const TDeviceProfile& profile = *read.Profile;
    QCOMPARE(profile.SerialNumber, 815);
    QCOMPARE(profile.FirmwareVersion, 7);
    QCOMPARE(profile.MemoryType, quint8(0x24));
    QCOMPARE(profile.FlashBytes, device.form->Device->FlashCapacity());
    QVERIFY(profile.FlashBytes > 0);
    QVERIFY(qAbs(profile.Taken.secsTo(QDateTime::currentDateTimeUtc())) < 24 * 3600);
    const TProfileChannel factory{1, false, false, false, true, 0};
    QCOMPARE(profile.Channels[0], factory);
    QCOMPARE(profile.Channels[2], (TProfileChannel{1, false, false, false, true, 40}));
    const QByteArray record = QByteArray::fromHex(device.emu.state().value("addsettings").toLatin1());
    QCOMPARE(record.size(), 25);
    const TAnsSettings params = AnsSettingsFromBytes(reinterpret_cast<const quint8*>(record.constData()));
    // The device's parameter record with the profile's put in is the same.
    QVERIFY(WithProfileParams(params, profile.Params) == params);
}

void TestProfileWindow::loadShowsTheDiffAndWritesOnlyIt()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.json");
    QVERIFY(device.SaveProfile(path));
    const auto saved = device.emu.state();
    QVERIFY(device.ChangeChannelAndParameter());
    QVERIFY(device.emu.state().value("channel2") != saved.value("channel2"));
    QVERIFY(device.emu.state().value("addsettings") != saved.value("addsettings"));

    QList<QPair<QString, bool>> shown;
    QString summary;
    device.form->ChooseProfileToLoad = [path] { return path; };
    device.form->ShowProfileDialog = [&](TProfileDialog& dialog) {
        shown = TableRows(*dialog.Table);
        summary = dialog.findChild<QLabel*>("Summary")->text();
        // No greeting in the profile: none offered; the profile is this
        // device's own.
        if (dialog.GreetingBox || dialog.findChild<QLabel*>("OtherSerial") || !dialog.WriteButton->isEnabled())
            return false;
        SaveScreenshot(dialog);
        return true;
    };
    const int before = int(device.emu.receivedFrames().size());
    Inside(*device.form).nLoadProfile()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(device.Status(), QString("Профиль записан: устройство совпадает с профилем"), ReplyWait);
    QVERIFY2(device.boxes.isEmpty(), qPrintable(device.boxes.join('\n')));
    QCOMPARE(shown, (QList<QPair<QString, bool>>{{"channels.2.rings", true}, {"params.BusyCount", true}}));
    QVERIFY2(summary.startsWith("Отличаются 2 из "), qPrintable(summary));

    // Read, only channel 2 and the parameter record written, read back.
    const QList<QByteArray> sent = ReceivedPayloads(device.emu).mid(before);
    const QList<QByteArray> reads{Hex("13 00 0F"), Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"), Hex("0A")};
    QCOMPARE(sent.size(), 12);
    QCOMPARE(sent.mid(0, 5), reads);
    QCOMPARE(sent.at(5), Hex("14 01 0F 04 01 00 00 00"));
    QCOMPARE(quint8(sent.at(6).at(0)), quint8(cmdSetAddSettings));
    QCOMPARE(sent.mid(7), reads);
    for (const char* key : {"channel1", "channel2", "channel3", "channel4", "addsettings"})
        QCOMPARE(device.emu.state().value(key), saved.value(key));
    QVERIFY(Inside(*device.form).nLoadProfile()->isEnabled());
}

void TestProfileWindow::badProfileIsRefusedBeforeAnythingIsSent_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("named");
    const QByteArray valid = ValidProfileText();
    QVERIFY(ReadProfileJson(valid).Profile);
    QTest::addRow("cut short") << valid.left(valid.size() / 2) << "not readable JSON at line";
    QTest::addRow("another format") << QByteArray(valid).replace("quillon-device-profile", "other")
                                    << "not a device profile";
    QTest::addRow("newer schema") << QByteArray(valid).replace("\"schemaVersion\": 1", "\"schemaVersion\": 2")
                                  << "schema version 2 is newer";
    QTest::addRow("out of range") << QByteArray(valid).replace("\"1\": {\"rings\": 0", "\"1\": {\"rings\": 300")
                                  << "channels.1.rings: 300 is out of range (0 to 255)";
    const QByteArray busyCount = "    \"BusyCount\": " + QByteArray::number(AnsFieldRuleByName("BusyCount")->Min) + ",\n";
    QTest::addRow("field missing") << QByteArray(valid).replace(busyCount, "")
                                   << "params.BusyCount: field missing";
    QTest::addRow("greeting outside") << QByteArray(valid).replace(
        "  }\n}", "  },\n  \"greeting\": {\"file\": \"../x.wav\", \"bytes\": 1, \"sha256\": \"" + QByteArray(64, 'a')
                      + "\"}\n}")
                                      << "greeting.file: '../x.wav' is not a path inside";
}

void TestProfileWindow::badProfileIsRefusedBeforeAnythingIsSent()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, named);
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    QTemporaryDir dir;
    const QString path = dir.filePath("bad.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(text) == text.size());
    file.close();
    bool asked = false;
    device.form->ChooseProfileToLoad = [path] { return path; };
    device.form->ShowProfileDialog = [&asked](TProfileDialog&) { return asked = true; };
    const int before = int(device.emu.receivedFrames().size());
    Inside(*device.form).nLoadProfile()->trigger();
    QCOMPARE(device.boxes.size(), 1);
    QVERIFY2(device.boxes.first().startsWith("Профиль устройства не загружен, в устройство ничего не записано.\n" + path),
             qPrintable(device.boxes.first()));
    QVERIFY2(device.boxes.first().contains(named), qPrintable(device.boxes.first()));
    QCOMPARE(device.Status(), QString("Профиль устройства не загружен"));
    QVERIFY(!asked);
    // Nothing went to the device, not even a read: the next command the
    // device receives is the operator's read of channel 1.
    const int parameterReads = device.replies->Count(cmdGetAddSettings);
    Inside(*device.form).PageChannels()->setCurrentIndex(1);
    Inside(*device.form).BtnReadChannelCFG()->click();
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdGetAddSettings), parameterReads + 1, ReplyWait);
    QCOMPARE(ReceivedPayloads(device.emu).mid(before), (QList<QByteArray>{Hex("13 00 0F"), Hex("0A")}));
}

void TestProfileWindow::greetingIsOfferedAndWrittenFirst()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.json");
    QVERIFY(device.SaveProfile(path));
    const auto saved = device.emu.state();
    // The profile names a greeting beside it.
    const QByteArray sound = Sound(1000);
    QFile wav(dir.filePath("greeting.wav"));
    QVERIFY(wav.open(QIODevice::WriteOnly) && wav.write(MonoWav(sound)) > 0);
    wav.close();
    TProfileRead read = ReadProfileFile(path);
    QVERIFY(read.Profile);
    QString error;
    read.Profile->Greeting = MakeGreetingEntry(path, wav.fileName(), &error);
    // And it was taken from another device.
    read.Profile->SerialNumber = 4321;
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QVERIFY(WriteProfileFile(path, ProfileJson(*read.Profile)).isEmpty());
    QVERIFY(device.ChangeChannelAndParameter());

    // Offered, not forced: the box starts unchecked, and says how the
    // lengths compare.
    QString note;
    QString otherSerial;
    bool offered = false;
    device.form->ChooseProfileToLoad = [path] { return path; };
    device.form->ShowProfileDialog = [&](TProfileDialog& dialog) {
        if (const QLabel* other = dialog.findChild<QLabel*>("OtherSerial"))
            otherSerial = other->text();
        offered = dialog.GreetingBox && dialog.GreetingBox->isEnabled() && !dialog.GreetingBox->isChecked();
        note = dialog.findChild<QLabel*>("GreetingNote")->text();
        if (dialog.GreetingBox)
            dialog.GreetingBox->setChecked(true);
        SaveScreenshot(dialog);
        return true;
    };
    const int before = int(device.emu.receivedFrames().size());
    Inside(*device.form).nLoadProfile()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(device.Status(), QString("Профиль записан: устройство совпадает с профилем"), 30000);
    QVERIFY2(device.boxes.isEmpty(), qPrintable(device.boxes.join('\n')));
    QVERIFY(offered);
    QCOMPARE(otherSerial, QString("Внимание: профиль снят с другого устройства. Серийный номер подключенного "
                                  "устройства 1234, в профиле 4321."));
    const int page = device.form->Device->State().AddSettings.PageSize;
    QVERIFY(page > 0);
    QCOMPARE(note, QString("Длина сообщения в устройстве: 0 байт, у сообщения профиля: %1 байт.")
                       .arg((sound.size() + page - 1) / page * page));
    QCOMPARE(device.emu.message(), sound);
    // The message first, ending with the channels' reset; then the channel
    // and the parameter record.
    const QList<QByteArray> sent = ReceivedPayloads(device.emu).mid(before);
    qsizetype reset = -1;
    qsizetype channelWrite = -1;
    for (qsizetype i = 0; i < sent.size(); ++i) {
        if (quint8(sent.at(i).at(0)) == cmdResetAllChannels)
            reset = i;
        if (quint8(sent.at(i).at(0)) == cmdSetChannel && channelWrite < 0)
            channelWrite = i;
    }
    QVERIFY(reset > 0);
    QVERIFY(channelWrite > reset);
    for (const char* key : {"channel1", "channel2", "channel3", "channel4"})
        QCOMPARE(device.emu.state().value(key), saved.value(key));
    // The operator's bytes of the record (0-18); the message's length is
    // the new message's.
    QCOMPARE(device.emu.state().value("addsettings").left(38), saved.value("addsettings").left(38));

    // Loaded again: nothing differs, and a message of the same length
    // cannot be told apart from the profile's.
    bool writeOffered = true;
    device.form->ShowProfileDialog = [&](TProfileDialog& dialog) {
        note = dialog.findChild<QLabel*>("GreetingNote")->text();
        writeOffered = dialog.WriteButton->isEnabled();
        return false;
    };
    Inside(*device.form).nLoadProfile()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(device.Status(), QString("Устройство совпадает с профилем: ничего не записано"),
                              ReplyWait);
    QVERIFY(!writeOffered);
    QVERIFY2(note.contains("Устройство сообщает только длину"), qPrintable(note));
}

void TestProfileWindow::writeCutShortSaysWhatWasWritten()
{
    // The device refuses the parameter record's write, the second one after
    // start-up; the channel's went through.
    IdentifiedDevice device;
    QVERIFY2(device.Start({"--error", "0x0B:2:2"}), qPrintable(device.emu.frameLog()));
    QTemporaryDir dir;
    const QString path = dir.filePath("profile.json");
    QVERIFY(device.SaveProfile(path));
    const auto saved = device.emu.state();
    QVERIFY(device.ChangeChannelAndParameter());
    const auto changed = device.emu.state();
    device.form->ChooseProfileToLoad = [path] { return path; };
    device.form->ShowProfileDialog = [](TProfileDialog&) { return true; };
    Inside(*device.form).nLoadProfile()->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(device.boxes.size(), 1, ReplyWait);
    QCOMPARE(device.boxes.first(), QString("Запись профиля прервана: устройство ответило ошибкой 2.\n"
                                           "Записано: Канал 2: сигналов до автоподнятия.\n"
                                           "Не записано: Параметр BusyCount."));
    QCOMPARE(device.Status(), QString("Запись профиля прервана: устройство ответило ошибкой 2."));
    QCOMPARE(device.emu.state().value("channel2"), saved.value("channel2"));
    QCOMPARE(device.emu.state().value("addsettings"), changed.value("addsettings"));
    QVERIFY(Inside(*device.form).nLoadProfile()->isEnabled());
}

QTEST_MAIN(TestProfileWindow)
#include "tst_profile_window.moc"
