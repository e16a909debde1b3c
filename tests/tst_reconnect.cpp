// A port lost under the program: told apart from the closes the program
// makes itself, its device file watched, and the device identified again
// when the file is back.

#include "device_fixture.h"

#include "core/reconnect/reconnect_watch.h"

#include <QSignalSpy>
#include <QtTest>

namespace {
// What stands at the watched path, as the test says.
struct PathBench {
    QString present;   // the identity at the path; empty: nothing there
    QStringList log;
    TReporter report;
    FakeTickSource* ticks = new FakeTickSource();
    TReconnectWatch watch{report, std::unique_ptr<TTickSource>(ticks), [this](const QString&) { return present; }};
    int backs = 0;

    PathBench()
    {
        report.DebugLine = [this](const QString& line) { log.append(line); };
        watch.PathBack = [this] { ++backs; };
        watch.SetEnabled(true);
    }
};

// A device core whose lost-port watch sees what the test says is at the path.
struct ReconnectBench : DeviceFixture {
    QString present;
    TReconnectWatch& watch;

    ReconnectBench() : watch(TDeviceTestAccess::Reconnect(*device))
    {
        watch.SetPathIdentity([this](const QString&) { return present; });
        device->SetAutoReconnect(true);
    }
    void WatchTick() { watch.Source().OnTick(); }
};
}

class TestReconnect : public QObject {
    Q_OBJECT
private slots:
    void watchSaysWhenAFileIsBack_data();
    void watchSaysWhenAFileIsBack();
    void watchOffOrStoppedSaysNothing();
    void onlyACloseTheProgramDidNotMakeIsALoss_data();
    void onlyACloseTheProgramDidNotMakeIsALoss();
    void portBackIsOpenedAndIdentified();
    void deviceEventLooksAtOnce();
    void portThatCannotBeOpenedYetIsTriedAgain();
    void lostNetworkPortIsTriedAtEachTick();
    void reconnectOffLeavesThePortClosed();
    void lostPortEndsTheSearch_data();
    void lostPortEndsTheSearch();
};

void TestReconnect::watchSaysWhenAFileIsBack_data()
{
    QTest::addColumn<QString>("atLoss");        // what stood at the path when the port was lost
    QTest::addColumn<QStringList>("atTicks");   // what stands there at each tick
    QTest::addColumn<int>("backAtTick");        // the first tick that says it is back; -1 none
    QTest::newRow("unplugged, then plugged back") << "" << QStringList{"", "", "dev:7"} << 2;
    QTest::newRow("still unplugged") << "" << QStringList{"", "", ""} << -1;
    QTest::newRow("the file never went away") << "dev:7" << QStringList{"dev:7", "dev:7"} << -1;
    QTest::newRow("gone, then the same name and number again") << "dev:7" << QStringList{"", "dev:7"} << 1;
    QTest::newRow("another file put in its place") << "dev:7" << QStringList{"dev:8"} << 0;
}

void TestReconnect::watchSaysWhenAFileIsBack()
{
    QFETCH(QString, atLoss);
    QFETCH(QStringList, atTicks);
    QFETCH(int, backAtTick);
    PathBench bench;
    bench.present = atLoss;
    bench.watch.PortLost(4, "/dev/ttyUSB3");
    QVERIFY(bench.watch.Watching());
    QVERIFY(bench.ticks->IsActive());
    QCOMPARE(bench.log, QStringList{"Ожидаем возвращения порта COM4 (/dev/ttyUSB3)"});
    int firstBack = -1;
    for (int tick = 0; tick < atTicks.size(); ++tick) {
        bench.present = atTicks.at(tick);
        bench.ticks->Tick();
        if (bench.backs > 0 && firstBack < 0)
            firstBack = tick;
    }
    QCOMPARE(firstBack, backAtTick);
    // Until the owner opens a port, a file that is back is said again at
    // each tick (it may not be openable yet).
    QCOMPARE(bench.backs, backAtTick < 0 ? 0 : int(atTicks.size()) - backAtTick);
}

void TestReconnect::watchOffOrStoppedSaysNothing()
{
    PathBench bench;
    bench.watch.SetEnabled(false);
    bench.watch.PortLost(1, "/dev/ttyUSB0");
    QVERIFY(!bench.watch.Watching());
    QVERIFY(!bench.ticks->IsActive());

    bench.watch.SetEnabled(true);
    bench.watch.PortLost(1, "/dev/ttyUSB0");
    bench.watch.SetEnabled(false);   // the operator turns it off meanwhile
    QVERIFY(!bench.watch.Watching());
    bench.watch.SetEnabled(true);
    bench.watch.PortLost(1, "/dev/ttyUSB0");
    bench.watch.Stop();               // the program opened a port
    QVERIFY(!bench.ticks->IsActive());
    bench.present = "dev:1";
    bench.ticks->Tick();
    QCOMPARE(bench.backs, 0);
}

