// The voice message into the device's flash, in the core over a fake port:
// the exact packets, the gauge, the stop, the channel reset and the Refresh,
// an error reply in the middle, closing during a transfer.

#include "core/message/message_transfer.h"
#include "device_fixture.h"
#include "platform/message_file.h"
#include "wav_builder.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// The device's replies to the upload, answered as they come, until the stop
// has gone out; returns every payload the program sent.
QList<QByteArray> AnswerUntilStop(DeviceFixture& f)
{
    QList<QByteArray> sent;
    for (int guard = 0; guard < 10000; ++guard) {
        const QList<QByteArray> now = f.TakeSentPayloads();
        if (now.isEmpty())
            break;
        sent += now;
        const quint8 code = quint8(now.last().at(0));
        if (code == 0x24)
            break;
        f.ReceivePayload(Hex("FF") + QByteArray(1, char(code)));
    }
    return sent;
}

struct UploadFixture : DeviceFixture {
    QTemporaryDir dir;
    QList<int> waits;          // the blocking waits asked for, in ms
    QList<int> progress;       // the gauge, as it was set
    QList<bool> locks;         // the transfer lock, as it was set
    QList<TUploadOutcome> ends;   // how each upload's message transfer ended
    QList<TOutcome> operationEnds;   // how each upload operation ended
    QStringList endTexts;
    QList<qint64> endBytes;

    UploadFixture()
    {
        device->BlockingWait = [this](int ms) { waits.append(ms); };
        QObject::connect(device.get(), &TDevice::ProgressChanged, [this](int p) { progress.append(p); });
        QObject::connect(device.get(), &TDevice::TransferLockChanged, [this](bool l) { locks.append(l); });
        QObject::connect(device.get(), &TDevice::OperationEnded, [this](const TOperationResult& result) {
            if (result.Operation != TOperation::Upload)
                return;
            operationEnds.append(result.Outcome);
            if (!result.Upload)
                return;
            ends.append(result.Upload->Outcome);
            endBytes.append(result.Upload->BytesStored);
            endTexts.append(result.Upload->Text);
        });
        device->SelectPort(1);
        OpenQuietly();
    }
    QString Write(const QByteArray& bytes)
    {
        const QString path = dir.filePath("message.wav");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
};

QByteArray StartPacket(const QByteArray& sound)
{
    QByteArray packet = Hex("22 01 01") + Le32(quint32(sound.size())) + sound.left(93);
    return packet + QByteArray(100 - packet.size(), char(0x80));
}
}

class TestMessageTransfer : public QObject {
    Q_OBJECT
private slots:
    void exactPackets_data();
    void exactPackets();
    void onlyTheSoundIsSent();
    void stopReplyResetsThenRefreshesAfterTwoSeconds();
    void percent_data();
    void percent();
    void errorReplyAbortsAndFreesTheFile();
    void closingDuringTransferStops();
    void packetReplyWithoutFileChangesNothing();
    void refusedFiles_data();
    void refusedFiles();
    void unknownFlashIsReadFirst();
    void timeOutEndsTheUploadWithoutSearching();
    void cancelStopsAtTheNextReplyWithoutRefresh();
    void stopConfirmedAfterTheTimeOutIsStillStored();
};

void TestMessageTransfer::exactPackets_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("dataPackets");   // lengths of the 0x20/0x23 payloads
    QTest::newRow("20 bytes") << 20 << QList<int>{};
    QTest::newRow("93") << 93 << QList<int>{};
    QTest::newRow("93 + 99") << 93 + 99 << QList<int>{100};
    QTest::newRow("93 + 150") << 93 + 150 << QList<int>{100, 52};
    QTest::newRow("93 + 3 x 99 + 1") << 93 + 3 * 99 + 1 << QList<int>{100, 100, 100, 2};
}

void TestMessageTransfer::exactPackets()
{
    QFETCH(int, size);
    QFETCH(QList<int>, dataPackets);
    UploadFixture f;
    const QByteArray sound = Sound(size);
    f.device->UploadMessage(f.Write(MonoWav(sound)));
    const QList<QByteArray> sent = AnswerUntilStop(f);

    QCOMPARE(sent.first(), StartPacket(sound));
    QCOMPARE(sent.size(), 1 + dataPackets.size() + 1);
    QByteArray carried = sent.first().mid(7, std::min(size, 93));
    for (int i = 0; i < dataPackets.size(); ++i) {
        const QByteArray& packet = sent.at(1 + i);
        QCOMPARE(packet.size(), dataPackets.at(i));
        QCOMPARE(quint8(packet.at(0)), quint8(i % 2 == 0 ? 0x20 : 0x23));   // 0x20 first, then in turn
        carried += packet.mid(1);
    }
    QCOMPARE(carried, sound);
    QCOMPARE(sent.last(), Hex("24"));
    QCOMPARE(f.locks, QList<bool>{true});
    QCOMPARE(f.progress.last(), 100);
}

