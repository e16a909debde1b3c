// The debug log's texts: the lines the device core writes, compared line by
// line, in its quiet mode and its detailed one ("/log"). What the core does
// in the same situations (what goes out on the line, what it reports, the
// state it is left in) is tested in the suites of its parts.

#include "core/link/frame.h"
#include "core/message/message_transfer.h"
#include "platform/message_file.h"
#include "store_fixture.h"
#include "wav_builder.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {
// Drives the device core through a fake port, a hand-turned clock and a temporary store, and
// compares the lines it logs. A test builds a fixture, opens the port where one is needed, then
// delivers raw bytes, a framed payload, a routed reply, ticks or a direct call, and reads the log.
// The log grows until it is cleared, so a test that looks at one step clears it just before. Some
// tests compare the whole log, which also catches extra lines; others look for single lines or
// compare a slice, where the surrounding lines do not matter.
void Tick(DeviceFixture& f, int times = 1)
{
    for (int i = 0; i < times; ++i)
        f.ticks->Tick();
}

QByteArray ChannelReply(quint8 index)
{
    // Nine bytes in all: FF, the code 13, a channel index counted from 0, and six bytes of
    // settings. The oneLineReplies rows show that eight bytes are refused.
    return Hex("FF 13") + QByteArray(1, char(index)) + Hex("0F 04 01 00 00 00");
}

// Bytes 0x01..0x19: every field's value tells where it was read from.
QByteArray CountingRecord()
{
    QByteArray bytes;
    for (int i = 1; i <= AnsSettingsSize; ++i)
        bytes.append(char(i));
    return bytes;
}

// A core on COM1 ready to upload a message: the flash's size is known and
// the blocking waits return at once.
struct UploadFixture : DeviceFixture {
    // The folder and the file in it are removed when the fixture is destroyed, so uploads leave
    // nothing behind.
    QTemporaryDir dir;

    UploadFixture()
    {
        device->BlockingWait = [](int) {};
        device->SelectPort(1);
        OpenQuietly();
    }
    // Puts the bytes in a file with a fixed name and returns its path for UploadMessage. A second
    // call replaces the first file. The local QFile closes on return, so the bytes are written out
    // before the caller uses the path.
    QString Write(const QByteArray& bytes)
    {
        const QString path = dir.filePath("message.wav");
        QFile file(path);
        file.open(QIODevice::WriteOnly | QIODevice::Truncate);
        file.write(bytes);
        return path;
    }
    // Answers every packet as the device does, until the stop has gone out.
    void AnswerUntilStop()
    {
        // The bound ends the loop even if the core kept sending for ever, so a broken upload fails
        // its checks instead of hanging the run.
        for (int guard = 0; guard < 10000; ++guard) {
            const QList<QByteArray> now = TakeSentPayloads();
            // Nothing new was sent after the last reply, so another round could not move the
            // upload on.
            if (now.isEmpty())
                return;
            // Only the last payload of a batch is answered. Taking the payloads also empties the
            // list, so the next round sees just what this reply caused.
            const quint8 code = quint8(now.last().at(0));
            // The stop (0x24) is left unanswered, so that a test can send that reply itself, as
            // stopReply does.
            if (code == 0x24)
                return;
            // A success reply is FF followed by the code being answered, for example FF 20 for a
            // packet with code 20.
            ReceivePayload(Hex("FF") + QByteArray(1, char(code)));
        }
    }
};
}

// Qt Test runs the private slots as tests and calls a slot once for each row of the _data slot
// named after it. The tests share no members: each one builds its own fixture, so they can be run
// singly or in another order.
class TestLogTexts : public QObject {
    Q_OBJECT
private slots:
    // The link: sending, the frame scan, the dumps.
    void sendWhilePortClosed();
    void verboseSendDump();
    void frameScan_data();
    void frameScan();
    void identReplySplitAcrossNotifications();
    void identReplyEndOffPosition8StaysBuffered();
    void innerMarkerCutShortWhenSplitAfterIt();
    void fullBufferDropsPendingBytes();
    void verboseReceiveDumps();
    void byteLine();
    void lineError();

    // The reply router.
    void replies_data();
    void replies();
    void unknownCodeVerboseDump();

    // Refresh, the reply time-out and the device search.
    void refreshOpensAndAsks_data();
    void refreshOpensAndAsks();
    void refreshReopensAnOpenPort();
    void autoSearchFindsDeviceOnCom3();
    void autoSearchWithoutDevice();
    void garbageDoesNotStallTheSearch();
    void commandAfterQuietMinuteGetsThreeTicks();

    // Identification, the channels and the parameter record.
    void oneLineReplies_data();
    void oneLineReplies();
    void serialNumber_data();
    void serialNumber();
    void firmware_data();
    void firmware();
    void quietIdentificationLogsOnlyUnknownFirmwareOnce();
    void writeAllChain();
    void singleWriteDuringReadAllChain();
    void resets_data();
    void resets();
    void wholeAddSettingsReply_data();
    void wholeAddSettingsReply();
    void shortAddSettingsReplyIsDumped();

    // The machine-wide store.
    void storeLines_data();
    void storeLines();
    void loadAllWithAMissingChannelKey();

    // The message upload.
    void uploadLines_data();
    void uploadLines();
    void stopReply();
    void errorReplyAborts();
    void packetReplyWithoutFile();
};

