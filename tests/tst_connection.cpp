// Refresh, the reply time-out and the device search, over a fake port with
// the timer ticked by hand.

#include "device_fixture.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
const QByteArray SerialRequest = Hex("7E 01 02 03 00 7E");

void Tick(DeviceFixture& f, int times = 1)
{
    for (int i = 0; i < times; ++i)
        f.ticks->Tick();
}
}

class TestConnection : public QObject {
    Q_OBJECT
private slots:
    void refreshOpensAndAsks_data();
    void refreshOpensAndAsks();
    void refreshReopensAnOpenPort();
    void autoSearchFindsDeviceOnCom3();
    void autoSearchWithoutDevice();
    void skippingSearchPassesOverUnopenablePorts();
    void searchInAnotherOrder();
    void aPortThatOpensLaterIsWaitedFor();
    void aSkippingSearchMovesOnWhenAPortFailsLater();
    void aNewOperationDropsTheWaitForAnOpen();
    void fixedPortWaitsOnce();
    void choosingFixedPortStopsRunningSearch();
    void garbageDoesNotStallTheSearch();
    void commandAfterQuietMinuteGetsThreeTicks();
    void lateReplyOnFixedPortIsStillHandled();
    void replyAwaitedFromTheCommandToWhatEndsTheWait();
    void defaultComMapping();
};

void TestConnection::refreshOpensAndAsks_data()
{
    QTest::addColumn<int>("selected");
    QTest::addColumn<int>("opened");
    QTest::newRow("auto starts at COM1") << 0 << 1;
    QTest::newRow("fixed COM1") << 1 << 1;
    QTest::newRow("fixed COM5") << 5 << 5;
}

void TestConnection::refreshOpensAndAsks()
{
    QFETCH(int, selected);
    QFETCH(int, opened);
    DeviceFixture f;
    f.status = "old text";
    f.device->SelectPort(quint8(selected));
    f.device->Refresh();
    QCOMPARE(f.port->opened, QList<int>{opened});
    QCOMPARE(f.port->writes, QList<QByteArray>{SerialRequest});
    QVERIFY(f.state().ExpectIdentReply);
    QVERIFY(TDeviceTestAccess::RxBuffer(*f.device));
    QCOMPARE(f.Status(), QString());
}

void TestConnection::refreshReopensAnOpenPort()
{
    DeviceFixture f;
    f.device->SelectPort(4);
    f.device->Refresh();
    f.port->Receive(Hex("7E 01"));   // something half-received
    const TComBuffer* first = TDeviceTestAccess::RxBuffer(*f.device);
    f.device->Refresh();
    QCOMPARE(f.port->opened, (QList<int>{4, 4}));
    QVERIFY(TDeviceTestAccess::RxBuffer(*f.device) != first || TDeviceTestAccess::RxBuffer(*f.device)->Unread() == 0);
    QCOMPARE(TDeviceTestAccess::RxBuffer(*f.device)->Unread(), quint16(0));
    QCOMPARE(f.port->writes.last(), SerialRequest);
}

void TestConnection::autoSearchFindsDeviceOnCom3()
{
    DeviceFixture f;
    QSignalSpy timedOut(f.device.get(), &TDevice::ReplyTimedOut);
    QSignalSpy openFailed(f.device.get(), &TDevice::PortOpenFailed);
    f.port->missingPorts = {2};
    f.device->Refresh();
    Tick(f, 2);
    QCOMPARE(f.port->opened, QList<int>{1});   // two ticks are not yet a time-out
    QCOMPARE(timedOut.count(), 0);
    Tick(f);
    QCOMPARE(timedOut.count(), 1);
    QCOMPARE(timedOut.at(0).at(0).toBool(), true);   // the search goes on
    QCOMPARE(openFailed.count(), 1);
    QCOMPARE(openFailed.at(0).at(0).toInt(), 2);
    QCOMPARE(f.Status(), QString("Невозможно отправить данные т.к. порт закрыт"));
    QCOMPARE(f.port->writes.size(), 1);   // COM2: the send fails
    Tick(f, 3);
    QCOMPARE(f.port->opened, (QList<int>{1, 3}));
    QCOMPARE(f.port->writes, (QList<QByteArray>{SerialRequest, SerialRequest}));
    QVERIFY(f.state().ExpectIdentReply);   // kept across the ports
    f.port->Receive(Hex("7E 01 05 FF 03 12 34 DE 7E"));
    QCOMPARE(f.state().SerialNumber, 1234);
    // The search has ended on COM3; identification goes on there.
    QCOMPARE(f.port->writes.last(), Hex("7E 01 02 04 07 7E"));
    QCOMPARE(f.port->opened, (QList<int>{1, 3}));
}