void TestReconnect::onlyACloseTheProgramDidNotMakeIsALoss_data()
{
    QTest::addColumn<QString>("close");
    QTest::addColumn<bool>("lost");
    QTest::newRow("the line goes away") << "line" << true;
    QTest::newRow("Refresh reopens the port") << "refresh" << false;
    QTest::newRow("the search moves on") << "search" << false;
    QTest::newRow("the front end lets the port go") << "release" << false;
    QTest::newRow("the window closes") << "closing" << false;
}

void TestReconnect::onlyACloseTheProgramDidNotMakeIsALoss()
{
    QFETCH(QString, close);
    QFETCH(bool, lost);
    ReconnectBench f;
    QSignalSpy losses(f.device.get(), &TDevice::PortLost);
    f.device->Refresh();   // Auto: COM1
    QVERIFY(f.port->IsOpen());
    if (close == "line")
        f.port->Close();   // as the port layer closes it on a hang-up or a resource error
    else if (close == "refresh")
        f.device->Refresh();
    else if (close == "search")
        f.ticks->TimeOut();
    else if (close == "release")
        f.device->ClosePort();
    else
        f.device->FormCloseQuery();
    QCOMPARE(losses.size(), lost ? 1 : 0);
    QCOMPARE(f.device->AwaitingPort(), lost);
    if (lost) {
        QCOMPARE(losses.first().at(0).value<quint8>(), quint8(1));
        QCOMPARE(losses.first().at(1).toString(), ComPortPath(1));
        QVERIFY(f.Log().contains(QString("Связь с устройством потеряна: порт COM1 (%1) закрыт").arg(ComPortPath(1))));
    }
}

void TestReconnect::portBackIsOpenedAndIdentified()
{
    ReconnectBench f;
    TDeviceTestAccess::OpenPort(*f.device, 3);
    f.TakeSentPayloads();
    QSignalSpy backs(f.device.get(), &TDevice::PortBack);
    f.port->Close();
    QVERIFY(f.device->AwaitingPort());
    f.WatchTick();   // still unplugged
    QVERIFY(!f.port->IsOpen());
    f.present = "dev:1";
    f.WatchTick();
    QVERIFY(f.port->IsOpen());
    QCOMPARE(f.port->opened.last(), 3);   // the port it was lost on, not where a search starts
    QCOMPARE(backs.size(), 1);
    QCOMPARE(backs.first().at(0).value<quint8>(), quint8(3));
    QVERIFY(!f.device->AwaitingPort());
    // Identified anew, as a Refresh does it; nothing of an earlier operation
    // (an upload the loss cut) goes on.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("03")});
    QCOMPARE(f.device->RunningOperation(), std::optional<TOperation>(TOperation::Refresh));
    QVERIFY(f.state().ExpectIdentReply);
}

// The system's word that a terminal device came is acted on at once,
// without waiting for the next one-second look.
void TestReconnect::deviceEventLooksAtOnce()
{
    ReconnectBench f;
    auto events = std::make_unique<TTtyEvents>();
    TTtyEvents* said = events.get();
    TDeviceTestAccess::SetTtyEvents(*f.device, std::move(events));
    TDeviceTestAccess::OpenPort(*f.device, 3);
    f.port->Close();
    said->Changed();   // something else came: the port's file is not back
    QVERIFY(!f.port->IsOpen());
    f.present = "dev:1";
    said->Changed();
    QVERIFY(f.port->IsOpen());
    QVERIFY(!f.device->AwaitingPort());
    said->Changed();   // nothing awaited: nothing happens
    QCOMPARE(f.port->opened, (QList<int>{3, 3}));
}

void TestReconnect::portThatCannotBeOpenedYetIsTriedAgain()
{
    ReconnectBench f;
    TDeviceTestAccess::OpenPort(*f.device, 2);
    f.port->Close();
    f.present = "dev:1";
    f.port->missingPorts = {2};   // its permissions not set yet
    f.WatchTick();
    QVERIFY(!f.port->IsOpen());
    QVERIFY(f.device->AwaitingPort());
    f.port->missingPorts.clear();
    f.WatchTick();
    QVERIFY(f.port->IsOpen());
    QVERIFY(!f.device->AwaitingPort());
}