// --- The link ----------------------------------------------------------------------

void TestLogTexts::sendWhilePortClosed()
{
    // The port is not opened here, so the command must end in one refusal line and no dump.
    DeviceFixture f;
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x03);
    QCOMPARE(f.Log(), QStringList{"Невозможно отправить данные т.к. порт закрыт"});
}

void TestLogTexts::verboseSendDump()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x03);
    // The six bytes are the frame of a one-byte command: marker, 01, length 02 (the code and the
    // checksum), code 03, checksum 01 ^ 02 ^ 03 = 00, marker. Bytes below 0x20 appear as the
    // picture characters from U+2400 up, so 03 shows as U+2403.
    const QStringList expected = {
        "Включаем таймер если он выключен",
        "Обнуляем счётчик принятых байт",
        "Отправляем 6 байт данных",
        "----------- Output Command -----------",
        "  7E - 126 - ~",
        "  01 - 1 - " + QString(QChar(0x2401)),
        "  02 - 2 - " + QString(QChar(0x2402)),
        "  03 - 3 - " + QString(QChar(0x2403)),
        "  00 - 0 - " + QString(QChar(0x2400)),
        "  7E - 126 - ~",
        QString(40, '-'),
    };
    QCOMPARE(f.Log(), expected);
}

// The frame codec's scan (tst_frame_codec checks the payloads cut out): the
// lines the reply handling writes for each.
void TestLogTexts::frameScan_data()
{
    QTest::addColumn<bool>("expectIdent");
    QTest::addColumn<QByteArray>("arrived");
    QTest::addColumn<QStringList>("log");          // what HandleReply made of the payload

    // The payload length is the end position minus 4, for the start marker, 01, the length byte
    // and the checksum: 8 - 4 = 4 bytes.
    QTest::newRow("ident reply, end at position 8")
        << true << Hex("7E 01 05 FF 03 12 34 DE 7E") << QStringList{"Принято 4 неизвестных байт "};
    QTest::newRow("ident rule: 7-byte reply is not accepted")
        << true << Hex("7E 01 03 00 02 00 7E") << QStringList{"Конец пакета не на последнем месте"};
    QTest::newRow("no marker empties the buffer") << false << Hex("41 42 43") << QStringList{};
    QTest::newRow("noise before a frame") << false << Hex("41 7E 01 03 FF 00 FD 7E") << QStringList{"Пустая команда"};
    // The first frame is exact and ends at 6, so the scan stops there and the second frame gets a
    // scan of its own. Without that cut the last end marker would win and both would be read as
    // one.
    QTest::newRow("two replies in one read are handled in order")
        << false << (Hex("7E 01 03 FF 30 CD 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << QStringList{"Принято 2 неизвестных байт ", "Пустая команда"};
    // The length 04 puts the end at 4 + 3 = 7, so the markers at 5 and 6 count as payload and
    // checksum. The payload is FF FA 7E, three bytes.
    QTest::newRow("marker in payload and checksum, then a second reply")
        << false << (Hex("7E 01 04 FF FA 7E 7E 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << QStringList{"Принято 3 неизвестных байт ", "Пустая команда"};
    // The start marker at 7 must not be taken for a later end of the first frame; the cut after
    // the exact frame prevents it.
    QTest::newRow("second reply still arriving stays unread")
        << false << (Hex("7E 01 03 FF 00 FD 7E") + Hex("7E 01 03")) << QStringList{"Пустая команда"};
    // A first frame whose checksum does not place its end: one frame from
    // the first start marker to the last end marker, as ever.
    QTest::newRow("bad checksum, then a good frame: one frame")
        << false << (Hex("7E 01 03 FF 30 00 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << QStringList{"Принято 9 неизвестных байт "};
    // The markers at 5 and 7 are both accepted and the later one wins, giving 7 - 4 = 3 bytes.
    // innerMarkerCutShortWhenSplitAfterIt shows what happens when the later one has not arrived
    // yet.
    QTest::newRow("marker inside the payload, one notification")
        << false << Hex("7E 01 04 FF 30 7E B5 7E") << QStringList{"Принято 3 неизвестных байт "};
    // The end at 1 leaves no room for a header or a checksum, so the payload is empty rather than
    // of negative length.
    QTest::newRow("7E 7E gives an empty payload")
        << false << Hex("7E 7E") << QStringList{"Получен неверный ответ от устройства"};
    QTest::newRow("bytes after the frame stay unread")
        << false << Hex("7E 01 03 FF 00 FD 7E 41 42") << QStringList{"Пустая команда"};
    // Waiting for the end is silent in quiet mode; the verbose line for it is checked in
    // identReplySplitAcrossNotifications.
    QTest::newRow("start without end waits") << false << Hex("41 7E 01 03") << QStringList{};
    // The marker at 8 satisfies the serial rule and the one at 10 then replaces it, so the payload
    // has 10 - 4 = 6 bytes, among them the old checksum and the marker at 8.
    QTest::newRow("ident rule judged off after position 8")
        << true << (Hex("7E 01 05 FF 30 12 34 DE 7E") + Hex("01 7E")) << QStringList{"Принято 6 неизвестных байт "};
}

void TestLogTexts::frameScan()
{
    QFETCH(bool, expectIdent);
    QFETCH(QByteArray, arrived);
    QFETCH(QStringList, log);

    DeviceFixture f;
    f.OpenQuietly();
    // The identification handler is not under test here: the unknown-code
    // branch shows the payload length the scan cut out.
    TDeviceTestAccess::SetExpectIdentReply(*f.device, expectIdent);
    // Index 4 is the command code, after the marker, 01, the length and the status. Turning the
    // serial code 03 into 30 keeps the reply away from the serial handler. The checksum byte stays
    // as it was, and the reply is still taken because its end is at 8.
    if (expectIdent && arrived.at(4) == 0x03)
        arrived[4] = char(0x30);
    f.port->Receive(arrived);
    QCOMPARE(f.Log(), log);
}

void TestLogTexts::identReplySplitAcrossNotifications()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    TDeviceTestAccess::SetExpectIdentReply(*f.device, true);
    // Six bytes hold a start marker but no end, so they must be kept and joined with the next
    // three, which bring the end marker to position 8.
    f.port->Receive(Hex("7E 01 05 FF 30 12"));
    QVERIFY(f.Log().contains("Не найдено окончание пакета. Ожидаем ещё данные"));
    // Cleared here so that the lines checked below can come only from the second notification.
    f.ClearLog();
    f.port->Receive(Hex("34 DE 7E"));
    QVERIFY(f.Log().contains("Принято 4 неизвестных байт "));
    QVERIFY(f.Log().contains("Конец пакета найден на позиции 8. 8 байт от начала позиции"));
}

void TestLogTexts::identReplyEndOffPosition8StaysBuffered()
{
    // An error reply to the serial request (7 bytes) stays in the buffer; the
    // next bytes are scanned together with it.
    DeviceFixture f;
    f.OpenQuietly();
    TDeviceTestAccess::SetExpectIdentReply(*f.device, true);
    f.port->Receive(Hex("7E 01 03 00 02 00 7E"));
    // The added byte lands on position 7 and causes a new scan of the whole buffer, so the refused
    // marker at 6 is reported a second time.
    f.port->Receive(Hex("41"));
    QCOMPARE(f.Log(), (QStringList{"Конец пакета не на последнем месте", "Конец пакета не на последнем месте"}));
    f.ClearLog();
    f.port->Receive(Hex("7E"));   // lands on scan position 8
    // The scan refuses the marker at 6 once more and then accepts the one at 8. The payload is 8 -
    // 4 = 4 bytes, 00 02 00 7E, and its first byte 00 makes it an error reply.
    QCOMPARE(f.Log(), (QStringList{"Конец пакета не на последнем месте", "Ошибка при выполнении команды!"}));
}

void TestLogTexts::innerMarkerCutShortWhenSplitAfterIt()
{
    DeviceFixture f;
    f.OpenQuietly();
    // The marker at 5 is the last one so far, so it ends the frame with 5 - 4 = 1 byte of payload.
    // One byte holds a status and no code, which the router refuses.
    f.port->Receive(Hex("7E 01 04 FF 30 7E"));
    // The inner marker ends the frame: payload FF 30 minus the last byte.
    QCOMPARE(f.Log(), QStringList{"Получен неверный ответ от устройства"});
}

void TestLogTexts::fullBufferDropsPendingBytes()
{
    DeviceFixture f;
    f.OpenQuietly();
    // A start marker followed by as many bytes as the buffer holds...
    QByteArray stream(65535, char(0x41));
    // Without a start marker the bytes would be thrown away at each scan and the buffer would not
    // fill up.
    stream[0] = char(0x7E);
    // The pieces are 4096 bytes long except the last: 15 x 4096 = 61440, which leaves 4095 for the
    // sixteenth.
    for (int offset = 0; offset < stream.size(); offset += 4096)
        f.port->Receive(stream.mid(offset, 4096));
    // ...then a whole frame: its start marker is the byte that does not fit.
    f.ReceivePayload(Hex("FF 00"));
    // The pending bytes are dropped as a whole and the byte that did not fit is kept. Losing it
    // would cost the new frame its start marker, and the second line would be missing.
    QCOMPARE(f.Log(), (QStringList{"Буфер приёма переполнен, отброшено 65535 байт", "Пустая команда"}));

    // The same when the buffer fills in the middle of one notification.
    f.ClearLog();
    // One byte short of full. The 41 that opens the next notification is byte 65535, and the start
    // marker after it is the one that overflows, so the notification has to be split at that
    // point.
    f.port->Receive(stream.left(65534));
    f.port->Receive(QByteArray(1, char(0x41)) + Frame(Hex("FF 00")));
    QCOMPARE(f.Log(), (QStringList{"Буфер приёма переполнен, отброшено 65535 байт", "Пустая команда"}));
}

void TestLogTexts::verboseReceiveDumps()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    f.port->Receive(Hex("7E 01 03 FF 00 FD 7E"));
    const QStringList log = f.Log();
    // The opening lines must stand in this order. The lines in the middle are looked up singly
    // below, so their order is not fixed by this test.
    const QStringList head = log.mid(0, 5);
    QCOMPARE(head, (QStringList{"Получены данные размером 7 байт", "Данные приняты, изменяем значение счетчика",
                                "Данные помещены в буфер", "----------- Input Command -----------", "  7E - 126 - ~"}));
    QVERIFY(log.contains("Начало пакета найдено на позиции 0. 0 байт от начала позиции"));
    QVERIFY(log.contains("Конец пакета найден на позиции 6. 6 байт от начала позиции"));
    QVERIFY(log.contains("Установлена новая длина промежуточного буфера, равная 2 байт"));
    // indexOf gives -1 when the heading is missing. The check that follows stops the test then,
    // before the slice is taken from a wrong place.
    const int copied = int(log.indexOf("--------Скопированные данные -----------"));
    QVERIFY(copied > 0);
    // The dump shows the two payload bytes without the header, the checksum and the markers. FF
    // prints as the Windows-1251 letter for that byte.
    QCOMPARE(log.mid(copied + 1, 3), (QStringList{"  FF - 255 - я", "  00 - 0 - " + QString(QChar(0x2400)),
                                                  QString(63, '-')}));
    QCOMPARE(log.last(), QString("Пустая команда"));
}

// One line of the byte dumps.
void TestLogTexts::byteLine()
{
    // The columns are hexadecimal, decimal and the character itself, the first two without padding
    // to a common width apart from the two hex digits.
    QCOMPARE(ByteLine(0x7E), QString("  7E - 126 - ~"));
    QCOMPARE(ByteLine(0x41), QString("  41 - 65 - A"));
    QCOMPARE(ByteLine(0xC0), QString("  C0 - 192 - А"));   // Windows-1251 upper half
    QCOMPARE(ByteLine(0x0A), QString("  0A - 10 - ") + QChar(0x240A));   // never a line break
}

void TestLogTexts::lineError()
{
    DeviceFixture f;
    // The fake port's callback is called by hand with the port still closed; the line appears in
    // quiet mode too.
    f.port->OnTriggerLineError();
    QCOMPARE(f.Log(), QStringList{"Error in Line"});
}

// --- The reply router --------------------------------------------------------------

void TestLogTexts::replies_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("log");

    // The first byte is the status, FF for success and 00 for an error. The second is the code of
    // the command answered or, after 00, the number of the error.
    QTest::newRow("empty command") << false << Hex("FF 00") << QStringList{"Пустая команда"};
    QTest::newRow("one byte") << false << Hex("FF") << QStringList{"Получен неверный ответ от устройства"};
    QTest::newRow("empty payload") << false << QByteArray() << QStringList{"Получен неверный ответ от устройства"};
    QTest::newRow("error busy, verbose")
        << true << Hex("00 02") << QStringList{"Ошибка при выполнении команды!", "Устройств занято другим процессом"};
    QTest::newRow("error checksum, verbose")
        << true << Hex("00 01") << QStringList{"Ошибка при выполнении команды!", "Ошибка контрольной суммы"};
    QTest::newRow("error unknown, verbose")
        << true << Hex("00 03") << QStringList{"Ошибка при выполнении команды!", "Неизвестная ошибка!"};
    QTest::newRow("error unexpected, verbose")
        << true << Hex("00 04") << QStringList{"Ошибка при выполнении команды!", "Неожиданная команда!"};
    QTest::newRow("error 7, verbose")
        << true << Hex("00 07") << QStringList{"Ошибка при выполнении команды!", "Ну очень неизвестная ошибка с кодом 7"};
    QTest::newRow("error, quiet") << false << Hex("00 02") << QStringList{"Ошибка при выполнении команды!"};
    // After a status of 00 the second byte is an error number, so this 04 must not reach the
    // firmware handler with 09 as a version.
    QTest::newRow("error reply is not routed by its code")
        << false << Hex("00 04 09") << QStringList{"Ошибка при выполнении команды!"};
    // A status that is neither FF nor 00 is reported, but the reply still goes to the handler for
    // code 04, which reads 09 as the version.
    QTest::newRow("unknown status still routed")
        << true << Hex("5A 04 09")
        << QStringList{"Невозможно обработать команды устройства!", "Получили версию прошивки = 9", "Запрашиваем тип памяти"};
    QTest::newRow("reset-all reply takes the unknown branch")
        << false << Hex("FF 01") << QStringList{"Принято 2 неизвестных байт "};
    QTest::newRow("unknown code 0x30") << false << Hex("FF 30 41") << QStringList{"Принято 3 неизвестных байт "};
}

void TestLogTexts::replies()
{
    QFETCH(bool, verbose);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, log);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->SetVerboseLog(verbose);
    // Route gets the payload directly, past the frame scan, so rows of one byte or none need no
    // frame around them. The array lives until the end of the test, so the pointer stays valid
    // during the call.
    TDeviceTestAccess::Route(*f.device, TReply(reinterpret_cast<const quint8*>(payload.constData()), size_t(payload.size())));
    QStringList actual = f.Log();
    // Verbose mode adds this line for a status of FF. The rows do not list it, so it is taken out
    // before the comparison.
    if (verbose)
        actual.removeAll("Команда выполнена успешно!");
    // Only the dispatcher's own lines and the handler's are compared; the
    // firmware handler's page creation logs nothing when the version is > 0.
    QCOMPARE(actual.mid(0, log.size()), log);
}

void TestLogTexts::unknownCodeVerboseDump()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    // The same reply gives just the summary line in quiet mode; verbose mode adds the status line
    // and one line for each byte.
    const quint8 reply[] = {0xFF, 0x01};
    TDeviceTestAccess::Route(*f.device, TReply(reply, 2));
    QCOMPARE(f.Log(), (QStringList{"Команда выполнена успешно!", "Принято 2 неизвестных байт ",
                                   "Unknown BYTE = FF - 255 - я", "Unknown BYTE = 01 - 1 - " + QString(QChar(0x2401))}));
}

// --- Refresh, the reply time-out and the device search ------------------------------

void TestLogTexts::refreshOpensAndAsks_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("opened");
    // Selecting 0 means the automatic search, which starts at COM1. Other numbers are used as the
    // port number itself.
    QTest::newRow("auto starts at COM1") << 0 << 1;
    QTest::newRow("fixed COM1") << 1 << 1;
    QTest::newRow("fixed COM5") << 5 << 5;
}