// quillon-cli's search passes over ports that cannot be opened without
// waiting for their time-outs, and ends at once when none is left.
void TestConnection::skippingSearchPassesOverUnopenablePorts()
{
    DeviceFixture f;
    f.device->SkipUnopenablePorts(true);
    f.port->missingPorts = {1, 2, 4};
    f.device->Refresh();
    QCOMPARE(f.port->opened, QList<int>{3});   // at once, no tick given
    QCOMPARE(f.port->writes, QList<QByteArray>{SerialRequest});
    QVERIFY(f.state().ExpectIdentReply);
    Tick(f, 3);   // COM3 is silent: COM4 is passed over, COM5 tried
    QCOMPARE(f.port->opened, (QList<int>{3, 5}));
    QCOMPARE(f.port->writes.size(), 2);

    DeviceFixture none;
    none.device->SkipUnopenablePorts(true);
    none.port->missingPorts = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QList<bool> timeOuts;
    QObject::connect(none.device.get(), &TDevice::ReplyTimedOut, [&](bool goesOn) { timeOuts.append(goesOn); });
    none.device->Refresh();
    QCOMPARE(timeOuts, QList<bool>{false});   // the search has ended, without a tick
    QVERIFY(none.port->writes.isEmpty());
    QVERIFY(!none.device->RunningOperation());
    QCOMPARE(none.Status(), QString("Нет ответа от устройства"));
}

// A port reached over the network opens from the event loop: nothing is
// asked, and no reply time-out runs, until the open has settled. A failed
// open is reported with its reason and the port gets its turn as a missing
// one does.
void TestConnection::aPortThatOpensLaterIsWaitedFor()
{
    DeviceFixture f;
    f.device->SelectPort(4);
    f.port->slowPorts = {4};
    f.device->Refresh();
    QVERIFY(f.port->IsOpening());
    Tick(f, 5);   // the network's time is not the device's
    QVERIFY(f.port->writes.isEmpty());
    QVERIFY(f.device->RunningOperation());
    f.port->SettleOpen(true);
    QCOMPARE(f.port->opened, QList<int>{4});
    QCOMPARE(f.port->writes, QList<QByteArray>{SerialRequest});
    QVERIFY(f.device->ReplyAwaited());

    DeviceFixture failing;
    QSignalSpy openFailed(failing.device.get(), &TDevice::PortOpenFailed);
    QList<bool> timeOuts;
    QObject::connect(failing.device.get(), &TDevice::ReplyTimedOut, [&](bool goesOn) { timeOuts.append(goesOn); });
    failing.device->SelectPort(4);
    failing.port->slowPorts = {4};
    failing.device->Refresh();
    failing.port->SettleOpen(false, QStringLiteral("nothing listens at tcp://127.0.0.1:9"));
    QCOMPARE(openFailed.count(), 1);
    QCOMPARE(openFailed.at(0).at(0).toInt(), 4);
    QCOMPARE(openFailed.at(0).at(1).toString(), QStringLiteral("nothing listens at tcp://127.0.0.1:9"));
    QCOMPARE(failing.Status(), QString("Невозможно отправить данные т.к. порт закрыт"));
    Tick(failing, 3);
    QCOMPARE(timeOuts, QList<bool>{false});
    QVERIFY(!failing.device->RunningOperation());
}

