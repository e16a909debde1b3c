// The network port through a real serial server: ser2net bridges the
// emulated device's pseudo-terminal, over RFC 2217 and as raw TCP, and the
// device answers what the program asks.

#include "core/commands/commands.h"
#include "core/link/frame.h"
#include "emulator_process.h"
#include "platform/network_com_port.h"
#include "ser2net_server.h"

#include <QtTest>

namespace {

constexpr int kReplyWaitMs = 20000;

struct Events {
    int opens = 0;
    int closes = 0;
    QStringList failures;
    QByteArray received;
};

void Attach(TNetworkComPort& port, Events& events)
{
    port.OnPortOpen = [&events] { ++events.opens; };
    port.OnPortClose = [&events] { ++events.closes; };
    port.OnOpenFailed = [&events](const QString& reason) { events.failures.append(reason); };
    port.OnTrigger = [&port, &events](quint16 count) { events.received += port.Read(count); };
}

// The first whole frame in bytes (7E 01 len payload checksum 7E), or empty.
QByteArray FirstFrame(const QByteArray& bytes)
{
    const qsizetype start = bytes.indexOf(char(FrameMarker));
    if (start < 0 || bytes.size() < start + 3)
        return {};
    const qsizetype length = quint8(bytes.at(start + 2)) + 4;
    return bytes.size() >= start + length ? bytes.mid(start, length) : QByteArray();
}

} // namespace

class TestSer2NetPort : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void deviceAnswersThroughTheServer_data();
    void deviceAnswersThroughTheServer();
    void serverRefusesASecondClient();
};

void TestSer2NetPort::initTestCase()
{
    if (TSer2NetServer::Program().isEmpty())
        QSKIP("ser2net is not installed (the serial server these tests run the port through)");
}

void TestSer2NetPort::deviceAnswersThroughTheServer_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("RFC 2217") << true;
    QTest::newRow("raw TCP") << false;
}

// The open agrees with the server, the program's first command (the serial
// number's request) reaches the device, and its reply comes back whole.
void TestSer2NetPort::deviceAnswersThroughTheServer()
{
    QFETCH(bool, rfc2217);

    EmulatorProcess device;
    QVERIFY(device.start());
    TSer2NetServer server;
    const QString address = server.Start(device.linkPath(), rfc2217);
    QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));

    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(address);
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(events.opens == 1 || !events.failures.isEmpty(),
                              qPrintable(server.Output()), kReplyWaitMs);
    QVERIFY2(events.failures.isEmpty(), qPrintable(events.failures.join('\n') + '\n' + server.Output()));

    const quint8 request[] = {cmdGetSerial};
    port.PutBlock(BuildFrame(request, 1));
    QTRY_VERIFY2_WITH_TIMEOUT(!FirstFrame(events.received).isEmpty(),
                              qPrintable(events.received.toHex(' ') + '\n' + server.Output()), kReplyWaitMs);
    const QByteArray reply = FirstFrame(events.received);
    // 7E 01 len FF 03 <serial> checksum 7E: the serial number's reply.
    QVERIFY2(reply.size() > 6, reply.toHex(' ').constData());
    QCOMPARE(quint8(reply.at(3)), quint8(statusOk));
    QCOMPARE(quint8(reply.at(4)), quint8(cmdGetSerial));
    QCOMPARE(device.receivedFrames(), QList<QByteArray>({BuildFrame(request, 1)}));

    port.Close();
    QCOMPARE(events.closes, 1);
}

// The device taken by one client, ser2net turns the next away with its own
// words, and the port says so with the address.
void TestSer2NetPort::serverRefusesASecondClient()
{
    EmulatorProcess device;
    QVERIFY(device.start());
    TSer2NetServer first;
    const QString firstAddress = first.Start(device.linkPath(), true);
    QVERIFY2(!firstAddress.isEmpty(), qPrintable(first.ErrorString()));

    TNetworkComPort holder;
    Events holderEvents;
    Attach(holder, holderEvents);
    holder.SetDevicePath(firstAddress);
    QVERIFY2(holder.Open(), qPrintable(holder.LastError()));
    QTRY_VERIFY2_WITH_TIMEOUT(holderEvents.opens == 1 || !holderEvents.failures.isEmpty(),
                              qPrintable(first.Output()), kReplyWaitMs);
    QVERIFY2(holderEvents.failures.isEmpty(), qPrintable(holderEvents.failures.join('\n')));

    // Another program of this machine on the same server: ser2net refuses
    // it (the lock per address does not: this is another address's).
    TNetworkComPort second;
    Events secondEvents;
    Attach(second, secondEvents);
    const QString sameServer = QString(firstAddress).replace(QStringLiteral("127.0.0.1"), QStringLiteral("localhost"));
    second.SetDevicePath(sameServer);
    QVERIFY2(second.Open(), qPrintable(second.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(secondEvents.failures.size(), 1, kReplyWaitMs);
    QVERIFY2(secondEvents.failures.first().startsWith(QStringLiteral("the server at %1 closed the connection: ").arg(sameServer)),
             qPrintable(secondEvents.failures.first()));
    QVERIFY2(secondEvents.failures.first().contains(QStringLiteral("in use")), qPrintable(secondEvents.failures.first()));
    QCOMPARE(secondEvents.opens, 0);
    QVERIFY(holder.IsOpen());
    holder.Close();
}

QTEST_GUILESS_MAIN(TestSer2NetPort)
#include "tst_ser2net_port.moc"