void TestLogTexts::refreshOpensAndAsks()
{
    QFETCH(int, selected);
    QFETCH(int, opened);
    DeviceFixture f;
    f.device->SelectPort(quint8(selected));
    f.device->Refresh();
    QCOMPARE(f.Log().first(), QString("Порт с номером %1 открыт").arg(opened));
}

void TestLogTexts::refreshReopensAnOpenPort()
{
    DeviceFixture f;
    f.device->SelectPort(4);
    f.device->Refresh();
    // Leaves an unfinished frame in the buffer, so the second Refresh meets a port that is open
    // and in the middle of a reply.
    f.port->Receive(Hex("7E 01"));   // something half-received
    f.ClearLog();
    f.device->Refresh();
    // An open port is closed before it is opened again, and the closing is the first thing logged.
    QCOMPARE(f.Log().first(), QString("Порт уже открыт => закрываем!"));
}

void TestLogTexts::autoSearchFindsDeviceOnCom3()
{
    DeviceFixture f;
    // The fake port refuses to open COM2, so the search has to report the failure.
    f.port->missingPorts = {2};
    f.device->Refresh();
    // The first tick count without a reply that runs out is three. It ends the wait on COM1 and
    // moves the search on to COM2.
    Tick(f, 3);
    QVERIFY(f.Log().contains("Превышен интервал ожидания для устройства"));
    QVERIFY(f.Log().contains("Невозможно подключиться у кстройству на порт COM2"));
    QVERIFY(f.Log().contains("Подключаемся на порт COM2"));
}

