// Framing commands and cutting reply frames out of what the port delivers.

#include "link/frame.h"
#include "main_form_fixture.h"

#include <QtTest>

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void sendCommandFrames_data();
    void sendCommandFrames();
    void sendCommandArmsTheTimeOut();
    void sendWhilePortClosed();
    void verboseSendDump();

    void frameScan_data();
    void frameScan();
    void identReplySplitAcrossNotifications();
    void identReplyEndOffPosition8StaysBuffered();
    void innerMarkerCutShortWhenSplitAfterIt();
    void countZeroNotification();
    void notificationWithoutBufferIsIgnored();
    void fullBufferDropsPendingBytes();
    void verboseReceiveDumps();
    void byteLine();
};

void TestFrameCodec::sendCommandFrames_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QByteArray>("frame");
    QTest::newRow("cmdGetSerial") << Hex("03") << Hex("7E 01 02 03 00 7E");
    QTest::newRow("cmdGetFirmware") << Hex("04") << Hex("7E 01 02 04 07 7E");
    QTest::newRow("cmdMsgStop") << Hex("24") << Hex("7E 01 02 24 27 7E");
    QTest::newRow("cmdGetAddSettings") << Hex("0A") << Hex("7E 01 02 0A 09 7E");
    QTest::newRow("reset channel 2") << Hex("11 02") << Hex("7E 01 03 11 02 11 7E");
    QTest::newRow("marker in payload is not escaped") << Hex("7E") << Hex("7E 01 02 7E 7D 7E");
    QByteArray hundred(100, char(0x55));
    hundred[0] = char(0x22);
    QByteArray hundredFrame = Hex("7E 01 65") + hundred;
    quint8 sum = 0x01 ^ 0x65;
    for (char b : hundred)
        sum ^= quint8(b);
    hundredFrame.append(char(sum)).append(char(0x7E));
    QTest::newRow("100-byte upload packet") << hundred << hundredFrame;
}

void TestFrameCodec::sendCommandFrames()
{
    QFETCH(QByteArray, payload);
    QFETCH(QByteArray, frame);
    MainFormFixture f;
    f.OpenQuietly();
    f.form->SendCommand(reinterpret_cast<const quint8*>(payload.constData()), quint16(payload.size()));
    QCOMPARE(f.port->writes, QList<QByteArray>{frame});
}

void TestFrameCodec::sendCommandArmsTheTimeOut()
{
    MainFormFixture f;
    f.OpenQuietly();
    f.form->BytesReceived = 9;
    f.form->TimerTicks = 200;   // a long quiet line before the command
    QVERIFY(!f.form->SysTimer.isActive());
    f.form->SendSimpleCommand(0x03);
    QVERIFY(f.form->SysTimer.isActive());
    QCOMPARE(f.form->BytesReceived, quint16(0));
    // Each command gets three full ticks, however long the line was quiet.
    QCOMPARE(f.form->TimerTicks, quint8(0));
}

void TestFrameCodec::sendWhilePortClosed()
{
    MainFormFixture f;
    f.form->SendSimpleCommand(0x03);
    QVERIFY(f.port->writes.isEmpty());
    QVERIFY(f.form->SysTimer.isActive());   // so the time-out reports the unsent command
    QCOMPARE(f.Log(), QStringList{"Невозможно отправить данные т.к. порт закрыт"});
    QCOMPARE(f.Status(), QString("Невозможно отправить данные т.к. порт закрыт"));
}