// quillon-cli's search passes over a network port whose open failed, as over
// a missing one, once the failure is known; one that opens is asked.
void TestConnection::aSkippingSearchMovesOnWhenAPortFailsLater()
{
    DeviceFixture f;
    f.device->SkipUnopenablePorts(true);
    f.device->SetSearchOrder({2, 5, 7});
    f.port->slowPorts = {2, 5};
    f.device->Refresh();
    QVERIFY(f.port->writes.isEmpty());
    f.port->SettleOpen(false, QStringLiteral("refused"));
    QVERIFY(f.port->IsOpening());   // COM5, at once
    QVERIFY(f.port->writes.isEmpty());
    f.port->SettleOpen(true);
    QCOMPARE(f.port->opened, QList<int>{5});
    QCOMPARE(f.port->writes, QList<QByteArray>{SerialRequest});
    Tick(f, 3);   // COM5 is silent: COM7 opens at once and is asked
    QCOMPARE(f.port->opened, (QList<int>{5, 7}));
    QCOMPARE(f.port->writes.size(), 2);

    DeviceFixture none;
    none.device->SkipUnopenablePorts(true);
    none.device->SetSearchOrder({2, 5});
    none.port->slowPorts = {2, 5};
    none.device->Refresh();
    none.port->SettleOpen(false, QStringLiteral("refused"));
    QVERIFY(none.device->RunningOperation());
    none.port->SettleOpen(false, QStringLiteral("refused"));
    QVERIFY(!none.device->RunningOperation());
    QVERIFY(none.port->writes.isEmpty());
    QCOMPARE(none.Status(), QString("Нет ответа от устройства"));
}

// What waited for an open belongs to the operation that started it: an
// operation started meanwhile (or the front end leaving) drops it, and the
// open that settles later asks nothing.
void TestConnection::aNewOperationDropsTheWaitForAnOpen()
{
    DeviceFixture f;
    f.device->SelectPort(3);
    f.port->slowPorts = {3};
    f.device->Refresh();
    f.device->RequestAddSettings();   // sent nowhere: the port is not open yet
    f.port->writes.clear();
    f.port->SettleOpen(true);
    QVERIFY(f.port->IsOpen());
    QVERIFY(f.port->writes.isEmpty());

    DeviceFixture leaving;
    leaving.device->SelectPort(3);
    leaving.port->slowPorts = {3};
    leaving.device->Refresh();
    leaving.device->ClosePort();
    QVERIFY(!leaving.port->IsOpening());
    leaving.port->SettleOpen(true);   // given up: nothing settles
    QVERIFY(!leaving.port->IsOpen());
    QVERIFY(leaving.port->writes.isEmpty());
}

// A search in another order (quillon-cli: USB adapters first) tries the
// ports in that order and ends after the last of them.
void TestConnection::searchInAnotherOrder()
{
    DeviceFixture f;
    f.device->SetSearchOrder({4, 1, 2});
    f.device->Refresh();
    Tick(f, 3);
    Tick(f, 3);
    QList<bool> timeOuts;
    QObject::connect(f.device.get(), &TDevice::ReplyTimedOut, [&](bool goesOn) { timeOuts.append(goesOn); });
    Tick(f, 3);
    QCOMPARE(f.port->opened, (QList<int>{4, 1, 2}));
    QCOMPARE(timeOuts, QList<bool>{false});   // COM2 was the last: the search has ended
    QCOMPARE(f.port->writes.size(), 3);
}