void TestLogTexts::autoSearchWithoutDevice()
{
    DeviceFixture f;
    f.device->Refresh();
    Tick(f, 30);
    // A time-out comes after three ticks without a reply, so 30 ticks give 30 / 3 = 10. The exact
    // count would expose a wait that ran too long or too short.
    QCOMPARE(f.Log().count("Превышен интервал ожидания для устройства"), 10);
}

void TestLogTexts::garbageDoesNotStallTheSearch()
{
    DeviceFixture f;
    f.device->Refresh();
    Tick(f, 3);   // COM2
    f.port->Receive(Hex("41"));
    // One tick here and two below make up the three for COM2. If the 41 or the unfinished 7E 42
    // restarted the count, COM3 would not be reached by then.
    Tick(f, 1);
    f.port->Receive(Hex("7E 42"));   // even a start marker with no end
    Tick(f, 2);
    QVERIFY(f.Log().contains("Подключаемся на порт COM3"));
}

void TestLogTexts::commandAfterQuietMinuteGetsThreeTicks()
{
    DeviceFixture f;
    f.device->Refresh();
    // The reply ends the wait for an answer. Its code 30 belongs to no handler, so no further
    // request goes out and the clock has nothing to time during the minute.
    f.port->Receive(Hex("7E 01 05 FF 30 12 34 DE 7E"));   // a reply, then a quiet minute
    Tick(f, 60);
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x04);
    Tick(f, 2);
    // The log has not been cleared since the start, so this also proves that the 60 idle ticks
    // caused no time-out. The count starts afresh with the command: two ticks are too few and the
    // third runs out.
    QVERIFY(!f.Log().contains("Превышен интервал ожидания для устройства"));
    Tick(f);
    QVERIFY(f.Log().contains("Превышен интервал ожидания для устройства"));
}

