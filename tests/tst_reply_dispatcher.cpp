// Routing replies by status and code.

#include "device_fixture.h"

#include <QSignalSpy>
#include <QtTest>

// Feeds hand-built payloads straight into a device's reply routing and checks which of two signals
// answers, ReplyRouted or ErrorReplyReceived, and what the device sends in return. Each table row
// pairs a payload with the code expected from either signal, where -1 means that signal must stay
// silent. A separate case checks the bytes written to the port for a simple command.
class TestReplyDispatcher : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void sendSimpleCommand();
};

void TestReplyDispatcher::replies_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<int>("routed");      // the code it was routed by; -1: not routed
    QTest::addColumn<int>("errorCode");   // the error reply's code; -1: no error reply
    QTest::addColumn<QList<QByteArray>>("sent");

    const QList<QByteArray> nothing;
    QTest::newRow("empty command") << false << Hex("FF 00") << 0x00 << -1 << nothing;
    // A status without a code behind it, like no bytes at all in the next row, must raise neither
    // signal.
    QTest::newRow("one byte") << false << Hex("FF") << -1 << -1 << nothing;
    QTest::newRow("empty payload") << false << QByteArray() << -1 << -1 << nothing;
    QTest::newRow("error busy, verbose") << true << Hex("00 02") << -1 << 2 << nothing;
    QTest::newRow("error checksum, verbose") << true << Hex("00 01") << -1 << 1 << nothing;
    QTest::newRow("error unknown, verbose") << true << Hex("00 03") << -1 << 3 << nothing;
    QTest::newRow("error unexpected, verbose") << true << Hex("00 04") << -1 << 4 << nothing;
    QTest::newRow("error 7, verbose") << true << Hex("00 07") << -1 << 7 << nothing;
    QTest::newRow("error, quiet") << false << Hex("00 02") << -1 << 2 << nothing;
    QTest::newRow("error reply is not routed by its code") << false << Hex("00 04 09") << -1 << 4 << nothing;
    // Status 5A is neither the 00 of the error rows nor the FF of the ordinary ones, yet code 04
    // is routed and answered with 05. After status 00, in the row before, the same 04 is only an
    // error code.
    QTest::newRow("unknown status still routed")
        << true << Hex("5A 04 09") << 0x04 << -1 << QList<QByteArray>{Hex("05")};
    QTest::newRow("reset-all reply takes the unknown branch") << false << Hex("FF 01") << 0x01 << -1 << nothing;
    QTest::newRow("unknown code 0x30") << false << Hex("FF 30 41") << 0x30 << -1 << nothing;
}

void TestReplyDispatcher::replies()
{
    QFETCH(bool, verbose);
    QFETCH(QByteArray, payload);
    QFETCH(int, routed);
    QFETCH(int, errorCode);
    QFETCH(QList<QByteArray>, sent);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->SetVerboseLog(verbose);
    QSignalSpy routedSpy(f.device.get(), &TDevice::ReplyRouted);
    QSignalSpy errorSpy(f.device.get(), &TDevice::ErrorReplyReceived);
    TDeviceTestAccess::Route(*f.device, TReply(reinterpret_cast<const quint8*>(payload.constData()), size_t(payload.size())));
    // The count is compared first because a failed QCOMPARE leaves the function, so at(0) is not
    // reached on an empty spy.
    QCOMPARE(routedSpy.count(), routed < 0 ? 0 : 1);
    if (routed >= 0)
        QCOMPARE(routedSpy.at(0).at(0).value<quint8>(), quint8(routed));
    QCOMPARE(errorSpy.count(), errorCode < 0 ? 0 : 1);
    if (errorCode >= 0)
        QCOMPARE(errorSpy.at(0).at(0).value<quint8>(), quint8(errorCode));
    QCOMPARE(f.TakeSentPayloads(), sent);
}

void TestReplyDispatcher::sendSimpleCommand()
{
    DeviceFixture f;
    f.OpenQuietly();
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x0A);
    // Compares the port's raw writes, not the payloads, so the bytes around command 0A count too,
    // and so would a second write.
    QCOMPARE(f.port->writes, QList<QByteArray>{Hex("7E 01 02 0A 09 7E")});
}

QTEST_MAIN(TestReplyDispatcher)
#include "tst_reply_dispatcher.moc"
