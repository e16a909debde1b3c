// Refresh, the reply time-out and the device search, over a fake port with
// the timer ticked by hand.

#include "main_form_fixture.h"

#include <QAction>
#include <QtTest>

namespace {
const QByteArray SerialRequest = Hex("7E 01 02 03 00 7E");

void Tick(TMainForm& form, int times = 1)
{
    for (int i = 0; i < times; ++i)
        form.SysTimerTimer();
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
    void fixedPortWaitsOnce();
    void choosingFixedPortStopsRunningSearch();
    void garbageStopsTheSearch();
    void commandAfterQuietMinuteGetsThreeTicks();
    void lateReplyOnFixedPortIsStillHandled();
    void portMenuIsOneRadioGroup();
    void lineError();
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
    MainFormFixture f;
    f.form->ShowStatus("old text");
    f.form->SelectPort(quint8(selected));
    f.form->btnRefreshClick();
    QCOMPARE(f.port->opened, QList<int>{opened});
    QCOMPARE(f.port->writes, QList<QByteArray>{SerialRequest});
    QVERIFY(f.form->ExpectIdentReply);
    QVERIFY(f.form->RxBuffer);
    QCOMPARE(f.Status(), QString());
    QCOMPARE(f.Log().first(), QString("Порт с номером %1 открыт").arg(opened));
}

void TestConnection::refreshReopensAnOpenPort()
{
    MainFormFixture f;
    f.form->SelectPort(4);
    f.form->btnRefreshClick();
    f.port->Receive(Hex("7E 01"));   // something half-received
    TComBuffer* first = f.form->RxBuffer.get();
    f.ClearLog();
    f.form->btnRefreshClick();
    QCOMPARE(f.Log().first(), QString("Порт уже открыт => закрываем!"));
    QCOMPARE(f.port->opened, (QList<int>{4, 4}));
    QVERIFY(f.form->RxBuffer.get() != first || f.form->RxBuffer->Unread() == 0);
    QCOMPARE(f.form->RxBuffer->Unread(), quint16(0));
    QCOMPARE(f.port->writes.last(), SerialRequest);
}

void TestConnection::autoSearchFindsDeviceOnCom3()
{
    MainFormFixture f;
    f.port->missingPorts = {2};
    f.form->btnRefreshClick();
    Tick(*f.form, 2);
    QCOMPARE(f.port->opened, QList<int>{1});   // two ticks are not yet a time-out
    Tick(*f.form);
    QVERIFY(f.Log().contains("Превышен интервал ожидания для устройства"));
    QVERIFY(f.Log().contains("Невозможно подключиться у кстройству на порт COM2"));
    QCOMPARE(f.Status(), QString("Невозможно отправить данные т.к. порт закрыт"));
    QVERIFY(f.Log().contains("Подключаемся на порт COM2"));
    QCOMPARE(f.port->writes.size(), 1);   // COM2: the send fails
    Tick(*f.form, 3);
    QCOMPARE(f.port->opened, (QList<int>{1, 3}));
    QCOMPARE(f.port->writes, (QList<QByteArray>{SerialRequest, SerialRequest}));
    QVERIFY(f.form->ExpectIdentReply);   // kept across the ports
    f.port->Receive(Hex("7E 01 05 FF 03 12 34 DE 7E"));
    QCOMPARE(f.form->SerialNumber, 1234);
    // The search has ended on COM3; identification goes on there.
    QCOMPARE(f.port->writes.last(), Hex("7E 01 02 04 07 7E"));
    QCOMPARE(f.port->opened, (QList<int>{1, 3}));
}

void TestConnection::autoSearchWithoutDevice()
{
    MainFormFixture f;
    f.form->btnRefreshClick();
    Tick(*f.form, 30);
    QCOMPARE(f.port->opened, (QList<int>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    QCOMPARE(f.port->writes.size(), 10);
    QVERIFY(!f.form->SysTimer.isActive());
    QCOMPARE(f.Status(), QString("Нет ответа от устройства"));
    QCOMPARE(f.Log().count("Превышен интервал ожидания для устройства"), 10);
    QVERIFY(f.port->IsOpen());   // COM10 stays open
}

void TestConnection::fixedPortWaitsOnce()
{
    MainFormFixture f;
    f.form->SelectPort(5);
    f.form->btnRefreshClick();
    Tick(*f.form, 3);
    QVERIFY(!f.form->SysTimer.isActive());
    QCOMPARE(f.port->opened, QList<int>{5});
    QCOMPARE(f.port->writes.size(), 1);
}

void TestConnection::choosingFixedPortStopsRunningSearch()
{
    MainFormFixture f;
    f.form->btnRefreshClick();
    Tick(*f.form, 3);   // now on COM2
    f.form->com[7]->trigger();
    QCOMPARE(f.form->SelectedPort, quint8(7));
    Tick(*f.form, 3);
    QVERIFY(!f.form->SysTimer.isActive());
    QCOMPARE(f.port->opened, (QList<int>{1, 2}));
}

void TestConnection::garbageStopsTheSearch()
{
    MainFormFixture f;
    f.form->btnRefreshClick();
    Tick(*f.form, 3);   // COM2
    f.port->Receive(Hex("41 42"));
    Tick(*f.form, 20);
    QCOMPARE(f.port->opened, (QList<int>{1, 2}));
    QVERIFY(!f.Log().contains("Подключаемся на порт COM3"));
}

void TestConnection::commandAfterQuietMinuteGetsThreeTicks()
{
    MainFormFixture f;
    f.form->btnRefreshClick();
    f.port->Receive(Hex("7E 01 05 FF 30 12 34 DE 7E"));   // a reply, then a quiet minute
    Tick(*f.form, 60);
    f.form->SendSimpleCommand(0x04);
    Tick(*f.form, 2);
    QVERIFY(!f.Log().contains("Превышен интервал ожидания для устройства"));
    QCOMPARE(f.port->opened, QList<int>{1});
    Tick(*f.form);
    QVERIFY(f.Log().contains("Превышен интервал ожидания для устройства"));
}

void TestConnection::lateReplyOnFixedPortIsStillHandled()
{
    MainFormFixture f;
    f.form->SelectPort(1);
    f.form->btnRefreshClick();
    Tick(*f.form, 3);
    QVERIFY(!f.form->SysTimer.isActive());
    f.port->Receive(Hex("7E 01 05 FF 03 00 42 B7 7E"));
    QCOMPARE(f.form->SerialNumber, 42);
    QVERIFY(f.form->SysTimer.isActive());   // the next request armed it again
}

void TestConnection::portMenuIsOneRadioGroup()
{
    MainFormFixture f;
    QVERIFY(f.form->cauto->isChecked());
    QCOMPARE(f.form->SelectedPort, quint8(0));
    f.form->com[3]->trigger();
    QCOMPARE(f.form->SelectedPort, quint8(3));
    QVERIFY(f.form->com[3]->isChecked());
    QVERIFY(!f.form->cauto->isChecked());
    QVERIFY(f.port->opened.isEmpty());   // takes effect at the next Refresh
    f.form->cauto->trigger();
    QCOMPARE(f.form->SelectedPort, quint8(0));
    QVERIFY(!f.form->com[3]->isChecked());
}

void TestConnection::lineError()
{
    MainFormFixture f;
    f.port->OnTriggerLineError();
    QCOMPARE(f.Log(), QStringList{"Error in Line"});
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