// --- Identification, the channels and the parameter record --------------------------

// Replies after which the quiet log holds exactly one line.
void TestLogTexts::oneLineReplies_data()
{
    QTest::addColumn<bool>("readAllChain");   // a read of all channels under way
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("log");
    QTest::newRow("serial of 3 bytes") << false << Hex("FF 03 12") << "Получили не верный серийный номер";
    QTest::newRow("firmware of 2 bytes") << false << Hex("FF 04") << "Неизвестная версия прошивки";
    QTest::newRow("memory of 2 bytes") << false << Hex("FF 05") << "Получили неверный индекс памяти";
    // One byte short of the nine that the "channel settings" row delivers, so nothing may be
    // logged as received.
    QTest::newRow("0x13 of 8") << true << Hex("FF 13 01 0F 03 02 0F 00") << "Не верно приняты настройки каналов!";
    QTest::newRow("0x14 of 2") << true << Hex("FF 14") << "Не верный ответ устройства на запись параметров";
    QTest::newRow("0x11 of 2") << true << Hex("FF 11") << "Получили не верный номер канала при его сбросе";
    QTest::newRow("0x12 of 2") << true << Hex("FF 12")
                               << "Получили не верный номер канала при установке значений по умолчанию";
    // Settings and defaults replies count channels from 0, so the byte 01 is logged as channel 2.
    QTest::newRow("channel settings") << false << Hex("FF 13 01 0F 03 02 0F 00 00") << "Получены настройки канала 2";
    // The reset reply counts from 1, unlike the settings reply: the byte 03 is logged as channel
    // 3. Sharing one conversion between the two would shift one of them.
    QTest::newRow("channel reset") << false << Hex("FF 11 03") << "Сброшен канал 3";
    QTest::newRow("channel defaults, unasked") << false << Hex("FF 12 01")
                                               << "Установлены значения по умолчанию для канала 2";
    QTest::newRow("factory reset") << false << Hex("FF 02") << "Установлены значения по умолчанию";
    QTest::newRow("parameters written") << false << Hex("FF 0B") << "Настройки записаны";
}