// A serial server cannot be looked at without connecting: each tick tries,
// one connection at a time, until one opens; then the device is identified.
void TestReconnect::lostNetworkPortIsTriedAtEachTick()
{
    ReconnectBench f;
    f.device->SelectDevicePath(QStringLiteral("rfc2217://127.0.0.1:4000"));
    f.port->slowPorts = {1};
    TDeviceTestAccess::OpenPort(*f.device, 1);
    f.port->SettleOpen(true);
    f.TakeSentPayloads();
    QSignalSpy backs(f.device.get(), &TDevice::PortBack);
    f.port->Close();   // the server closed the connection
    QVERIFY(f.device->AwaitingPort());
    f.WatchTick();
    QVERIFY(f.port->IsOpening());
    f.WatchTick();   // still connecting: no second connection
    QVERIFY(f.port->IsOpening());
    f.port->SettleOpen(false, QStringLiteral("refused"));
    QVERIFY(f.device->AwaitingPort());
    QVERIFY(f.TakeSentPayloads().isEmpty());
    f.WatchTick();
    f.port->SettleOpen(true);
    QVERIFY(!f.device->AwaitingPort());
    QCOMPARE(backs.size(), 1);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("03")});
    QCOMPARE(f.device->RunningOperation(), std::optional<TOperation>(TOperation::Refresh));
}

void TestReconnect::reconnectOffLeavesThePortClosed()
{
    ReconnectBench f;
    f.device->SetAutoReconnect(false);
    QSignalSpy losses(f.device.get(), &TDevice::PortLost);
    TDeviceTestAccess::OpenPort(*f.device, 1);
    f.TakeSentPayloads();
    f.port->Close();
    QCOMPARE(losses.size(), 1);   // told all the same
    QVERIFY(!f.device->AwaitingPort());
    f.present = "dev:1";
    f.WatchTick();
    QVERIFY(!f.port->IsOpen());
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

void TestReconnect::lostPortEndsTheSearch_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("reconnect on") << true;
    QTest::newRow("reconnect off") << false;
}

// In Auto mode a port lost mid-search ends the search: the lost port is
// waited for (or left to the operator), never looked for elsewhere at the
// same time. A command sent meanwhile goes nowhere and starts no search;
// the operator's Refresh searches as ever.
void TestReconnect::lostPortEndsTheSearch()
{
    QFETCH(bool, reconnect);
    ReconnectBench f;
    f.device->SetAutoReconnect(reconnect);
    QList<std::pair<TOperation, TOutcome>> ended;
    QObject::connect(f.device.get(), &TDevice::OperationEnded,
                     [&](const TOperationResult& result) { ended.append({result.Operation, result.Outcome}); });
    QList<quint8> tried;
    QObject::connect(f.device.get(), &TDevice::SearchTrying,
                     [&](quint8 comNumber, int attempt, int attempts) {
                         tried.append(comNumber);
                         QCOMPARE(attempt, int(comNumber));
                         QCOMPARE(attempts, 10);
                     });
    f.device->Refresh();   // Auto: COM1, the serial number asked
    QCOMPARE(tried, QList<quint8>{1});
    f.port->Close();       // the line goes away before the answer
    QCOMPARE(ended, (QList<std::pair<TOperation, TOutcome>>{{TOperation::Refresh, TOutcome::PortLost}}));
    QVERIFY(!TDeviceTestAccess::TimerActive(*f.device));
    f.ticks->TimeOut();
    QCOMPARE(tried, QList<quint8>{1});
    QVERIFY(!f.Log().contains("Подключаемся на порт COM2"));
    QCOMPARE(f.device->AwaitingPort(), reconnect);
    QVERIFY(f.Log().contains("Поиск устройства прекращён: порт COM1 закрыт"));

    f.port->missingPorts = {1};   // still unplugged
    f.device->RequestChannelSettings(1);
    f.ticks->TimeOut();
    QCOMPARE(f.Status(), QString("Нет ответа от устройства"));
    if (reconnect) {
        QCOMPARE(tried, QList<quint8>{1});
        QVERIFY(!f.Log().contains("Подключаемся на порт COM2"));
        QVERIFY(f.device->AwaitingPort());
    }
    f.device->Refresh();
    f.ticks->TimeOut();
    // Without the watch, the command's time-out went on searching, as it
    // always has in Auto mode.
    const QList<quint8> expected = reconnect ? QList<quint8>{1, 1, 2} : QList<quint8>{1, 2, 1, 2};
    QCOMPARE(tried, expected);
    QVERIFY(f.Log().contains("Подключаемся на порт COM2"));
}

QTEST_MAIN(TestReconnect)
#include "tst_reconnect.moc"