void TestConnection::autoSearchWithoutDevice()
{
    DeviceFixture f;
    QSignalSpy timedOut(f.device.get(), &TDevice::ReplyTimedOut);
    f.device->Refresh();
    Tick(f, 30);
    QCOMPARE(f.port->opened, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(f.port->writes.size(), 10);
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    QCOMPARE(f.Status(), QString("Нет ответа от устройства"));
    QCOMPARE(timedOut.count(), 10);
    QCOMPARE(timedOut.last().at(0).toBool(), false);   // COM10 was the last port
    QVERIFY(f.port->IsOpen());   // COM10 stays open
}

void TestConnection::fixedPortWaitsOnce()
{
    DeviceFixture f;
    f.device->SelectPort(5);
    f.device->Refresh();
    Tick(f, 3);
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    QCOMPARE(f.port->opened, QList<int>{5});
    QCOMPARE(f.port->writes.size(), 1);
}

void TestConnection::choosingFixedPortStopsRunningSearch()
{
    DeviceFixture f;
    f.device->Refresh();
    Tick(f, 3);   // now on COM2
    f.device->SelectPort(7);   // the operator chooses "7" in the Port menu
    QCOMPARE(f.state().SelectedPort, quint8(7));
    Tick(f, 3);
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    QCOMPARE(f.port->opened, (QList<int>{1, 2}));
}

void TestConnection::garbageDoesNotStallTheSearch()
{
    // Bytes that hold no reply (a port that answers with one stray byte, a
    // noisy line) do not hold the time-out back: the search goes on.
    DeviceFixture f;
    f.device->Refresh();
    Tick(f, 3);   // COM2
    f.port->Receive(Hex("41"));
    Tick(f, 1);
    f.port->Receive(Hex("7E 42"));   // even a start marker with no end
    Tick(f, 2);
    QCOMPARE(f.port->opened, (QList<int>{1, 2, 3}));
    QCOMPARE(f.TakeSentPayloads().last(), Hex("03"));
}

void TestConnection::commandAfterQuietMinuteGetsThreeTicks()
{
    DeviceFixture f;
    QSignalSpy timedOut(f.device.get(), &TDevice::ReplyTimedOut);
    f.device->Refresh();
    f.port->Receive(Hex("7E 01 05 FF 30 12 34 DE 7E"));   // a reply, then a quiet minute
    Tick(f, 60);
    TDeviceTestAccess::SendSimpleCommand(*f.device, 0x04);
    Tick(f, 2);
    QCOMPARE(timedOut.count(), 0);
    QCOMPARE(f.port->opened, QList<int>{1});
    Tick(f);
    QCOMPARE(timedOut.count(), 1);
}

void TestConnection::lateReplyOnFixedPortIsStillHandled()
{
    DeviceFixture f;
    f.device->SelectPort(1);
    f.device->Refresh();
    Tick(f, 3);
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    QCOMPARE(f.state().SerialNumber, 42);
    QVERIFY(TDeviceTestAccess::TimerActive(*f.device));   // the next request armed it again
}

// Front ends pace their drawing by it: true from a command sent until a
// whole frame, the reply time-out or the port's closing.
void TestConnection::replyAwaitedFromTheCommandToWhatEndsTheWait()
{
    DeviceFixture f;
    QVERIFY(!f.device->ReplyAwaited());
    f.device->SelectPort(1);
    f.device->Refresh();
    QVERIFY(f.device->ReplyAwaited());
    f.port->Receive(Hex("7E 01 05 FF"));   // half a frame
    QVERIFY(f.device->ReplyAwaited());
    f.port->Receive(Hex("03 00 42 B7 7E"));   // the serial reply; the firmware is asked for
    QVERIFY(f.device->ReplyAwaited());
    QCOMPARE(f.port->writes.size(), 2);
    f.ReceivePayload(Hex("FF 04 FF"));
    f.ReceivePayload(Hex("FF 05 24"));   // the channels are asked for next
    QVERIFY(f.device->ReplyAwaited());
    f.ReceivePayload(Hex("FF 77"));   // a reply that asks for nothing more
    QVERIFY(!f.device->ReplyAwaited());

    TDeviceTestAccess::SendSimpleCommand(*f.device, cmdGetSerial);
    QVERIFY(f.device->ReplyAwaited());
    Tick(f, 3);   // the time-out on a fixed port
    QVERIFY(!f.device->ReplyAwaited());

    TDeviceTestAccess::SendSimpleCommand(*f.device, cmdGetSerial);
    f.device->ClosePort();
    QVERIFY(!f.device->ReplyAwaited());
    TDeviceTestAccess::SendSimpleCommand(*f.device, cmdGetSerial);   // nothing goes out on a closed port
    QVERIFY(!f.device->ReplyAwaited());
}

void TestConnection::defaultComMapping()
{
    for (int n = 1; n <= 10; ++n)
        qunsetenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData());
    QCOMPARE(ComPortPath(1), QString("/dev/ttyUSB0"));
    QCOMPARE(ComPortPath(4), QString("/dev/ttyUSB3"));
    QCOMPARE(ComPortPath(5), QString("/dev/ttyACM0"));
    QCOMPARE(ComPortPath(8), QString("/dev/ttyACM3"));
    QCOMPARE(ComPortPath(9), QString("/dev/ttyS0"));
    QCOMPARE(ComPortPath(10), QString("/dev/ttyS1"));
    qputenv("QUILLON_COM2", "/tmp/some-pty");
    QCOMPARE(ComPortPath(2), QString("/tmp/some-pty"));
    qputenv("QUILLON_COM3", "");
    QCOMPARE(ComPortPath(3), QString());   // set but empty: COM3 does not exist
    qunsetenv("QUILLON_COM2");
    qunsetenv("QUILLON_COM3");
}

QTEST_MAIN(TestConnection)
#include "tst_connection.moc"