void TestLogTexts::oneLineReplies()
{
    QFETCH(bool, readAllChain);
    QFETCH(QByteArray, reply);
    QFETCH(QString, log);
    DeviceFixture f;
    f.OpenQuietly();
    // Set after opening and before the reply, so the handler finds a read of all channels under
    // way when the bad reply comes.
    if (readAllChain)
        TDeviceTestAccess::SetChain(*f.device, TChannelChain::ReadAll);
    f.ReceivePayload(reply);
    // The whole list is compared, so a second line from the handler or from a follow-up step would
    // fail the row.
    QCOMPARE(f.Log(), QStringList{log});
}

void TestLogTexts::serialNumber_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("number");
    QTest::newRow("12 34") << Hex("FF 03 12 34") << 1234;
    // The log prints the bare number, so 00 07 appears as 7 and not as 0007.
    QTest::newRow("00 07") << Hex("FF 03 00 07") << 7;
    QTest::newRow("00 42") << Hex("FF 03 00 42") << 42;
    QTest::newRow("99 99") << Hex("FF 03 99 99") << 9999;
    QTest::newRow("extra bytes ignored") << Hex("FF 03 12 34 56") << 1234;
}

void TestLogTexts::serialNumber()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, number);
    DeviceFixture f(true);
    f.OpenQuietly();
    f.ReceivePayload(reply);
    // Both lines belong to the detailed mode; quietIdentificationLogsOnlyUnknownFirmwareOnce shows
    // that the same reply does not log them when quiet.
    QVERIFY(f.Log().contains(QString("Получили серийный номер устройства = %1").arg(number)));
    QVERIFY(f.Log().contains("Запрашиваем количество каналов"));
}

void TestLogTexts::firmware_data()
{
    QTest::addColumn<quint8>("version");
    QTest::newRow("0: no pages") << quint8(0);
    QTest::newRow("2") << quint8(2);
    QTest::newRow("255 is unsigned") << quint8(255);
}

void TestLogTexts::firmware()
{
    QFETCH(quint8, version);
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 04") + QByteArray(1, char(version)));
    // The comparison works both ways: the line has to be there for version 0 and has to be absent
    // for 2 and 255.
    QCOMPARE(f.Log().contains("Неизвестная версия прошивки = 0"), version == 0);
}

void TestLogTexts::quietIdentificationLogsOnlyUnknownFirmwareOnce()
{
    DeviceFixture f;
    f.OpenQuietly();
    TDeviceTestAccess::SetExpectIdentReply(*f.device, true);
    f.port->Receive(Hex("7E 01 05 FF 03 12 34 DE 7E"));
    // This frame ends at position 7, so it would be refused if the serial rule were still on. The
    // accepted serial reply before it must have switched the rule off.
    f.ReceivePayload(Hex("FF 04 02"));
    f.ReceivePayload(Hex("FF 05 1C"));
    // The state holds version 0 until the second reply brings 02, which explains the 0 in the one
    // line. The list is compared whole, so neither the serial number nor the memory type may add a
    // line.
    QCOMPARE(f.Log(), QStringList{"Неизвестная версия прошивки = 0"});
}

// A write of all channels, then the read of all: no step logs a single
// channel's write.
void TestLogTexts::writeAllChain()
{
    DeviceFixture f;
    f.OpenQuietly();
    // Channel 0 in the record stands for all four channels, so one call starts the whole chain.
    f.device->WriteChannelSettings(ChannelRecord(0, 3, 1, 5, 300));
    // The four confirmations carry the indexes 0 to 3, for channels 1 to 4. They must come before
    // the settings replies because the read starts when the write is done.
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(Hex("FF 14") + QByteArray(1, char(index)));
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(ChannelReply(index));
    // Looks for channel 1's line alone. singleWriteDuringReadAllChain shows that the same line
    // does appear when one channel is written by itself.
    QVERIFY(!f.Log().contains("Записаны настройки канала 1"));
}

// Channel 1 written, and before its confirmation a late memory-type reply
// starts the read of all channels: the confirmation is logged as channel 1's.
void TestLogTexts::singleWriteDuringReadAllChain()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.device->WriteChannelSettings(ChannelRecord(1, 3, 1, 5, 300));
    // Asking for channel 0 starts the read of all channels, as the late memory reply would, while
    // the write of channel 1 is still unconfirmed.
    f.device->RequestChannelSettings(0);
    // Index 0 is channel 1. The handler has to tell a single write from a step of a chain even
    // though a chain is now running.
    f.ReceivePayload(Hex("FF 14 00"));
    QVERIFY(f.Log().contains("Записаны настройки канала 1"));
}