void TestMessageTransfer::onlyTheSoundIsSent()
{
    // A recorder's title chunk after the sound is no sound: it stays home,
    // the file is not called damaged, and the gauge never passes 100.
    UploadFixture f;
    const QByteArray sound = Sound(200);
    f.device->UploadMessage(f.Write(MonoWav(sound, Chunk("LIST", QByteArray("INFOINAM\x06\0\0\0Hello!", 18)))));
    QVERIFY(!f.Status().contains("Файл поврежден!"));
    QByteArray carried;
    for (const QByteArray& packet : AnswerUntilStop(f))
        carried += packet.at(0) == 0x22 ? packet.mid(7) : packet.at(0) == 0x24 ? QByteArray() : packet.mid(1);
    QCOMPARE(carried, sound);
    for (int percent : f.progress)
        QVERIFY(percent <= 100);

    // A file cut short is damaged: nothing of it is sent, and the device
    // keeps the message it has.
    UploadFixture cut;
    QByteArray truncated = MonoWav(Sound(300));
    truncated.chop(100);
    cut.device->UploadMessage(cut.Write(truncated));
    QCOMPARE(cut.Status(), QString("Файл поврежден!"));
    QVERIFY(cut.TakeSentPayloads().isEmpty());
    QCOMPARE(cut.ends, QList<TUploadOutcome>{TUploadOutcome::FileRefused});
}

void TestMessageTransfer::stopReplyResetsThenRefreshesAfterTwoSeconds()
{
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(93))));
    AnswerUntilStop(f);
    QList<QByteArray> sentAtWait;
    f.device->BlockingWait = [&](int ms) {
        f.waits.append(ms);
        sentAtWait = f.TakeSentPayloads();
    };
    f.ReceivePayload(Hex("FF 24"));
    QCOMPARE(f.waits, QList<int>{2000});
    QCOMPARE(sentAtWait, QList<QByteArray>{Hex("01")});          // the reset goes out before the wait
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("03")});   // the Refresh after it
    QCOMPARE(f.locks, (QList<bool>{true, false}));
    QCOMPARE(f.progress.last(), 0);
    QCOMPARE(f.Status(), QString());   // Refresh cleared "Передача файла завершена"
    QVERIFY(!f.device->TransferRunning());
    // The reset and the Refresh are the upload's own last steps: it ends
    // once the Refresh has read the parameter record, and only then.
    QVERIFY(f.ends.isEmpty());
    QCOMPARE(f.device->RunningOperation(), std::optional<TOperation>(TOperation::Upload));
    for (const char* reply : {"FF 03 12 34", "FF 04 02", "FF 05 1C"})
        f.ReceivePayload(Hex(reply));
    for (int index = 0; index < 4; ++index)
        f.ReceivePayload(Hex("FF 13") + QByteArray(1, char(index)) + Hex("0F 04 01 00 00 00"));
    QVERIFY(f.ends.isEmpty());
    f.ReceivePayload(Hex("FF 0A") + QByteArray(19, 0) + Hex("00 08 00 01 00 00"));
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::Stored});
    QCOMPARE(f.operationEnds, QList<TOutcome>{TOutcome::Done});
    QCOMPARE(f.endBytes, QList<qint64>{93});
    // What the flash now holds stays in sight, in place of the record's words.
    QCOMPARE(f.Status(), "Сообщение записано в устройство: 93 байт, " + SoundSecondsText(93) + " с");
    QVERIFY(!f.device->RunningOperation());
}

void TestMessageTransfer::percent_data()
{
    QTest::addColumn<int>("sent");
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("percent");
    QTest::newRow("12.5 to the even 12") << 25 << 200 << 12;
    QTest::newRow("13.5 to the even 14") << 27 << 200 << 14;
    QTest::newRow("46.5 to 46") << 93 << 200 << 46;
    QTest::newRow("more than the size stays at 100") << 300 << 200 << 100;
    QTest::newRow("empty message shows 0") << 93 << 0 << 0;
    QTest::newRow("large sizes do not overflow") << 2000000000 << 2100000000 << 95;
}

