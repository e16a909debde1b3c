// Framing commands and cutting reply frames out of what the port delivers.

#include "device_fixture.h"

#include <QtTest>

class TestFrameCodec : public QObject {
    Q_OBJECT
private slots:
    void sendCommandFrames_data();
    void sendCommandFrames();
    void sendCommandArmsTheTimeOut();
    void sendWhilePortClosed();

    void frameScan_data();
    void frameScan();
    void identReplySplitAcrossNotifications();
    void identReplyEndOffPosition8StaysBuffered();
    void innerMarkerCutShortWhenSplitAfterIt();
    void countZeroNotification();
    void bytesThePortDidNotGiveReadAsZero();
    void notificationWithoutBufferIsIgnored();
    void fullBufferDropsPendingBytes();
};

namespace {
// The codes of the replies the core routed, in order (-1: an error reply).
struct RoutedReplies {
    explicit RoutedReplies(TDevice& device)
    {
        QObject::connect(&device, &TDevice::ReplyRouted, &device, [this](quint8 code) { codes.append(code); });
        QObject::connect(&device, &TDevice::ErrorReplyReceived, &device, [this](quint8) { codes.append(-1); });
    }
    QList<int> codes;
};
}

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
    DeviceFixture f;
    f.OpenQuietly();
    TDeviceTestAccess::SendCommand(*f.device, reinterpret_cast<const quint8*>(payload.constData()), quint16(payload.size()));
    QCOMPARE(f.port->writes, QList<QByteArray>{frame});
}

void TestFrameCodec::sendCommandArmsTheTimeOut()
{
    DeviceFixture f;
    f.OpenQuietly();
    TDeviceTestAccess::SetBytesReceived(*f.device, 9);
    TDeviceTestAccess::SetTimerTicks(*f.device, 200);   // a long quiet line before the command
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x03);
    QVERIFY(TDeviceTestAccess::TimerActive(*f.device));
    QCOMPARE(f.state().BytesReceived, quint16(0));
    // Each command gets three full ticks, however long the line was quiet.
    QCOMPARE(f.state().TimerTicks, quint8(0));
}

void TestFrameCodec::sendWhilePortClosed()
{
    DeviceFixture f;
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x03);
    QVERIFY(f.port->writes.isEmpty());
    QVERIFY(TDeviceTestAccess::TimerActive(*f.device));   // so the time-out reports the unsent command
    QCOMPARE(f.Status(), QString("Невозможно отправить данные т.к. порт закрыт"));
}