void TestLogTexts::resets_data()
{
    QTest::addColumn<quint8>("channel");
    QTest::addColumn<QString>("log");
    QTest::newRow("all") << quint8(0) << "Отправлена команда на сброс состояния всех каналов";
    QTest::newRow("channel 4") << quint8(4) << "Отправлена команда на сброс состояния канала 4";
    // Channels run from 1 to 4 and 0 means all, so 5 is the first number refused, with a single
    // line in the log.
    QTest::newRow("channel 5") << quint8(5) << "Неверный номер канала";
}

void TestLogTexts::resets()
{
    QFETCH(quint8, channel);
    QFETCH(QString, log);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->ResetChannel(channel);
    QCOMPARE(f.Log(), QStringList{log});
}

void TestLogTexts::wholeAddSettingsReply_data()
{
    QTest::addColumn<QByteArray>("tail");
    // The shortest whole reply: FF, 0A and the 25 bytes of the record make 27.
    QTest::newRow("27 bytes") << QByteArray();
    QTest::newRow("30 bytes, the last three ignored") << Hex("AA BB CC");
}

void TestLogTexts::wholeAddSettingsReply()
{
    QFETCH(QByteArray, tail);
    DeviceFixture f(true);
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 0A") + CountingRecord() + tail);
    const QStringList log = f.Log();
    const qsizetype first = log.indexOf("Получены дополнительные параметры ");
    // Stops the test if the line is missing; otherwise the next check would compare the first line
    // of the log.
    QVERIFY(first >= 0);
    QCOMPARE(log.at(first + 1), QString("Формируем инфиормацию о сообщении"));
}

void TestLogTexts::shortAddSettingsReplyIsDumped()
{
    DeviceFixture f;
    f.OpenQuietly();
    // The count is 2 + 23 + 1 = 26, one less than a whole reply. The closing FF differs from the
    // zeros before it, so the dump shows that the last byte is included.
    const QByteArray reply = Hex("FF 0A") + QByteArray(23, char(0)) + Hex("FF");   // 26 bytes
    f.ReceivePayload(reply);
    // This dump is written in quiet mode too and has its own format, with no indent and no
    // character column.
    QStringList expected{"FF - 255", "0A - 10"};
    for (int i = 0; i < 23; ++i)
        expected << "00 - 0";
    expected << "FF - 255" << "TAnsSettings = 25; Size = 26" << "Не верно приняты дополнительые параметры";
    QCOMPARE(f.Log(), expected);
}

// --- The machine-wide store --------------------------------------------------------

void TestLogTexts::storeLines_data()
{
    QTest::addColumn<bool>("verbose");
    // A keyword that storeLines turns into a prepared store; an empty string leaves the store
    // untouched.
    QTest::addColumn<QString>("stored");   // what the store holds beforehand
    QTest::addColumn<QString>("step");
    QTest::addColumn<QStringList>("log");
    QTest::newRow("save all channels") << false << "" << "save channel 0" << QStringList{"Настройки сохранены"};
    QTest::newRow("save with a wrong channel, verbose")
        << true << "" << "save channel 5" << QStringList{"Не верный номер канала для записи настроек в реестр"};
    QTest::newRow("save channels where no store can be made")
        << false << "no folder" << "save channel 2" << QStringList{"Невозможно записать настройки"};
    QTest::newRow("save parameters where no store can be made")
        << false << "no folder" << "save parameters" << QStringList{"Невозможно записать дополнительные настройки"};
    // A stored count of 0 must not add an error line to the load of all channels.
    QTest::newRow("load with ChannelsCount 0")
        << false << "channel 1, count 0" << "load channel 0" << QStringList{"Прочитаны настройки из реестра"};
    QTest::newRow("load one channel")
        << false << "channel 3" << "load channel 3" << QStringList{"Почитаны настройки из реестра для канала 3"};
    QTest::newRow("load one channel not stored")
        << false << "channel 3" << "load channel 1" << QStringList{"Не найден раздел настроек для канала 1"};
    QTest::newRow("save parameters")
        << false << "" << "save parameters" << QStringList{"Дополнительные параметры успешно сохранены"};
    QTest::newRow("load parameters")
        << false << "parameters" << "load parameters" << QStringList{"Прочитаны дополнительные параметры"};
    QTest::newRow("load parameters, none stored")
        << false << "parameters: none" << "load parameters"
        << QStringList{"Прочитано ошибочное количество данных дополнительных настроек"};
    // One byte less than the 25 of a whole record gives the same line as no record at all.
    QTest::newRow("load parameters of 24 bytes")
        << false << "parameters of 24 bytes" << "load parameters"
        << QStringList{"Прочитано ошибочное количество данных дополнительных настроек"};
}