void TestMessageTransfer::percent()
{
    QFETCH(int, sent);
    QFETCH(int, size);
    QTEST(TransferPercent(sent, size), "percent");
}

void TestMessageTransfer::errorReplyAbortsAndFreesTheFile()
{
    UploadFixture f;
    f.device->SetVerboseLog(true);
    const QString path = f.Write(MonoWav(Sound(400)));
    f.device->UploadMessage(path);
    f.ReceivePayload(Hex("FF 22"));
    f.TakeSentPayloads();
    f.ReceivePayload(Hex("00 02"));   // busy
    // No stop and no reset; the parameter record is read again, so that the
    // message length shown is what the flash now holds.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});
    QCOMPARE(f.locks, (QList<bool>{true, false}));
    QCOMPARE(f.progress.last(), 0);
    QVERIFY(TDeviceTestAccess::TimerActive(*f.device));
    QVERIFY(!f.device->TransferRunning());
    QVERIFY(OpenMessageFile(path).file);   // released
    const QString failure = "Устройство отказало в записи сообщения (Устройств занято другим процессом). "
                            "Передано 93 из 400 байт; в устройстве теперь неполное сообщение";
    QCOMPARE(f.Status(), failure);
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::DeviceRefused});
    QCOMPARE(f.endTexts, QStringList{failure});
    // The record's own status does not hide the failure.
    f.ReceivePayload(Hex("FF 0A") + QByteArray(19, 0) + Hex("00 08 00 01 05 00"));
    QCOMPARE(f.Status(), failure);
    // A second upload starts at once.
    f.device->UploadMessage(path);
    QCOMPARE(f.TakeSentPayloads().size(), 1);
}

void TestMessageTransfer::closingDuringTransferStops()
{
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(400))));
    f.ReceivePayload(Hex("FF 22"));
    f.TakeSentPayloads();
    f.device->FormCloseQuery();
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("24")});
    QCOMPARE(f.waits, QList<int>{1500});
    QVERIFY(!f.port->IsOpen());
    QVERIFY(!f.device->TransferRunning());
    QVERIFY(!f.device->State().RefreshAfterStop);
}

void TestMessageTransfer::packetReplyWithoutFileChangesNothing()
{
    UploadFixture f;
    for (const char* reply : {"FF 22", "FF 20", "FF 23"})
        f.ReceivePayload(Hex(reply));
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(f.progress.isEmpty());
    QVERIFY(f.locks.isEmpty());
}

void TestMessageTransfer::refusedFiles_data()
{
    QTest::addColumn<QString>("name");   // "held": a file another open holds
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("no name") << "" << "Файл для загрузки не найден" << QStringList{"Файл для загрузки не найден"};
    QTest::newRow("missing") << "missing.wav" << "Файл для загрузки не найден"
                             << QStringList{"Файл для загрузки не найден"};
    QTest::newRow("held elsewhere") << "held" << "Ошибка доступа к файлу - файл занят другим приложением!"
                                    << QStringList{"Ошибка доступа к файлу - файл занят!"};
    QTest::newRow("not a WAV") << "text" << "Файл поврежден или имеет неподдерживаемый формат!"
                               << QStringList{"Не найден RIFF чанк!"};
}

void TestMessageTransfer::refusedFiles()
{
    QFETCH(QString, name);
    UploadFixture f;
    TMessageFileOpen holder;
    QString path = name.isEmpty() ? QString() : f.dir.filePath(name);
    if (name == "held") {
        path = f.Write(MonoWav(Sound(100)));
        holder = OpenMessageFile(path);
        QVERIFY(holder.file);
    } else if (name == "text") {
        path = f.Write("just some text, no sound at all");
    }
    f.device->UploadMessage(path);
    QTEST(f.Status(), "status");
    QTEST(f.Log(), "log");
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(f.locks.isEmpty());
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::FileRefused});
    QVERIFY(!f.device->TransferRunning());
}