void TestFrameCodec::frameScan_data()
{
    QTest::addColumn<bool>("expectIdent");
    QTest::addColumn<QByteArray>("arrived");
    QTest::addColumn<QList<QByteArray>>("cut");    // the payloads cut out, in order
    QTest::addColumn<int>("unreadAfter");
    QTest::addColumn<bool>("expectIdentAfter");

    using Payloads = QList<QByteArray>;
    QTest::newRow("ident reply, end at position 8")
        << true << Hex("7E 01 05 FF 03 12 34 DE 7E") << Payloads{Hex("FF 30 12 34")} << 0 << false;
    QTest::newRow("ident rule: 7-byte reply is not accepted")
        << true << Hex("7E 01 03 00 02 00 7E") << Payloads{} << 7 << true;
    QTest::newRow("no marker empties the buffer") << false << Hex("41 42 43") << Payloads{} << 0 << false;
    QTest::newRow("noise before a frame")
        << false << Hex("41 7E 01 03 FF 00 FD 7E") << Payloads{Hex("FF 00")} << 0 << false;
    QTest::newRow("two replies in one read are handled in order")
        << false << (Hex("7E 01 03 FF 30 CD 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << Payloads{Hex("FF 30"), Hex("FF 00")} << 0 << false;
    QTest::newRow("marker in payload and checksum, then a second reply")
        << false << (Hex("7E 01 04 FF FA 7E 7E 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << Payloads{Hex("FF FA 7E"), Hex("FF 00")} << 0 << false;
    QTest::newRow("second reply still arriving stays unread")
        << false << (Hex("7E 01 03 FF 00 FD 7E") + Hex("7E 01 03")) << Payloads{Hex("FF 00")} << 3 << false;
    // A first frame whose checksum does not place its end: one frame from
    // the first start marker to the last end marker, as ever.
    QTest::newRow("bad checksum, then a good frame: one frame")
        << false << (Hex("7E 01 03 FF 30 00 7E") + Hex("7E 01 03 FF 00 FD 7E"))
        << Payloads{Hex("FF 30 00 7E 7E 01 03 FF 00")} << 0 << false;
    QTest::newRow("marker inside the payload, one notification")
        << false << Hex("7E 01 04 FF 30 7E B5 7E") << Payloads{Hex("FF 30 7E")} << 0 << false;
    QTest::newRow("7E 7E gives an empty payload") << false << Hex("7E 7E") << Payloads{QByteArray()} << 0 << false;
    QTest::newRow("bytes after the frame stay unread")
        << false << Hex("7E 01 03 FF 00 FD 7E 41 42") << Payloads{Hex("FF 00")} << 2 << false;
    QTest::newRow("start without end waits") << false << Hex("41 7E 01 03") << Payloads{} << 4 << false;
    QTest::newRow("ident rule judged off after position 8")
        << true << (Hex("7E 01 05 FF 30 12 34 DE 7E") + Hex("01 7E")) << Payloads{Hex("FF 30 12 34 DE 7E")} << 0
        << false;
}

void TestFrameCodec::frameScan()
{
    QFETCH(bool, expectIdent);
    QFETCH(QByteArray, arrived);
    QFETCH(QList<QByteArray>, cut);
    QFETCH(int, unreadAfter);
    QFETCH(bool, expectIdentAfter);

    DeviceFixture f;
    f.OpenQuietly();
    f.CollectCutFrames();
    // The identification handler is not under test here: an unknown code
    // leaves the identification values alone.
    TDeviceTestAccess::SetExpectIdentReply(*f.device, expectIdent);
    if (expectIdent && arrived.at(4) == 0x03)
        arrived[4] = char(0x30);
    f.port->Receive(arrived);
    QCOMPARE(f.cut, cut);
    QCOMPARE(int(TDeviceTestAccess::RxBuffer(*f.device)->Unread()), unreadAfter);
    if (unreadAfter == 0)
        QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->WritePos, quint16(0));
    QCOMPARE(f.state().ExpectIdentReply, expectIdentAfter);
    QCOMPARE(f.state().BytesReceived, quint16(arrived.size()));
}

void TestFrameCodec::identReplySplitAcrossNotifications()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    f.CollectCutFrames();
    TDeviceTestAccess::SetExpectIdentReply(*f.device, true);
    f.port->Receive(Hex("7E 01 05 FF 30 12"));
    QVERIFY(f.cut.isEmpty());   // the end is still to come
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(6));
    f.port->Receive(Hex("34 DE 7E"));
    QCOMPARE(f.cut, QList<QByteArray>{Hex("FF 30 12 34")});
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->WritePos, quint16(0));
    QVERIFY(!f.state().ExpectIdentReply);
}

void TestFrameCodec::identReplyEndOffPosition8StaysBuffered()
{
    // An error reply to the serial request (7 bytes) stays in the buffer; the
    // next bytes are scanned together with it.
    DeviceFixture f;
    f.OpenQuietly();
    f.CollectCutFrames();
    RoutedReplies routed(*f.device);
    TDeviceTestAccess::SetExpectIdentReply(*f.device, true);
    f.port->Receive(Hex("7E 01 03 00 02 00 7E"));
    f.port->Receive(Hex("41"));
    QVERIFY(f.cut.isEmpty());
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(8));
    QVERIFY(f.state().ExpectIdentReply);
    f.port->Receive(Hex("7E"));   // lands on scan position 8
    QCOMPARE(f.cut, QList<QByteArray>{Hex("00 02 00 7E")});
    QCOMPARE(routed.codes, QList<int>{-1});   // handled as an error reply
    QVERIFY(!f.state().ExpectIdentReply);
}