void TestLogTexts::storeLines()
{
    QFETCH(bool, verbose);
    QFETCH(QString, stored);
    QFETCH(QString, step);
    QFETCH(QStringList, log);
    StoreFixture f(verbose);
    const QByteArray record = RecordBytes();
    // Gives the device a known record, so that "save parameters" has something to write.
    f.device->SetAddSettings(AnsSettingsFromBytes(reinterpret_cast<const quint8*>(record.constData())));
    if (stored == "no folder") {
        // The parent folder does not exist, so the store file cannot be created there and the save
        // has to report it.
        f.device->SetStoreLocation(f.dir.filePath("no such folder/store.sqlite"));
    } else if (stored == "channel 1, count 0") {
        // The last argument is the stored channel count, set to 0 here; the other calls leave it
        // at its default.
        f.Store(1, 1, 0, 4, 0, 0);
    } else if (stored == "channel 3") {
        f.Store(3, 5, 1, 2, 120);
    } else if (stored.startsWith("parameters")) {
        TStore store(f.Path());
        // Creates the key before the value. For "parameters: none" neither branch below writes
        // anything, so the key exists without its record.
        QVERIFY(store.OpenKey(MainKey, true));
        if (stored == "parameters")
            store.WriteBinaryData("AddSettings", record.constData(), AnsSettingsSize);
        else if (stored == "parameters of 24 bytes")
            store.WriteBinaryData("AddSettings", QByteArray(24, '\x55').constData(), 24);
    } else {
        // Catches a misspelt keyword in the rows, which would otherwise run against an empty store
        // without notice.
        QVERIFY(stored.isEmpty());
    }
    // The prefix is 13 characters long, as is "load channel ", so mid(13) leaves the number: "save
    // channel 5" gives 5.
    if (step.startsWith("save channel "))
        f.device->SaveChannelSettings(ChannelRecord(quint8(step.mid(13).toInt()), 3, 1, 5, 1000));
    else if (step.startsWith("load channel "))
        f.device->LoadChannelSettings(quint8(step.mid(13).toInt()));
    else if (step == "save parameters")
        f.device->SaveAddSettings();
    else if (step == "load parameters")
        f.device->LoadAddSettings();
    else
        QFAIL(qPrintable("unknown step " + step));
    QCOMPARE(f.Log(), log);
}

void TestLogTexts::loadAllWithAMissingChannelKey()
{
    StoreFixture f(true);
    // Channels 1, 2 and 4 are stored and 3 is left out, so the load has to report the gap and
    // carry on to the channel behind it.
    f.Store(1, 1, 0, 4, 0);
    f.Store(2, 2, 1, 3, 2);
    f.Store(4, 4, 1, 7, 45);
    f.device->LoadChannelSettings(0);
    const QStringList log = f.Log();
    QVERIFY(log.contains("Не найден раздел настроек для канала 3"));
    // Seven lines make up one channel's block: the heading, four values, a rule and the closing
    // line. The values 4, 1, 7 and 45 are the arguments given to Store after the channel number,
    // in the same order.
    const QStringList channel4 = log.mid(log.indexOf("--Считаны настройки для канала 4 из реестра--"), 7);
    QCOMPARE(channel4, (QStringList{"--Считаны настройки для канала 4 из реестра--", "AutoAnswer = 4",
                                    "SpeakeMsg = 1", "Ring = 7", "Wait type = 45", QString(48, '-'),
                                    "Получены настройки для канала 4"}));
    // The closing line is the same as for a full load, although channel 3 was missing.
    QCOMPARE(log.last(), QString("Прочитаны настройки из реестра"));
}

// --- The message upload ------------------------------------------------------------

void TestLogTexts::uploadLines_data()
{
    QTest::addColumn<int>("size");
    QTest::newRow("20 bytes") << 20;
    QTest::newRow("93") << 93;
    QTest::newRow("93 + 99") << 93 + 99;
    QTest::newRow("93 + 150") << 93 + 150;
    // The largest size, 93 + 297 + 1 = 391.
    QTest::newRow("93 + 3 x 99 + 1") << 93 + 3 * 99 + 1;
}

// A whole upload, up to the stop.
void TestLogTexts::uploadLines()
{
    QFETCH(int, size);
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(size))));
    // The replies drive the upload: each one lets the core send its next packet. Without them the
    // closing line would not appear.
    f.AnswerUntilStop();
    QVERIFY(f.Log().contains("Начата запись на флешку!"));
    QVERIFY(f.Log().contains("Загрузка файла завершена"));
}

void TestLogTexts::stopReply()
{
    UploadFixture f;
    f.device->UploadMessage(f.Write(MonoWav(Sound(93))));
    f.AnswerUntilStop();
    // AnswerUntilStop returns with the stop sent but unanswered, so this reply is the one that
    // completes it.
    f.ReceivePayload(Hex("FF 24"));
    QVERIFY(f.Log().contains("Выполнена остановка передачи данных"));
}

void TestLogTexts::errorReplyAborts()
{
    UploadFixture f;
    // The fixture's constructor opens the port in quiet mode, so the detailed log has to be
    // switched on here, before the upload starts.
    f.device->SetVerboseLog(true);
    f.device->UploadMessage(f.Write(MonoWav(Sound(400))));
    // One good answer first, so that the error arrives in the middle of the transfer and not on
    // its opening step.
    f.ReceivePayload(Hex("FF 22"));
    f.ReceivePayload(Hex("00 02"));   // busy
    QVERIFY(f.Log().contains("Останавливаем поток"));
}

void TestLogTexts::packetReplyWithoutFile()
{
    // UploadMessage is not called, so no message file is open when the replies arrive.
    UploadFixture f;
    for (const char* reply : {"FF 22", "FF 20", "FF 23"})
        f.ReceivePayload(Hex(reply));
    // Three replies must give three lines, one for each code, so a handler that stayed silent or
    // logged twice would show up in the count.
    QCOMPARE(f.Log().count("Получен ответ на пакет сообщения, но файл сообщения не открыт"), 3);
}

QTEST_MAIN(TestLogTexts)
#include "tst_log_texts.moc"