void TestMessageTransfer::unknownFlashIsReadFirst()
{
    UploadFixture f;
    TDeviceTestAccess::SetFlashCapacity(*f.device, -1);
    const QByteArray sound = Sound(300);
    f.device->UploadMessage(f.Write(MonoWav(sound)));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});   // the record first
    QCOMPARE(f.locks, QList<bool>{true});
    QVERIFY(f.device->TransferRunning());
    // 2 pages of 256 bytes: 512 bytes of flash, room for the message.
    f.ReceivePayload(Hex("FF 0A") + QByteArray(19, 0) + Hex("02 00 00 01 00 00"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{StartPacket(sound)});
    QCOMPARE(f.locks, QList<bool>{true});   // locked once for the whole upload

    // One page of 256 bytes is too small: refused, nothing sent, unlocked.
    UploadFixture small;
    TDeviceTestAccess::SetFlashCapacity(*small.device, -1);
    small.device->UploadMessage(small.Write(MonoWav(sound)));
    small.TakeSentPayloads();
    small.ReceivePayload(Hex("FF 0A") + QByteArray(19, 0) + Hex("01 00 00 01 00 00"));
    QVERIFY(small.TakeSentPayloads().isEmpty());
    QCOMPARE(small.locks, (QList<bool>{true, false}));
    QCOMPARE(small.ends, QList<TUploadOutcome>{TUploadOutcome::TooLong});
    QCOMPARE(small.Status(), "Сообщение не помещается в память устройства: его длина " + SoundSecondsText(300) +
                                 " с, доступно " + SoundSecondsText(256) + " с");
}

void TestMessageTransfer::timeOutEndsTheUploadWithoutSearching()
{
    UploadFixture f;
    f.device->SelectPort(0);   // Auto: a time-out elsewhere would try COM2
    f.device->UploadMessage(f.Write(MonoWav(Sound(400))));
    f.ReceivePayload(Hex("FF 22"));
    f.TakeSentPayloads();
    f.port->Receive(Hex("41 7E 42"));   // noise does not hold the time-out back
    for (int tick = 0; tick < 3; ++tick)
        f.ticks->Tick();
    QCOMPARE(f.port->opened, QList<int>{1});
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    QVERIFY(!f.device->TransferRunning());
    QCOMPARE(f.locks, (QList<bool>{true, false}));
    QCOMPARE(f.progress.last(), 0);
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::TimedOut});
    QCOMPARE(f.endBytes, QList<qint64>{93});
    QCOMPARE(f.Status(), QString("Нет ответа от устройства во время загрузки сообщения. Передано 93 из 400 байт; в "
                                 "устройстве теперь неполное сообщение"));
}

void TestMessageTransfer::cancelStopsAtTheNextReplyWithoutRefresh()
{
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(400))));
    f.ReceivePayload(Hex("FF 22"));
    f.TakeSentPayloads();
    QVERIFY(f.device->CancelUpload());
    f.ReceivePayload(Hex("FF 20"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("24")});
    QVERIFY(!f.device->CancelUpload());   // the stop is on its way: nothing left to cancel
    f.ReceivePayload(Hex("FF 24"));
    // The channel reset follows the stop; no wait and no Refresh, although
    // the upload was started with one.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("01")});
    QVERIFY(f.waits.isEmpty());
    QVERIFY(f.ends.isEmpty());   // the reset is the upload's last step
    f.ReceivePayload(Hex("FF 01"));
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::Cancelled});
    QCOMPARE(f.operationEnds, QList<TOutcome>{TOutcome::Cancelled});
    QCOMPARE(f.endBytes, QList<qint64>{192});
}

void TestMessageTransfer::stopConfirmedAfterTheTimeOutIsStillStored()
{
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(93))), false);
    f.TakeSentPayloads();
    f.ReceivePayload(Hex("FF 22"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("24")});
    for (int tick = 0; tick < 3; ++tick)
        f.ticks->Tick();
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::TimedOut});
    QVERIFY(f.Status().startsWith("Устройство не подтвердило окончание записи: переданы все 93 байт"));
    f.ReceivePayload(Hex("FF 24"));   // late, but it came
    // The upload has ended once; the late confirmation still tells the truth,
    // and the device is left as after any stop.
    QCOMPARE(f.ends, QList<TUploadOutcome>{TUploadOutcome::TimedOut});
    QCOMPARE(f.operationEnds, QList<TOutcome>{TOutcome::TimedOut});
    QCOMPARE(f.Status(), "Сообщение записано в устройство: 93 байт, " + SoundSecondsText(93) + " с");
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("01")});
    QVERIFY(!f.device->RunningOperation());
}

QTEST_MAIN(TestMessageTransfer)
#include "tst_message_transfer.moc"