void TestFrameCodec::innerMarkerCutShortWhenSplitAfterIt()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.CollectCutFrames();
    RoutedReplies routed(*f.device);
    f.port->Receive(Hex("7E 01 04 FF 30 7E"));
    // The inner marker ends the frame: payload FF 30 minus the last byte.
    QCOMPARE(f.cut, QList<QByteArray>{Hex("FF")});
    QVERIFY(routed.codes.isEmpty());   // too short to be routed
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->WritePos, quint16(0));
}

void TestFrameCodec::countZeroNotification()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.port->Receive(Hex("7E 01"));
    TDeviceTestAccess::SetBytesReceived(*f.device, 5);
    TDeviceTestAccess::SetTimerTicks(*f.device, 2);
    f.port->OnTrigger(0);   // a data notification, as the port gives it
    QCOMPARE(f.state().BytesReceived, quint16(0));
    QCOMPARE(f.state().TimerTicks, quint8(2));   // bytes do not hold the reply time-out back
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(2));   // the partial frame is kept
    QVERIFY(f.Log().isEmpty());
}

// A notification may count bytes the port no longer holds (a read
// elsewhere took them): they go into the buffer as 0, and nothing is read
// beyond what the port gave.
void TestFrameCodec::bytesThePortDidNotGiveReadAsZero()
{
    DeviceFixture f;
    f.OpenQuietly();
    const auto deliver = f.port->OnTrigger;
    f.port->OnTrigger = [&](quint16 count) { deliver(count + 1000); };
    f.port->Receive(Hex("7E 01 02"));
    const TComBuffer& buffer = *TDeviceTestAccess::RxBuffer(*f.device);
    QCOMPARE(buffer.Unread(), quint16(1003));
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(buffer.Bytes.data()), 1003),
             Hex("7E 01 02") + QByteArray(1000, '\0'));
}

void TestFrameCodec::notificationWithoutBufferIsIgnored()
{
    DeviceFixture f;
    TDeviceTestAccess::SetBytesReceived(*f.device, 0);
    TDeviceTestAccess::SetTimerTicks(*f.device, 2);
    f.port->OnTrigger(3);   // a data notification, as the port gives it
    QCOMPARE(f.state().TimerTicks, quint8(2));
    QVERIFY(f.Log().isEmpty());
}

void TestFrameCodec::fullBufferDropsPendingBytes()
{
    DeviceFixture f;
    f.OpenQuietly();
    // A start marker followed by as many bytes as the buffer holds...
    QByteArray stream(65535, char(0x41));
    stream[0] = char(0x7E);
    for (int offset = 0; offset < stream.size(); offset += 4096)
        f.port->Receive(stream.mid(offset, 4096));
    QVERIFY(f.Log().isEmpty());
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(65535));
    f.CollectCutFrames();
    // ...then a whole frame: its start marker is the byte that does not fit.
    // The pending bytes are dropped and the frame is read from there.
    f.ReceivePayload(Hex("FF 00"));
    QCOMPARE(f.cut, QList<QByteArray>{Hex("FF 00")});
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(0));

    // The same when the buffer fills in the middle of one notification: its
    // first byte is the last that fits, the frame after it is read whole.
    f.cut.clear();
    f.port->Receive(stream.left(65534));
    f.port->Receive(QByteArray(1, char(0x41)) + Frame(Hex("FF 00")));
    QCOMPARE(f.cut, QList<QByteArray>{Hex("FF 00")});
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(0));
}

QTEST_MAIN(TestFrameCodec)
#include "tst_frame_codec.moc"