void TestFrameCodec::verboseSendDump()
{
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.form->SendSimpleCommand(0x03);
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

void TestFrameCodec::frameScan_data()
{
    QTest::addColumn<bool>("expectIdent");
    QTest::addColumn<QByteArray>("arrived");
    QTest::addColumn<QStringList>("log");          // what HandleReply made of the payload
    QTest::addColumn<int>("unreadAfter");
    QTest::addColumn<bool>("expectIdentAfter");

    QTest::newRow("ident reply, end at position 8")
        << true << Hex("7E 01 05 FF 03 12 34 DE 7E") << QStringList{"Принято 4 неизвестных байт "} << 0 << false;
    QTest::newRow("ident rule: 7-byte reply is not accepted")
        << true << Hex("7E 01 03 00 02 00 7E") << QStringList{"Конец пакета не на последнем месте"} << 7 << true;
    QTest::newRow("no marker empties the buffer") << false << Hex("41 42 43") << QStringList{} << 0 << false;
    QTest::newRow("noise before a frame")
        << false << Hex("41 7E 01 03 FF 00 FD 7E") << QStringList{"Пустая команда"} << 0 << false;
    QTest::newRow("two frames become one")
        << false << (Hex("7E 01 03 FF 30 CD 7E") + Hex("7E 01 03 FF 31 CC 7E"))
        << QStringList{"Принято 9 неизвестных байт "} << 0 << false;
    QTest::newRow("marker inside the payload, one notification")
        << false << Hex("7E 01 04 FF 30 7E B5 7E") << QStringList{"Принято 3 неизвестных байт "} << 0 << false;
    QTest::newRow("7E 7E gives an empty payload")
        << false << Hex("7E 7E") << QStringList{"Получен неверный ответ от устройства"} << 0 << false;
    QTest::newRow("bytes after the frame stay unread")
        << false << Hex("7E 01 03 FF 00 FD 7E 41 42") << QStringList{"Пустая команда"} << 2 << false;
    QTest::newRow("start without end waits") << false << Hex("41 7E 01 03") << QStringList{} << 4 << false;
    QTest::newRow("ident rule judged off after position 8")
        << true << (Hex("7E 01 05 FF 30 12 34 DE 7E") + Hex("01 7E"))
        << QStringList{"Принято 6 неизвестных байт "} << 0 << false;
}

void TestFrameCodec::frameScan()
{
    QFETCH(bool, expectIdent);
    QFETCH(QByteArray, arrived);
    QFETCH(QStringList, log);
    QFETCH(int, unreadAfter);
    QFETCH(bool, expectIdentAfter);

    MainFormFixture f;
    f.OpenQuietly();
    // The identification handler is not under test here: the unknown-code
    // branch shows the payload length the scan cut out.
    f.form->ExpectIdentReply = expectIdent;
    if (expectIdent && arrived.at(4) == 0x03)
        arrived[4] = char(0x30);
    f.port->Receive(arrived);
    QCOMPARE(f.Log(), log);
    QCOMPARE(int(f.form->RxBuffer->Unread()), unreadAfter);
    if (unreadAfter == 0)
        QCOMPARE(f.form->RxBuffer->WritePos, quint16(0));
    QCOMPARE(f.form->ExpectIdentReply, expectIdentAfter);
    QCOMPARE(f.form->BytesReceived, quint16(arrived.size()));
}

void TestFrameCodec::identReplySplitAcrossNotifications()
{
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.form->ExpectIdentReply = true;
    f.port->Receive(Hex("7E 01 05 FF 30 12"));
    QVERIFY(f.Log().contains("Не найдено окончание пакета. Ожидаем ещё данные"));
    QCOMPARE(f.form->RxBuffer->Unread(), quint16(6));
    f.ClearLog();
    f.port->Receive(Hex("34 DE 7E"));
    QVERIFY(f.Log().contains("Принято 4 неизвестных байт "));
    QVERIFY(f.Log().contains("Конец пакета найден на позиции 8. 8 байт от начала позиции"));
    QCOMPARE(f.form->RxBuffer->WritePos, quint16(0));
    QVERIFY(!f.form->ExpectIdentReply);
}

void TestFrameCodec::identReplyEndOffPosition8StaysBuffered()
{
    // An error reply to the serial request (7 bytes) stays in the buffer; the
    // next bytes are scanned together with it.
    MainFormFixture f;
    f.OpenQuietly();
    f.form->ExpectIdentReply = true;
    f.port->Receive(Hex("7E 01 03 00 02 00 7E"));
    f.port->Receive(Hex("41"));
    QCOMPARE(f.Log(), (QStringList{"Конец пакета не на последнем месте", "Конец пакета не на последнем месте"}));
    f.ClearLog();
    f.port->Receive(Hex("7E"));   // lands on scan position 8
    QCOMPARE(f.Log(), (QStringList{"Конец пакета не на последнем месте", "Ошибка при выполнении команды!"}));
    QVERIFY(!f.form->ExpectIdentReply);
}

void TestFrameCodec::innerMarkerCutShortWhenSplitAfterIt()
{
    MainFormFixture f;
    f.OpenQuietly();
    f.port->Receive(Hex("7E 01 04 FF 30 7E"));
    // The inner marker ends the frame: payload FF 30 minus the last byte.
    QCOMPARE(f.Log(), QStringList{"Получен неверный ответ от устройства"});
    QCOMPARE(f.form->RxBuffer->WritePos, quint16(0));
}

void TestFrameCodec::countZeroNotification()
{
    MainFormFixture f;
    f.OpenQuietly();
    f.port->Receive(Hex("7E 01"));
    f.form->BytesReceived = 5;
    f.form->TimerTicks = 2;
    f.form->ComPortTrigger(0);
    QCOMPARE(f.form->BytesReceived, quint16(0));
    QCOMPARE(f.form->TimerTicks, quint8(0));
    QCOMPARE(f.form->RxBuffer->Unread(), quint16(2));   // the partial frame is kept
    f.form->RxBuffer->Reset();
    f.form->ComPortTrigger(0);   // nothing unread: no start, buffer emptied
    QCOMPARE(f.form->RxBuffer->WritePos, quint16(0));
    QVERIFY(f.Log().isEmpty());
}

void TestFrameCodec::notificationWithoutBufferIsIgnored()
{
    MainFormFixture f;
    f.form->BytesReceived = 0;
    f.form->TimerTicks = 2;
    f.form->ComPortTrigger(3);
    QCOMPARE(f.form->TimerTicks, quint8(2));
    QVERIFY(f.Log().isEmpty());
}

void TestFrameCodec::fullBufferDropsPendingBytes()
{
    MainFormFixture f;
    f.OpenQuietly();
    // A start marker followed by more bytes than the buffer can hold.
    QByteArray stream(70000, char(0x41));
    stream[0] = char(0x7E);
    for (int offset = 0; offset < stream.size(); offset += 4096)
        f.port->Receive(stream.mid(offset, 4096));
    QVERIFY(f.Log().contains("Буфер приёма переполнен, отброшено 65535 байт"));
    QVERIFY(f.form->RxBuffer->WritePos <= 65535);
    // Whatever was dropped, a frame that comes afterwards is read.
    f.form->RxBuffer->Reset();
    f.ClearLog();
    f.ReceivePayload(Hex("FF 00"));
    QCOMPARE(f.Log(), QStringList{"Пустая команда"});
}

void TestFrameCodec::verboseReceiveDumps()
{
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.port->Receive(Hex("7E 01 03 FF 00 FD 7E"));
    const QStringList log = f.Log();
    const QStringList head = log.mid(0, 5);
    QCOMPARE(head, (QStringList{"Получены данные размером 7 байт", "Данные приняты, изменяем значение счетчика",
                                "Данные помещены в буфер", "----------- Input Command -----------", "  7E - 126 - ~"}));
    QVERIFY(log.contains("Начало пакета найдено на позиции 0. 0 байт от начала позиции"));
    QVERIFY(log.contains("Конец пакета найден на позиции 6. 6 байт от начала позиции"));
    QVERIFY(log.contains("Установлена новая длина промежуточного буфера, равная 2 байт"));
    const int copied = int(log.indexOf("--------Скопированные данные -----------"));
    QVERIFY(copied > 0);
    QCOMPARE(log.mid(copied + 1, 3), (QStringList{"  FF - 255 - я", "  00 - 0 - " + QString(QChar(0x2400)),
                                                  QString(63, '-')}));
    QCOMPARE(log.last(), QString("Пустая команда"));
}

void TestFrameCodec::byteLine()
{
    QCOMPARE(ByteLine(0x7E), QString("  7E - 126 - ~"));
    QCOMPARE(ByteLine(0x41), QString("  41 - 65 - A"));
    QCOMPARE(ByteLine(0xC0), QString("  C0 - 192 - А"));   // Windows-1251 upper half
    QCOMPARE(ByteLine(0x0A), QString("  0A - 10 - ") + QChar(0x240A));   // never a line break
}

QTEST_MAIN(TestFrameCodec)
#include "tst_frame_codec.moc"
